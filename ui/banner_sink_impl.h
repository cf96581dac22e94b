// The main window's answer to the banner: pop-up links open in the desktop's browser; commands,
// page loads and right clicks need nothing from the window.
#pragma once

#include "banner_sink.h"

class DialogBannerSink final : public IBannerSink {
  public:
    void OnBannerCommand(const QString& text) override;
    void OnBannerLoaded(const QString& url, unsigned id) override;
    void OnBannerRightClick(int x, int y) override;
    // Opens http and https addresses only: a web page must not make the desktop open anything
    // else. Whether the browser could open it is not reported.
    void OnBannerOpenUrl(const QString& url, unsigned id) override;
};
