// The status line. Assistive technology sees it as the window's status bar; each new status is
// also announced once, by a notification inside it that shows with the new text (a label's
// text change alone is spoken only while the label has the focus, which it never has).
#pragma once

#include <QLabel>
#include <QWidget>

#include "announcement.h"

class StatusLine : public QLabel {
    Q_OBJECT

  public:
    StatusLine(const QString& text, QWidget* parent);
    // Shows the whole line and announces it.
    void SetLine(const QString& text);

  private:
    Announcement* announcement_ = nullptr;
};
