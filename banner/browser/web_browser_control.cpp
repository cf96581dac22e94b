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
class CCommandSchemeHandler final : public QWebEngineUrlSchemeHandler {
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
        profile->installUrlSchemeHandler("qzr", new CCommandSchemeHandler(profile));
        return true;
    }();
    (void)registered;
}

class CWebBrowserControl;

// A page that reports to its control's events and shows no box of its own.
class CBrowserPage final : public QWebEnginePage {
  public:
    CBrowserPage(IBrowserEvents* events, QObject* parent)
        : QWebEnginePage(parent), m_events(events) {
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
        return m_events->BeforeNavigate(url);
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

    IBrowserEvents* m_events;
};

class CWebBrowserControl final : public IBrowserControl {
  public:
    CWebBrowserControl(QWidget* parent, IBrowserEvents* events) : m_events(events) {
        if (parent != nullptr) {
            m_view = new QWebEngineView(parent);
            m_view->setObjectName(QStringLiteral("bannerBrowser"));
            m_page = new CBrowserPage(events, m_view);
            m_view->setPage(m_page);
            m_view->show();
        } else {
            m_page = new CBrowserPage(events, nullptr);
            m_hiddenPage.reset(m_page);
        }
        m_loadingConnection =
            QObject::connect(m_page, &QWebEnginePage::loadingChanged, m_page,
                             [this](const QWebEngineLoadingInfo& info) { OnLoadingChanged(info); });
    }

    ~CWebBrowserControl() override {
        // Script results still on their way must not reach a control that has gone.
        *m_alive = false;
        QObject::disconnect(m_loadingConnection);
        delete m_view;
    }

    QWidget* Widget() override { return m_view; }
    void SetScrollBars(bool shown) override {
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, shown);
    }
    void Navigate(const QUrl& url) override { m_page->load(url); }
    QUrl Url() const override { return m_page->url(); }
    void RunScript(const QString& script, std::function<void(const QVariant&)> done) override {
        std::weak_ptr<bool> alive = m_alive;
        m_page->runJavaScript(script, [alive, done = std::move(done)](const QVariant& result) {
            const auto living = alive.lock();
            if (living && *living) done(result);
        });
    }
    QWebEnginePage* Page() const { return m_page; }

  private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
            ++m_loadsStarted;
            return;
        }
        // A page that loaded, or one that could not be reached. A cancelled navigation stops
        // without a page of its own: the old one stays.
        if (info.status() != QWebEngineLoadingInfo::LoadSucceededStatus &&
            info.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
            return;
        }
        const QString url = info.url().toString();
        m_events->DocumentComplete(url,
                                   info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
        const quint64 load = m_loadsStarted;
        std::weak_ptr<bool> alive = m_alive;
        m_page->runJavaScript(kDocumentProbe, QWebEngineScript::ApplicationWorld,
                              [this, alive, load, url](const QVariant& probe) {
                                  const auto living = alive.lock();
                                  if (!living || !*living) return;
                                  // The script may have met the next page's document, or none.
                                  if (load != m_loadsStarted) return;
                                  m_events->DocumentChecked(url, DocumentFromProbe(probe));
                              });
    }

    IBrowserEvents* m_events;
    QWebEngineView* m_view = nullptr;
    CBrowserPage* m_page = nullptr;
    std::unique_ptr<CBrowserPage> m_hiddenPage;
    QMetaObject::Connection m_loadingConnection;
    quint64 m_loadsStarted = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

void CBrowserPage::OnNewWindow(QWebEngineNewWindowRequest& request) {
    auto* control =
        static_cast<CWebBrowserControl*>(m_events->NewWindow(request.isUserInitiated()));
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
    return new CWebBrowserControl(parent, events);
}
