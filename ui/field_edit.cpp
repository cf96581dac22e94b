#include "field_edit.h"

#include <QFocusEvent>
#include <QMetaObject>
#include <utility>

FieldEdit::FieldEdit(QWidget* parent) : QLineEdit(parent) {}

void FieldEdit::focusInEvent(QFocusEvent* event) {
    // The window announces the focus change once this returns: the caret and the selection
    // follow on the next turn of the event loop.
    focusReason_ = event->reason();
    if (focusInPending_) return;
    focusInPending_ = true;
    QMetaObject::invokeMethod(this, &FieldEdit::FinishFocusIn, Qt::QueuedConnection);
}

void FieldEdit::FinishFocusIn() {
    if (!std::exchange(focusInPending_, false) || !hasFocus()) return;
    QFocusEvent focusIn(QEvent::FocusIn, focusReason_);
    QLineEdit::focusInEvent(&focusIn);
}

bool FieldEdit::event(QEvent* event) {
    switch (event->type()) {
        // Input that comes before the pending step finds the field as Qt would leave it.
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::InputMethodQuery:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            FinishFocusIn();
            break;
        case QEvent::FocusOut:
            focusInPending_ = false;
            break;
        default:
            break;
    }
    return QLineEdit::event(event);
}
