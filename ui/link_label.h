// A label that reads as a web link: coloured, underlined while the pointer is over it, and
// opens its address in the browser when clicked, or from the keyboard once Tab has reached it.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>

namespace sortwell::ui {
enum class LaunchResult;
}

class CLinkLabel : public QLabel {
    Q_OBJECT

  public:
    explicit CLinkLabel(const QString& text, QWidget* parent = nullptr);

    // An invalid `hover` colour means the palette's highlight colour.
    void SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover);
    void SetURL(const QString& url);
    // A message above zero is sent through notify() on a click instead of opening the address.
    void SetNotifyMessage(int message);
    // Resizes the label to its text, keeping the edge its alignment anchors.
    void FitToText();
    // Does what a click does: sends the notify message, or opens the address.
    void Activate();

    QString URL() const { return m_url; }
    bool Visited() const { return m_visited; }
    bool Hovering() const { return m_hovering; }
    QColor CurrentTextColor() const;

  signals:
    void notify(int message);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Enter, Return and Space do what a click does.
    void keyPressEvent(QKeyEvent* event) override;
    // Shows the focus as a dotted frame around the text.
    void paintEvent(QPaintEvent* event) override;

  private:
    void CheckHover();
    void EndHover();
    void ApplyTextColor();
    void ReportLaunchError(sortwell::ui::LaunchResult result);

    QColor m_linkColor{0, 0, 238};
    QColor m_visitedColor{85, 26, 139};
    QColor m_hoverColor{255, 0, 0};
    bool m_hovering = false;
    bool m_visited = false;
    // -1: underlined only while hovered; 1: always underlined; 0: never.
    int m_underlineMode = -1;
    bool m_fitToText = true;
    QString m_url;
    int m_notifyMessage = -1;
    bool m_pressed = false;
    QFont m_normalFont;
    QFont m_underlineFont;
    // Leave events can go missing (a box popping up, the pointer leaving fast); the timer
    // ends the hover anyway.
    QTimer m_hoverTimer;
};

namespace sortwell::ui {

enum class LaunchResult {
    Opened,
    EmptyAddress,   // nothing to open
    NotWebAddress,  // only http and https addresses with a host are opened
    NoOpener,       // the desktop has nothing to open it with
};

// Opens a web address in the browser, with "http://" put in front of one without a scheme.
LaunchResult LaunchURL(const QString& target);

// What went wrong, for a launch that did not open anything.
QString LaunchErrorText(LaunchResult result);

}  // namespace sortwell::ui
