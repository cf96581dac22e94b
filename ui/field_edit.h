// A one-line field that a screen reader announces when the focus reaches it. Qt's field moves
// its caret and selection (Tab selects the whole text) while it takes the focus, so assistive
// technology hears the caret move before the focus change and, following the caret, never
// announces the field. This one takes the focus first and does the rest right after.
#pragma once

#include <QLineEdit>

class FieldEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit FieldEdit(QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    // Gives the field what Qt's focus handling does (caret, selection, input method), once
    // the focus change has been announced.
    void FinishFocusIn();

    bool focusInPending_ = false;
    Qt::FocusReason focusReason_ = Qt::OtherFocusReason;
};
