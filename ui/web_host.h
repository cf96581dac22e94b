// The web server that the link labels point to.
#pragma once

#include <QString>

namespace sortwell::ui {

// The host name of the maker's web server: the environment variable SORTWELL_WEB_HOST when
// set and not empty, else the host the program was built with.
QString WebHost();

}  // namespace sortwell::ui
