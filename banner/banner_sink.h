// What the banner reports to the window that hosts it.
#pragma once

#include <QString>

class IBannerSink {
  public:
    // A navigation to a "QZR:" address: `text` is what follows the prefix, possibly empty.
    virtual void OnBannerCommand(const QString& text) = 0;
    // The top-level page finished loading (frames do not count).
    virtual void OnBannerLoaded(const QString& url, unsigned id) = 0;
    // The right button was pressed or double-clicked in the page while the context menu is off;
    // the position is in the coordinates of the widget that received the press.
    virtual void OnBannerRightClick(int x, int y) = 0;
    // The page asked for a new window to show `url`.
    virtual void OnBannerOpenUrl(const QString& url, unsigned id) = 0;

  protected:
    ~IBannerSink() = default;
};
