#include "field_edit.h"

#include <QFocusEvent>
#include <QMetaObject>
#include <utility>

CFieldEdit::CFieldEdit(QWidget* parent) : QLineEdit(parent) {}

void CFieldEdit::focusInEvent(QFocusEvent* event) {
    // The window announces the focus change once this returns: the caret and the selection
    // follow on the next turn of the event loop.
    m_focusReason = event->reason();
    if (m_focusInPending) return;
    m_focusInPending = true;
    QMetaObject::invokeMethod(this, &CFieldEdit::FinishFocusIn, Qt::QueuedConnection);
}

void CFieldEdit::FinishFocusIn() {
    if (!std::exchange(m_focusInPending, false) || !hasFocus()) return;
    QFocusEvent focusIn(QEvent::FocusIn, m_focusReason);
    QLineEdit::focusInEvent(&focusIn);
}

bool CFieldEdit::event(QEvent* event) {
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
            m_focusInPending = false;
            break;
        default:
            break;
    }
    return QLineEdit::event(event);
}
