#include "banner_view.h"

#include <QChildEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QTimer>
#include <QWindow>

#include "banner_channel.h"
#include "banner_process.h"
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
    explicit StepTimer(const char* step) : step_(step) { clock_.start(); }
    ~StepTimer() {
        qCDebug(lcStart, "%s: %.1f ms", step_, static_cast<double>(clock_.nsecsElapsed()) / 1e6);
    }
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

  private:
    const char* step_;
    QElapsedTimer clock_;
};

}  // namespace

BannerView::BannerView() {
    setObjectName(QStringLiteral("bannerView"));
    setFocusPolicy(Qt::NoFocus);
}

BannerView::~BannerView() {
    // The helper goes before its window's container: let go of while the helper still ran, the
    // window would land on the screen.
    if (process_ != nullptr) {
        process_->disconnect(this);
        delete process_;
        process_ = nullptr;
    }
    // The hidden browser reports to this view: it goes first, then the pane's own browser.
    delete redirectView_;
    redirectView_ = nullptr;
    browser_.reset();
    // Its native window goes with it; the container in the pane lets go of it.
    delete browserHost_;
}

int BannerView::Create(QWidget* parent, unsigned id) {
    id_ = id;
    if (parent != nullptr) {
        setParent(parent);
        setGeometry(QRect());
    }
    show();
    // Mouse presses on the pane itself are filtered like those on the browser inside it.
    installEventFilter(this);
    if (parent == nullptr || window()->isVisible()) {
        QTimer::singleShot(0, this, &BannerView::StartBrowser);
    } else {
        waitingForPaint_ = true;
        window()->installEventFilter(this);
    }
    return 0;
}

void BannerView::SetShowBorder(bool show) {
    showBorder_ = show;
    if (browser_) browser_->SetScrollBars(show);
    if (process_ != nullptr) process_->Send("border", {show ? "1" : "0"});
}

void BannerView::SetContextMenu(bool enabled) {
    contextMenu_ = enabled;
    if (process_ != nullptr) process_->Send("contextmenu", {enabled ? "1" : "0"});
}

qint64 BannerView::BrowserProcessId() const {
    return process_ != nullptr ? process_->ProcessId() : 0;
}

void BannerView::Navigate(const QString& url) {
    url_ = url;
    if (process_ != nullptr) {
        process_->Send("navigate", {url_});
    } else if (browser_) {
        browser_->Navigate(QUrl(url_));
    } else {
        navigationPending_ = true;
    }
}

void BannerView::StartBrowser() {
    if (browser_ || browserStarting_) return;
    browserStarting_ = true;
    if (!sortwell::banner::BrowserCanStart()) {
        // Built without the browser, or it cannot run here: the pane stays empty.
        BrowserStartEnded();
        return;
    }
    if (!keepInProcess_ && sortwell::banner::UseBannerProcess()) {
        StartBrowserProcess();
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

void BannerView::StartBrowserProcess() {
    // The browser's engine starts in the helper: all the window's thread does is start a
    // process, and later embed its window.
    StepTimer step("browser process");
    process_ = new sortwell::banner::BannerProcess(this);
    connect(process_, &sortwell::banner::BannerProcess::reported, this,
            &BannerView::OnBrowserProcessReport);
    connect(process_, &sortwell::banner::BannerProcess::ended, this,
            &BannerView::OnBrowserProcessEnded);
    if (!process_->Start(sortwell::banner::BannerHelperPath(), size())) return;
    process_->Send("border", {showBorder_ ? "1" : "0"});
    process_->Send("contextmenu", {contextMenu_ ? "1" : "0"});
    if (navigationPending_) process_->Send("navigate", {url_});
    navigationPending_ = false;
}

void BannerView::OnBrowserProcessReport(const sortwell::banner::HelperReport& report) {
    using Kind = sortwell::banner::HelperReport::Kind;
    // Its window comes first, once; nothing but that, or word that there is no browser, before.
    if (!processStarted_ && report.kind != Kind::Window) {
        process_->End();
        return;
    }
    switch (report.kind) {
        case Kind::Window: {
            if (processStarted_) {
                process_->End();
                return;
            }
            StepTimer step("browser window");
            QWindow* window = QWindow::fromWinId(report.window);
            if (window == nullptr) {
                process_->End();
                return;
            }
            window->setFlag(Qt::WindowDoesNotAcceptFocus);
            processStarted_ = true;
            browserWindow_ = QWidget::createWindowContainer(window, this);
            browserWindow_->setObjectName(QStringLiteral("bannerBrowserWindow"));
            browserWindow_->setFocusPolicy(Qt::NoFocus);
            browserWindow_->setGeometry(rect());
            browserWindow_->show();
            BrowserStartEnded();
            return;
        }
        case Kind::NoBrowser:
            process_->End();
            return;
        case Kind::Command:
            if (sink_ != nullptr) sink_->OnBannerCommand(report.text);
            return;
        case Kind::Loaded:
            DocumentComplete(report.url, report.loaded);
            return;
        case Kind::Document:
            DocumentChecked(report.url, report.document);
            return;
        case Kind::RightClick:
            // Only while the pane keeps the right button from the page.
            if (!contextMenu_ && sink_ != nullptr) sink_->OnBannerRightClick(report.x, report.y);
            return;
        case Kind::OpenUrl:
            OpenLink(report.url);
            return;
    }
}

void BannerView::OnBrowserProcessEnded() {
    const bool started = processStarted_;
    process_->deleteLater();
    process_ = nullptr;
    processStarted_ = false;
    // Its window has gone with it: the pane shows its own background.
    delete browserWindow_;
    browserWindow_ = nullptr;
    if (!started) BrowserStartEnded();
    emit browserProcessEnded();
}

void BannerView::NextTurn(std::function<void()> step) {
    // A timer rather than a queued call: queued calls posted while queued calls run are run in
    // the same pass, without the event loop in between.
    QTimer::singleShot(1, Qt::PreciseTimer, this, std::move(step));
}

void BannerView::BrowserStartEnded() {
    navigationPending_ = false;
    emit browserStarted();
}

void BannerView::CreateBrowser() {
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
        browser_.reset(sortwell::banner::CreateBrowserControl(host.get(), this));
    }
    if (!browser_) {
        BrowserStartEnded();
        return;
    }
    browser_->SetScrollBars(showBorder_);
    host->resize(size());
    browser_->Widget()->setGeometry(rect());
    browserHost_ = host.release();
    WatchInput(browser_->Widget());
    NextTurn([this] { ShowBrowser(); });
}

void BannerView::ShowBrowser() {
    StepTimer step("browser window");
    browserHost_->winId();
    browserWindow_ = QWidget::createWindowContainer(browserHost_->windowHandle(), this);
    browserWindow_->setObjectName(QStringLiteral("bannerBrowserWindow"));
    browserWindow_->setFocusPolicy(Qt::NoFocus);
    browserWindow_->setGeometry(rect());
    browserWindow_->show();
    browserHost_->show();
    if (navigationPending_) browser_->Navigate(QUrl(url_));
    BrowserStartEnded();
}

void BannerView::AdoptRenderWindows() {
    // The browser draws its page through a window that is never shown. Left without a parent it
    // counts as one of the application's windows, and assistive technology lists it beside the
    // real ones; as a child of the browser's own window it is part of the pane.
    if (browserHost_ == nullptr || browserHost_->windowHandle() == nullptr) return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->inherits("QQuickWidgetOffscreenWindow") && !window->isVisible())
            window->setParent(browserHost_->windowHandle());
    }
}

void BannerView::WatchInput(QObject* object) {
    auto watch = [this](QObject* watched) {
        watched->installEventFilter(this);
        if (auto* widget = qobject_cast<QWidget*>(watched)) widget->setFocusPolicy(Qt::NoFocus);
    };
    watch(object);
    for (QWidget* child : object->findChildren<QWidget*>()) watch(child);
}

bool BannerView::BeforeNavigate(const QUrl& url) {
    const std::optional<QString> command = BannerCommandText(url.toString(QUrl::FullyEncoded));
    if (!command) return true;
    if (sink_ != nullptr) sink_->OnBannerCommand(*command);
    return false;
}

IBrowserControl* BannerView::NewWindow(bool userGesture) {
    // Scripts open nothing on their own, and one click opens one window at most.
    if (!userGesture || !popUpAllowed_) return nullptr;
    popUpAllowed_ = false;
    if (redirectView_ == nullptr) {
        auto* redirect = new RedirectView(this, this);
        if (!redirect->Create()) {
            delete redirect;
            return nullptr;
        }
        redirectView_ = redirect;
    }
    redirectView_->Rearm();
    return redirectView_->Browser();
}

void BannerView::OpenLink(const QString& url) {
    if (sink_ != nullptr) sink_->OnBannerOpenUrl(url, GetDlgCtrlID());
}

void BannerView::DocumentComplete(const QString& url, bool loaded) {
    if (browserWindow_ != nullptr) browserWindow_->setVisible(loaded);
    emit pageLoaded(url, loaded);
    if (sink_ != nullptr) sink_->OnBannerLoaded(url, GetDlgCtrlID());
}

void BannerView::DocumentChecked(const QString& url,
                                  const std::optional<PageDocumentInfo>& document) {
    emit documentReported(url, document);
    if (!document_.SetDocument(document)) {
        sortwell::banner::ShowErrorBox(this, QStringLiteral("JScripCall error"),
                                       document_.GetErrorText());
    }
    emit documentCompleted(url);
}

void BannerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The container sizes the browser's window, and with it the widget that owns it.
    if (browserWindow_ != nullptr) browserWindow_->setGeometry(rect());
    if (browser_) browser_->Widget()->setGeometry(rect());
}

bool BannerView::eventFilter(QObject* watched, QEvent* event) {
    if (waitingForPaint_ && watched == window()) {
        if (event->type() == QEvent::Paint) {
            waitingForPaint_ = false;
            window()->removeEventFilter(this);
            // Start the browser once this paint has reached the screen.
            QTimer::singleShot(0, this, &BannerView::StartBrowser);
        }
        return false;
    }
    if (event->type() == QEvent::ChildAdded) {
        // The browser makes its input widgets as it goes: watch each one.
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            WatchInput(child);
            // Once the new widget has been built.
            QTimer::singleShot(0, this, &BannerView::AdoptRenderWindows);
        }
    }
    return PreTranslateMessage(event);
}

bool BannerView::PreTranslateMessage(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::MiddleButton) popUpAllowed_ = true;
    }
    if (contextMenu_) return false;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton) return false;
        if (sink_ != nullptr) {
            const QPoint position = mouse->position().toPoint();
            sink_->OnBannerRightClick(position.x(), position.y());
        }
        return true;
    }
    // Without the press there is no menu: neither the browser's nor the host window's.
    return type == QEvent::ContextMenu;
}
