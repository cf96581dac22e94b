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

class LinkLabel : public QLabel {
    Q_OBJECT

  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // An invalid `hover` colour means the palette's highlight colour.
    void SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover);
    void SetURL(const QString& url);
    // A label that does not open its address sends activated() on a click instead.
    void SetOpensAddress(bool opens);
    // Resizes the label to its text, keeping the edge its alignment anchors.
    void FitToText();
    // Does what a click does: opens the address, or sends activated().
    void Activate();

    QString URL() const { return url_; }
    bool Visited() const { return visited_; }
    bool Hovering() const { return hovering_; }
    QColor CurrentTextColor() const;

  signals:
    void activated();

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

    QColor linkColor_{0, 0, 238};
    QColor visitedColor_{85, 26, 139};
    QColor hoverColor_{255, 0, 0};
    bool hovering_ = false;
    bool visited_ = false;
    // -1: underlined only while hovered; 1: always underlined; 0: never.
    int underlineMode_ = -1;
    bool fitToText_ = true;
    QString url_;
    bool opensAddress_ = true;
    bool pressed_ = false;
    QFont normalFont_;
    QFont underlineFont_;
    // Leave events can go missing (a box popping up, the pointer leaving fast); the timer
    // ends the hover anyway.
    QTimer hoverTimer_;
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
