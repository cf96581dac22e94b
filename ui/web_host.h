// The web server that the link labels and the banner point to.
#pragma once

#include <QString>

namespace sortwell::ui {

// The host name of the maker's web server: the environment variable SORTWELL_WEB_HOST when
// set and not empty, else the host the program was built with.
QString WebHost();

// The address of the banner page: the environment variable SORTWELL_BANNER_URL when set and not
// empty, else "http://" + WebHost() + "/listworks/ad.htm".
QString BannerPageUrl();

}  // namespace sortwell::ui
