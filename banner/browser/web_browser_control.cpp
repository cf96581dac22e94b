// The browser module: the banner's browsers on Qt WebEngine.
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <memory>

#include "browser_control.h"

namespace {

// Describes the page's document, from a script world of its own that the page cannot alter.
const QString kDocumentProbe = QStringLiteral(
    "({isHtml: document instanceof HTMLDocument, url: document.URL, title: document.title,"
    " contentType: document.contentType})");

std::optional<PageDocumentInfo> DocumentFromProbe(const QVariant& probe) {
    if (probe.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = probe.toMap();
    PageDocumentInfo info;
    info.isHtml = map.value(QStringLiteral("isHtml")).toBool();
    info.url = map.value(QStringLiteral("url")).toString();
    info.title = map.value(QStringLiteral("title")).toString();
    info.contentType = map.value(QStringLiteral("contentType")).toString();
    return info;
}

// Answers every request for a "qzr:" address with a refusal: such addresses are commands for
// the banner, never something to load.
class CommandSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// "qzr:" addresses become navigations that the banner sees (and cancels) rather than unknown
// schemes for the desktop, or addresses the browser blocks before anyone sees them. Done once,
// before the browser first starts.
void RegisterCommandScheme() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme("qzr");
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::registerScheme(scheme);
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        profile->installUrlSchemeHandler("qzr", new CommandSchemeHandler(profile));
        return true;
    }();
    (void)registered;
}

class WebBrowserControl;

// A page that reports to its control's events and shows no box of its own.
class BrowserPage final : public QWebEnginePage {
  public:
    BrowserPage(IBrowserEvents* events, QObject* parent)
        : QWebEnginePage(parent), events_(events) {
        // Addresses in schemes the browser does not know are never handed to the desktop.
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        // A page that cannot be loaded is reported, not replaced by the browser's error page.
        settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // A request that nobody opens is dropped: the page's script gets a window that never
        // shows anything.
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest& request) { OnNewWindow(request); });
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return events_->BeforeNavigate(url);
    }
    // Every new window goes through newWindowRequested, which knows whether the user asked.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    // Answers as if the user had dismissed the box.
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }

  private:
    void OnNewWindow(QWebEngineNewWindowRequest& request);

    IBrowserEvents* events_;
};

class WebBrowserControl final : public IBrowserControl {
  public:
    WebBrowserControl(QWidget* parent, IBrowserEvents* events) : events_(events) {
        if (parent != nullptr) {
            view_ = new QWebEngineView(parent);
            view_->setObjectName(QStringLiteral("bannerBrowser"));
            page_ = new BrowserPage(events, view_);
            view_->setPage(page_);
            view_->show();
        } else {
            page_ = new BrowserPage(events, nullptr);
            hiddenPage_.reset(page_);
        }
        loadingConnection_ =
            QObject::connect(page_, &QWebEnginePage::loadingChanged, page_,
                             [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
    }

    ~WebBrowserControl() override {
        // Script results still on their way must not reach a control that has gone.
        *alive_ = false;
        QObject::disconnect(loadingConnection_);
        delete view_;
    }

    QWidget* Widget() override { return view_; }
    void SetScrollBars(bool shown) override {
        page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, shown);
    }
    void Navigate(const QUrl& url) override { page_->load(url); }
    QUrl Url() const override { return page_->url(); }
    void RunScript(const QString& script, std::function<void(const QVariant&)> done) override {
        std::weak_ptr<bool> alive = alive_;
        page_->runJavaScript(script, [alive, done = std::move(done)](const QVariant& result) {
            const auto living = alive.lock();
            if (living && *living) done(result);
        });
    }
    QWebEnginePage* Page() const { return page_; }

  private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            ++loadsStarted_;
            return;
        }
        // A page that loaded, or one that could not be reached. A cancelled navigation stops
        // without a page of its own: the old one stays.
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus &&
            info.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
            return;
        }
        const QString url = info.url().toString();
        events_->DocumentComplete(url,
                                   info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        const quint64 load = loadsStarted_;
        std::weak_ptr<bool> alive = alive_;
        page_->runJavaScript(kDocumentProbe, QWebEngineScript::ApplicationWorld,
                              [this, alive, load, url](const QVariant& probe) {
                                  const auto living = alive.lock();
                                  if (!living || !*living) return;
                                  // The script may have met the next page's document, or none.
                                  if (load != loadsStarted_) return;
                                  events_->DocumentChecked(url, DocumentFromProbe(probe));
                              });
    }

    IBrowserEvents* events_;
    QWebEngineView* view_ = nullptr;
    BrowserPage* page_ = nullptr;
    std::unique_ptr<BrowserPage> hiddenPage_;
    QMetaObject::Connection loadingConnection_;
    quint64 loadsStarted_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void BrowserPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
    auto* control =
        static_cast<WebBrowserControl*>(events_->NewWindow(request.isUserInitiated()));
    if (control != nullptr) request.openIn(control->Page());
}

}  // namespace

extern "C" Q_DECL_EXPORT int sortwell_browser_interface_version() {
    return kBrowserInterfaceVersion;
}

extern "C" Q_DECL_EXPORT void sortwell_start_browser_engine() {
    // The default profile starts the engine: its processes, threads and network service.
    RegisterCommandScheme();
}

extern "C" Q_DECL_EXPORT IBrowserControl* sortwell_create_browser_control(QWidget* parent,
                                                                          IBrowserEvents* events) {
    RegisterCommandScheme();
    return new WebBrowserControl(parent, events);
}
