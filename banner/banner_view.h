// The banner: a small pane that shows one page from the maker's web site. Pop-up links go to
// the host (which opens them in the desktop's browser), "QZR:" addresses are handed to the host
// as commands, and the page shows no boxes of its own. A pop-up is handed on only when the user
// asked for it: at most one per click in the pane. The pane never takes the keyboard focus, so
// Tab and the arrow keys pass it by.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "browser_control.h"
#include "link_opener.h"
#include "page_document.h"

class IBannerSink;
class RedirectView;
namespace sortwell::banner {
class BannerProcess;
struct HelperReport;
}  // namespace sortwell::banner

class BannerView : public QWidget, public ILinkOpener, public IBrowserEvents {
    Q_OBJECT

  public:
    BannerView();
    ~BannerView() override;

    // Makes the pane a visible child of `parent` with control ID `id`. The browser inside it
    // starts once the host window has been painted for the first time, so that starting it
    // never holds up that paint. Returns 0. Without a parent the pane is a window of its own,
    // placed by the caller, and the browser starts at once.
    int Create(QWidget* parent, unsigned id);
    void SetSink(IBannerSink* sink) { sink_ = sink; }
    // False hides the scroll bars.
    void SetShowBorder(bool show);
    // False keeps right-button presses and double-clicks away from the page.
    void SetContextMenu(bool enabled);
    // The browser runs in this process even where it could run in a helper process (the helper
    // itself says so).
    void KeepBrowserInProcess() { keepInProcess_ = true; }
    // Loads `url` (at once, or as soon as the browser has started).
    void Navigate(const QString& url);

    void OpenLink(const QString& url) override;
    unsigned GetDlgCtrlID() const { return id_; }

    // The last address given to Navigate.
    const QString& Url() const { return url_; }
    const PageDocument& Document() const { return document_; }
    // The browser inside the pane when it runs in this process: null until it has started, or
    // when it cannot be loaded, or when it runs in a helper process.
    IBrowserControl* Browser() const { return browser_.get(); }
    // The helper process that runs the browser, while it runs; else 0.
    qint64 BrowserProcessId() const;
    // The hidden browser for new-window requests: null until the page first asks for one.
    RedirectView* PopUpRedirect() const { return redirectView_; }

    bool BeforeNavigate(const QUrl& url) override;
    IBrowserControl* NewWindow(bool userGesture) override;
    // A page that could not be loaded leaves the pane empty, in the window's own background,
    // until a page loads; the next start tries again.
    void DocumentComplete(const QString& url, bool loaded) override;
    void DocumentChecked(const QString& url,
                         const std::optional<PageDocumentInfo>& document) override;

  signals:
    // The browser has started (or could not be loaded: then Browser() stays null).
    void browserStarted();
    // A top-level page has loaded and its document has been checked.
    void documentCompleted(const QString& url);
    // A top-level page has finished loading (`loaded`: it could be loaded).
    void pageLoaded(const QString& url, bool loaded);
    // The page's document as the browser reported it, before the pane checks it.
    void documentReported(const QString& url, const std::optional<PageDocumentInfo>& document);
    // The helper process that ran the browser has gone (crashed, killed, or broke the rules of
    // the channel); the pane shows its own background from now on.
    void browserProcessEnded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void StartBrowser();
    void StartBrowserProcess();
    void OnBrowserProcessReport(const sortwell::banner::HelperReport& report);
    void OnBrowserProcessEnded();
    void NextTurn(std::function<void()> step);
    void CreateBrowser();
    void ShowBrowser();
    // The browser has started, or will not.
    void BrowserStartEnded();
    void WatchInput(QObject* object);
    void AdoptRenderWindows();
    bool PreTranslateMessage(QEvent* event);

    QString url_;
    IBannerSink* sink_ = nullptr;
    bool contextMenu_ = true;
    RedirectView* redirectView_ = nullptr;
    bool showBorder_ = true;
    bool keepInProcess_ = false;
    // The helper process and whether it has shown its browser's window.
    sortwell::banner::BannerProcess* process_ = nullptr;
    bool processStarted_ = false;
    PageDocument document_;

    unsigned id_ = 0;
    std::unique_ptr<IBrowserControl> browser_;
    // The browser's own window, and what embeds it in the pane (the helper's window, when the
    // browser runs there).
    QWidget* browserHost_ = nullptr;
    QWidget* browserWindow_ = nullptr;
    bool browserStarting_ = false;
    bool waitingForPaint_ = false;
    bool navigationPending_ = false;
    // Set by a click in the pane, used up by the pop-up it opens.
    bool popUpAllowed_ = false;
};
