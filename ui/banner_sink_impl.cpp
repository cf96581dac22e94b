#include "banner_sink_impl.h"

#include <QUrl>

#include "desktop_services.h"

void CDialogBannerSink::OnBannerCommand(const QString&) {}

void CDialogBannerSink::OnBannerLoaded(const QString&, unsigned) {}

void CDialogBannerSink::OnBannerRightClick(int, int) {}

void CDialogBannerSink::OnBannerOpenUrl(const QString& url, unsigned) {
    const QUrl address(url, QUrl::StrictMode);
    if (sortwell::ui::IsWebAddress(address)) sortwell::ui::UrlOpener().Open(address);
}
