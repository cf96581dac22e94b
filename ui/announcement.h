// Something said once to assistive technology: a notification that shows with its text. A
// screen reader speaks a notification as it appears, whatever has the focus; a label's or a
// combo box's own text change alone is not spoken.
#pragma once

#include <QString>
#include <QWidget>

// One announcement: made for its text, shown, and gone when the next one of its owner comes. A
// new object each time, so that a screen reader that asks for its text later still gets its own.
class Announcement : public QWidget {
    Q_OBJECT

  public:
    Announcement(const QString& text, QWidget* parent);
    QString Text() const { return text_; }

    // Replaces `*last` (when there is one) by a new announcement of `text` in `parent`, shown.
    static void Replace(Announcement*& last, const QString& text, QWidget* parent);

  private:
    const QString text_;
};
