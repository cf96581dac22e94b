// The status line. Assistive technology sees it as the window's status bar; each new status is
// also announced once, by a notification inside it that shows with the new text (a label's
// text change alone is spoken only while the label has the focus, which it never has).
#pragma once

#include <QLabel>
#include <QWidget>

// One status, announced once: made for it, shown, and gone when the next one comes. A new
// object each time, so that a screen reader that asks for its text later still gets its own.
class StatusAnnouncement : public QWidget {
    Q_OBJECT

  public:
    StatusAnnouncement(const QString& text, QWidget* parent);
    QString Text() const { return text_; }

  private:
    const QString text_;
};

class StatusLine : public QLabel {
    Q_OBJECT

  public:
    StatusLine(const QString& text, QWidget* parent);
    // Shows the whole line and announces it.
    void SetLine(const QString& text);

  private:
    StatusAnnouncement* announcement_ = nullptr;
};
