/*
 * Draws a link from a few flags (hovering, pressed, visited) that choose its font and text colour.
 * A completed click and the keys both end in Activate, which either sends activated() or passes
 * the address to LaunchURL and keeps the outcome as the visited state. Hovering starts with a
 * mouse move and ends in EndHover, reached from the leave event or from a timer that checks the
 * pointer. LaunchURL gives a result code, which LaunchErrorText turns into the text of the warning
 * box.
 */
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
    // "mailto:x" has a scheme. "localhost:8080/a" has none, because after the colon come only
    // digits up to a slash or the end; without that exception "localhost" would be taken for the
    // scheme.
    static const QRegularExpression scheme(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d+(/|$))"));
    return scheme.match(target).hasMatch();
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    sortwell::ui::InstallLinkLabelAccessibility();
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    // Without tracking, moves arrive only while a button is held, and the hover would not start.
    setMouseTracking(true);
    // A link is a Tab stop, as on a web page.
    setFocusPolicy(Qt::StrongFocus);
    hoverTimer_.setInterval(kHoverCheckMs);
    connect(&hoverTimer_, &QTimer::timeout, this, &LinkLabel::CheckHover);

    // The label's text serves as the address until SetURL gives another. The parameter hides the
    // method text(), hence this->.
    if (url_.isEmpty()) url_ = this->text();
    if (this->text().isEmpty()) setText(url_);
    // Hovering switches between these two copies of the label's font.
    normalFont_ = font();
    underlineFont_ = normalFont_;
    underlineFont_.setUnderline(true);
    setFont(underlineMode_ == 1 ? underlineFont_ : normalFont_);
    FitToText();
    setCursor(Qt::PointingHandCursor);
    setToolTip(url_);
    ApplyTextColor();
}

void LinkLabel::SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover) {
    linkColor_ = link;
    visitedColor_ = visited;
    // The highlight colour is read at this call, so a later palette change does not alter it.
    hoverColor_ = hover.isValid() ? hover : palette().color(QPalette::Highlight);
    ApplyTextColor();
}

void LinkLabel::SetURL(const QString& url) {
    url_ = url;
    FitToText();
    setToolTip(url_);
}

void LinkLabel::SetOpensAddress(bool opens) { opensAddress_ = opens; }

void LinkLabel::FitToText() {
    if (!fitToText_) return;
    // Measured with the underlined font so the label need not grow while hovered.
    const QSize textSize = QFontMetrics(underlineFont_).size(0, text());
    // The space that frame and margins take around the contents, added back to the bare text size.
    const QSize frame = size() - contentsRect().size();
    const QSize fitted = textSize + frame;
    const QRect old = geometry();
    int x = old.x();
    int y = old.y();
    const Qt::Alignment align = alignment();
    // For a label at x 10, 100 wide, and a fitted width of 60, centring gives x 30 and keeps the
    // middle at 60; right alignment gives x 50 and keeps the right edge at 110. Otherwise the left
    // edge stays.
    if (align & Qt::AlignHCenter) {
        x += (old.width() - fitted.width()) / 2;
    } else if (align & Qt::AlignRight) {
        x = old.x() + old.width() - fitted.width();
    }
    if (align & Qt::AlignVCenter) y += (old.height() - fitted.height()) / 2;
    setGeometry(x, y, fitted.width(), fitted.height());
}

QColor LinkLabel::CurrentTextColor() const {
    if (hovering_) return hoverColor_;
    return visited_ ? visitedColor_ : linkColor_;
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
    // Only the first move of a hover sets the font, colour and timer.
    if (!hovering_) {
        hovering_ = true;
        if (underlineMode_ == -1) setFont(underlineFont_);
        ApplyTextColor();
        hoverTimer_.start();
    }
    QLabel::mouseMoveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Press and release must both be of the left button, and the release must fall inside the
    // label, so dragging off it cancels the click.
    const bool clicked = pressed_ && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    // Comes last because it can run slots or open a message box; the pressed flag is already
    // cleared by then.
    if (clicked) Activate();
}

void LinkLabel::Activate() {
    // Only the flag is cleared. A hover underline and its timer stay, leaveEvent then skips
    // EndHover, and the timer restores the plain font once it finds the pointer outside.
    hovering_ = false;
    if (!opensAddress_) {
        ApplyTextColor();
        emit activated();
        return;
    }
    const sortwell::ui::LaunchResult result = sortwell::ui::LaunchURL(url_);
    // Holds the latest attempt only: a failed launch takes back an earlier visited state.
    visited_ = result == sortwell::ui::LaunchResult::Opened;
    ApplyTextColor();
    if (!visited_) {
        sortwell::ui::MessageBoxes().Beep();
        ReportLaunchError(result);
    }
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier, which must not count as a modified key.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // A key held down repeats; without this check it would activate the link again and again.
    if (plain && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space)) {
        event->accept();
        Activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void LinkLabel::leaveEvent(QEvent* event) {
    if (hovering_) EndHover();
    QLabel::leaveEvent(event);
}

void LinkLabel::CheckHover() {
    if (!rect().contains(mapFromGlobal(QCursor::pos()))) EndHover();
}

void LinkLabel::EndHover() {
    hovering_ = false;
    hoverTimer_.stop();
    if (underlineMode_ != 1) setFont(normalFont_);
    ApplyTextColor();
    // The label's own repaint stops at its edge, so the parent repaints a strip below it as well.
    if (QWidget* parent = parentWidget())
        parent->update(geometry().adjusted(0, 0, 0, kRepaintBelow));
}

void LinkLabel::ApplyTextColor() {
    QPalette colors = palette();
    // WindowText is the role a label draws its plain text with.
    colors.setColor(QPalette::WindowText, CurrentTextColor());
    setPalette(colors);
    update();
}

void LinkLabel::ReportLaunchError(sortwell::ui::LaunchResult result) {
    sortwell::ui::MessageBoxes().Warning(
        window(), sortwell::ui::ApplicationTitle(),
        QStringLiteral("Unable to open hyperlink:\n\n") + sortwell::ui::LaunchErrorText(result));
}

namespace sortwell::ui {

LaunchResult LaunchURL(const QString& target) {
    const QString trimmed = target.trimmed();
    if (trimmed.isEmpty()) return LaunchResult::EmptyAddress;
    const QString full = HasScheme(trimmed) ? trimmed : QStringLiteral("http://") + trimmed;
    // Strict mode makes a malformed address invalid where the tolerant mode would try to correct
    // it.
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
        // A launch that succeeded has no error text; the empty string is returned.
        case LaunchResult::Opened:
            break;
    }
    return {};
}

}  // namespace sortwell::ui
