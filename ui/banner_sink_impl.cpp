/*
 * Sends a banner's pop-up link to the browser and ignores the other banner events.
 */
#include "banner_sink_impl.h"

#include <QUrl>

#include "desktop_services.h"

void DialogBannerSink::OnBannerCommand(const QString&) {}

void DialogBannerSink::OnBannerLoaded(const QString&, unsigned) {}

void DialogBannerSink::OnBannerRightClick(int, int) {}

void DialogBannerSink::OnBannerOpenUrl(const QString& url, unsigned) {
    // Strict parsing rejects a malformed address instead of repairing it.
    const QUrl address(url, QUrl::StrictMode);
    if (sortwell::ui::IsWebAddress(address)) sortwell::ui::UrlOpener().Open(address);
}
