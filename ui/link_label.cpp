#include "link_label.h"

#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

#include "desktop_services.h"
#include "link_label_accessible.h"

namespace {

constexpr int kHoverCheckMs = 100;
// The underline of a large font can reach below the label; the leave repaint covers it.
constexpr int kRepaintBelow = 10;

// True when the target starts with "scheme:", not counting "host:port".
bool HasScheme(const QString& target) {
    static const QRegularExpression scheme(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d+(/|$))"));
    return scheme.match(target).hasMatch();
}

}  // namespace

CLinkLabel::CLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    sortwell::ui::InstallLinkLabelAccessibility();
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    setMouseTracking(true);
    // A link is a Tab stop, as on a web page.
    setFocusPolicy(Qt::StrongFocus);
    m_hoverTimer.setInterval(kHoverCheckMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &CLinkLabel::CheckHover);

    if (m_url.isEmpty()) m_url = this->text();
    if (this->text().isEmpty()) setText(m_url);
    m_normalFont = font();
    m_underlineFont = m_normalFont;
    m_underlineFont.setUnderline(true);
    setFont(m_underlineMode == 1 ? m_underlineFont : m_normalFont);
    FitToText();
    setCursor(Qt::PointingHandCursor);
    setToolTip(m_url);
    ApplyTextColor();
}

void CLinkLabel::SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover) {
    m_linkColor = link;
    m_visitedColor = visited;
    m_hoverColor = hover.isValid() ? hover : palette().color(QPalette::Highlight);
    ApplyTextColor();
}

void CLinkLabel::SetURL(const QString& url) {
    m_url = url;
    FitToText();
    setToolTip(m_url);
}

void CLinkLabel::SetNotifyMessage(int message) { m_notifyMessage = message; }

void CLinkLabel::FitToText() {
    if (!m_fitToText) return;
    // Measured with the underlined font so the label need not grow while hovered.
    const QSize textSize = QFontMetrics(m_underlineFont).size(0, text());
    const QSize frame = size() - contentsRect().size();
    const QSize fitted = textSize + frame;
    const QRect old = geometry();
    int x = old.x();
    int y = old.y();
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignHCenter) {
        x += (old.width() - fitted.width()) / 2;
    } else if (align & Qt::AlignRight) {
        x = old.x() + old.width() - fitted.width();
    }
    if (align & Qt::AlignVCenter) y += (old.height() - fitted.height()) / 2;
    setGeometry(x, y, fitted.width(), fitted.height());
}

QColor CLinkLabel::CurrentTextColor() const {
    if (m_hovering) return m_hoverColor;
    return m_visited ? m_visitedColor : m_linkColor;
}

void CLinkLabel::mouseMoveEvent(QMouseEvent* event) {
    if (!m_hovering) {
        m_hovering = true;
        if (m_underlineMode == -1) setFont(m_underlineFont);
        ApplyTextColor();
        m_hoverTimer.start();
    }
    QLabel::mouseMoveEvent(event);
}

void CLinkLabel::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (clicked) Activate();
}

void CLinkLabel::Activate() {
    m_hovering = false;
    if (m_notifyMessage > 0) {
        ApplyTextColor();
        emit notify(m_notifyMessage);
        return;
    }
    const sortwell::ui::LaunchResult result = sortwell::ui::LaunchURL(m_url);
    m_visited = result == sortwell::ui::LaunchResult::Opened;
    ApplyTextColor();
    if (!m_visited) {
        sortwell::ui::MessageBoxes().Beep();
        ReportLaunchError(result);
    }
}

void CLinkLabel::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space)) {
        event->accept();
        Activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CLinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void CLinkLabel::leaveEvent(QEvent* event) {
    if (m_hovering) EndHover();
    QLabel::leaveEvent(event);
}

void CLinkLabel::CheckHover() {
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) EndHover();
}

void CLinkLabel::EndHover() {
    m_hovering = false;
    m_hoverTimer.stop();
    if (m_underlineMode != 1) setFont(m_normalFont);
    ApplyTextColor();
    if (QWidget* parent = parentWidget())
        parent->update(geometry().adjusted(0, 0, 0, kRepaintBelow));
}

void CLinkLabel::ApplyTextColor() {
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, CurrentTextColor());
    setPalette(colors);
    update();
}

void CLinkLabel::ReportLaunchError(sortwell::ui::LaunchResult result) {
    sortwell::ui::MessageBoxes().Warning(
        window(), sortwell::ui::ApplicationTitle(),
        QStringLiteral("Unable to open hyperlink:\n\n") + sortwell::ui::LaunchErrorText(result));
}

namespace sortwell::ui {

LaunchResult LaunchURL(const QString& target) {
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty()) return LaunchResult::EmptyAddress;
    const QString full = HasScheme(trimmed) ? trimmed : QStringLiteral("http://") + trimmed;
    const QUrl url(full, QUrl::StrictMode);
    if (!IsWebAddress(url)) return LaunchResult::NotWebAddress;
    return UrlOpener().Open(url) ? LaunchResult::Opened : LaunchResult::NoOpener;
}

QString LaunchErrorText(LaunchResult result) {
    switch (result) {
        case LaunchResult::EmptyAddress:
            return QStringLiteral("The specified file was not found.");
        case LaunchResult::NotWebAddress:
            return QStringLiteral("The operating system denied\naccess to the specified file.");
        case LaunchResult::NoOpener:
            return QStringLiteral(
                "There is no application associated\nwith the given filename extension.");
        case LaunchResult::Opened:
            break;
    }
    return {};
}

}  // namespace sortwell::ui
