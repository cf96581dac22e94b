#include "banner_view.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "banner_sink.h"
#include "browser_module.h"
#include "command_address.h"
#include "error_box.h"
#include "redirect_view.h"

CBannerView::CBannerView() {
    setObjectName(QStringLiteral("bannerView"));
    setFocusPolicy(Qt::NoFocus);
}

CBannerView::~CBannerView() {
    // The hidden browser reports to this view: it goes first, then the pane's own browser.
    delete m_pRedirectView;
    m_pRedirectView = nullptr;
    m_browser.reset();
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
        m_navigationPending = false;
        emit browserStarted();
        return;
    }
    // One step per turn of the event loop, so that the window answers in between.
    if (!sortwell::banner::ShareOpenGlContexts()) {
        m_navigationPending = false;
        emit browserStarted();
        return;
    }
    QTimer::singleShot(0, this, [this] {
        sortwell::banner::LoadBrowserModule();
        QTimer::singleShot(0, this, &CBannerView::CreateBrowser);
    });
}

void CBannerView::CreateBrowser() {
    m_browser.reset(sortwell::banner::CreateBrowserControl(this, this));
    if (m_browser) {
        m_browser->SetScrollBars(m_bShowBorder);
        m_browser->Widget()->setGeometry(rect());
        WatchInput(m_browser->Widget());
        if (m_navigationPending) m_browser->Navigate(QUrl(m_strUrl));
    }
    m_navigationPending = false;
    emit browserStarted();
}

void CBannerView::WatchInput(QObject* object) {
    auto watch = [this](QObject* watched) {
        watched->installEventFilter(this);
        // A click may focus the page; Tab never does.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr &&
                                                            widget->focusPolicy() != Qt::NoFocus)
            widget->setFocusPolicy(Qt::ClickFocus);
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

void CBannerView::DocumentComplete(const QString& url) {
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
        if (child->isWidgetType()) WatchInput(child);
    }
    if (PassFocusOn(event)) return true;
    return PreTranslateMessage(event);
}

bool CBannerView::PassFocusOn(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    bool forward = true;
    switch (key->key()) {
        case Qt::Key_Tab:
            forward = !(key->modifiers() & Qt::ShiftModifier);
            break;
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Left:
            forward = false;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            break;
        default:
            return false;
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !isAncestorOf(focus)) return true;
    // The next control of the window's tab chain that is not part of the pane.
    QWidget* next = focus;
    do {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    } while (next != focus && (isAncestorOf(next) || next == this || !next->isVisibleTo(window()) ||
                               !next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus)));
    if (next != focus) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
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
