/*
 * Works out both addresses afresh at each call; values from the environment are trimmed first, so
 * a variable holding only spaces counts as unset.
 */
#include "web_host.h"

#include <QByteArray>

#ifndef SORTWELL_WEB_HOST
#define SORTWELL_WEB_HOST "www.example.com"
#endif

namespace sortwell::ui {

QString WebHost() {
    const QByteArray fromEnvironment = qgetenv("SORTWELL_WEB_HOST").trimmed();
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    return QStringLiteral(SORTWELL_WEB_HOST);
}

QString BannerPageUrl() {
    const QByteArray fromEnvironment = qgetenv("SORTWELL_BANNER_URL").trimmed();
    if (!fromEnvironment.isEmpty()) return QString::fromLocal8Bit(fromEnvironment);
    // A host set in the environment changes this address too.
    return QStringLiteral("http://") + WebHost() + QStringLiteral("/listworks/ad.htm");
}

}  // namespace sortwell::ui
