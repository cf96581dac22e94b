#include "banner_view.h"

#include <QChildEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindow>

#include "banner_sink.h"
#include "browser_module.h"
#include "command_address.h"
#include "error_box.h"
#include "redirect_view.h"

namespace {

// How long each step of starting the browser holds up the window's thread:
// QT_LOGGING_RULES="sortwell.banner.start.debug=true" prints them.
Q_LOGGING_CATEGORY(lcStart, "sortwell.banner.start", QtWarningMsg)

class StepTimer {
  public:
    explicit StepTimer(const char* step) : m_step(step) { m_clock.start(); }
    ~StepTimer() {
        qCDebug(lcStart, "%s: %.1f ms", m_step, static_cast<double>(m_clock.nsecsElapsed()) / 1e6);
    }
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

  private:
    const char* m_step;
    QElapsedTimer m_clock;
};

}  // namespace

CBannerView::CBannerView() {
    setObjectName(QStringLiteral("bannerView"));
    setFocusPolicy(Qt::NoFocus);
}

CBannerView::~CBannerView() {
    // The hidden browser reports to this view: it goes first, then the pane's own browser.
    delete m_pRedirectView;
    m_pRedirectView = nullptr;
    m_browser.reset();
    // Its native window goes with it; the container in the pane lets go of it.
    delete m_browserHost;
}

int CBannerView::Create(QWidget* parent, unsigned id) {
    setParent(parent);
    m_nID = id;
    setGeometry(QRect());
    show();
    // Mouse presses on the pane itself are filtered like those on the browser inside it.
    installEventFilter(this);
    if (parent == nullptr || window()->isVisible()) {
        QTimer::singleShot(0, this, &CBannerView::StartBrowser);
    } else {
        m_waitingForPaint = true;
        window()->installEventFilter(this);
    }
    return 0;
}

void CBannerView::SetShowBorder(bool show) {
    m_bShowBorder = show;
    if (m_browser) m_browser->SetScrollBars(show);
}

void CBannerView::Navigate(const QString& url) {
    m_strUrl = url;
    if (m_browser) {
        m_browser->Navigate(QUrl(m_strUrl));
    } else {
        m_navigationPending = true;
    }
}

void CBannerView::StartBrowser() {
    if (m_browser || m_browserStarting) return;
    m_browserStarting = true;
    if (!sortwell::banner::BrowserCanStart()) {
        // Built without the browser, or it cannot run here: the pane stays empty.
        BrowserStartEnded();
        return;
    }
    // The shared OpenGL context and loading the module take the longest and need not be done on
    // the window's thread. The steps that must be done there each get a turn of the event loop
    // of their own, so that the window answers in between.
    sortwell::banner::PrepareBrowserInBackground(this, [this](bool ready) {
        if (!ready) {
            BrowserStartEnded();
            return;
        }
        NextTurn([this] {
            {
                StepTimer step("browser engine");
                sortwell::banner::StartBrowserEngine();
            }
            NextTurn([this] { CreateBrowser(); });
        });
    });
}

void CBannerView::NextTurn(std::function<void()> step) {
    // A timer rather than a queued call: queued calls posted while queued calls run are run in
    // the same pass, without the event loop in between.
    QTimer::singleShot(1, Qt::PreciseTimer, this, std::move(step));
}

void CBannerView::BrowserStartEnded() {
    m_navigationPending = false;
    emit browserStarted();
}

void CBannerView::CreateBrowser() {
    // The browser draws through OpenGL. A window that gets such a widget after it has been made
    // is made again with another kind of surface: the host window would vanish and come back
    // elsewhere. So the browser lives in a native window of its own, made with the browser
    // already inside (an OpenGL surface from the start), and embedded in the pane. It never
    // takes the keyboard focus.
    auto host = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    host->setObjectName(QStringLiteral("bannerBrowserHost"));
    host->setFocusPolicy(Qt::NoFocus);
    // The browser adds its OpenGL widget only once its first page is on its way; this hidden
    // one, never drawn, has the window made with an OpenGL surface at once.
    (new QOpenGLWidget(host.get()))->hide();
    {
        StepTimer step("browser control");
        m_browser.reset(sortwell::banner::CreateBrowserControl(host.get(), this));
    }
    if (!m_browser) {
        BrowserStartEnded();
        return;
    }
    m_browser->SetScrollBars(m_bShowBorder);
    host->resize(size());
    m_browser->Widget()->setGeometry(rect());
    m_browserHost = host.release();
    WatchInput(m_browser->Widget());
    NextTurn([this] { ShowBrowser(); });
}

void CBannerView::ShowBrowser() {
    StepTimer step("browser window");
    m_browserHost->winId();
    m_browserWindow = QWidget::createWindowContainer(m_browserHost->windowHandle(), this);
    m_browserWindow->setObjectName(QStringLiteral("bannerBrowserWindow"));
    m_browserWindow->setFocusPolicy(Qt::NoFocus);
    m_browserWindow->setGeometry(rect());
    m_browserWindow->show();
    m_browserHost->show();
    if (m_navigationPending) m_browser->Navigate(QUrl(m_strUrl));
    BrowserStartEnded();
}

void CBannerView::AdoptRenderWindows() {
    // The browser draws its page through a window that is never shown. Left without a parent it
    // counts as one of the application's windows, and assistive technology lists it beside the
    // real ones; as a child of the browser's own window it is part of the pane.
    if (m_browserHost == nullptr || m_browserHost->windowHandle() == nullptr) return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->inherits("QQuickWidgetOffscreenWindow") && !window->isVisible())
            window->setParent(m_browserHost->windowHandle());
    }
}

void CBannerView::WatchInput(QObject* object) {
    auto watch = [this](QObject* watched) {
        watched->installEventFilter(this);
        if (auto* widget = qobject_cast<QWidget*>(watched)) widget->setFocusPolicy(Qt::NoFocus);
    };
    watch(object);
    for (QWidget* child : object->findChildren<QWidget*>()) watch(child);
}

bool CBannerView::BeforeNavigate(const QUrl& url) {
    const std::optional<QString> command = BannerCommandText(url.toString(QUrl::FullyEncoded));
    if (!command) return true;
    if (m_pSink != nullptr) m_pSink->OnBannerCommand(*command);
    return false;
}

IBrowserControl* CBannerView::NewWindow(bool userGesture) {
    // Scripts open nothing on their own, and one click opens one window at most.
    if (!userGesture || !m_popUpAllowed) return nullptr;
    m_popUpAllowed = false;
    if (m_pRedirectView == nullptr) {
        auto* redirect = new CRedirectView(this, this);
        if (!redirect->Create()) {
            delete redirect;
            return nullptr;
        }
        m_pRedirectView = redirect;
    }
    m_pRedirectView->Rearm();
    return m_pRedirectView->Browser();
}

void CBannerView::OpenLink(const QString& url) {
    if (m_pSink != nullptr) m_pSink->OnBannerOpenUrl(url, GetDlgCtrlID());
}

void CBannerView::DocumentComplete(const QString& url, bool loaded) {
    if (m_browserWindow != nullptr) m_browserWindow->setVisible(loaded);
    if (m_pSink != nullptr) m_pSink->OnBannerLoaded(url, GetDlgCtrlID());
}

void CBannerView::DocumentChecked(const QString& url,
                                  const std::optional<PageDocumentInfo>& document) {
    if (!m_document.SetDocument(document)) {
        sortwell::banner::ShowErrorBox(this, QStringLiteral("JScripCall error"),
                                       m_document.GetErrorText());
    }
    emit documentCompleted(url);
}

void CBannerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The container sizes the browser's window, and with it the widget that owns it.
    if (m_browserWindow != nullptr) m_browserWindow->setGeometry(rect());
    if (m_browser) m_browser->Widget()->setGeometry(rect());
}

bool CBannerView::eventFilter(QObject* watched, QEvent* event) {
    if (m_waitingForPaint && watched == window()) {
        if (event->type() == QEvent::Paint) {
            m_waitingForPaint = false;
            window()->removeEventFilter(this);
            // Start the browser once this paint has reached the screen.
            QTimer::singleShot(0, this, &CBannerView::StartBrowser);
        }
        return false;
    }
    if (event->type() == QEvent::ChildAdded) {
        // The browser makes its input widgets as it goes: watch each one.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            WatchInput(child);
            // Once the new widget has been built.
            QTimer::singleShot(0, this, &CBannerView::AdoptRenderWindows);
        }
    }
    return PreTranslateMessage(event);
}

bool CBannerView::PreTranslateMessage(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::MiddleButton) m_popUpAllowed = true;
    }
    if (m_bContextMenu) return false;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) return false;
        if (m_pSink != nullptr) {
            const QPoint position = mouse->position().toPoint();
            m_pSink->OnBannerRightClick(position.x(), position.y());
        }
        return true;
    }
    // Without the press there is no menu: neither the browser's nor the host window's.
    return type == QEvent::ContextMenu;
}
