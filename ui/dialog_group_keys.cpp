/*
 * Moves the focus with the arrow keys inside groups of controls. Add builds a flat table in which
 * each control carries a group number, and installs this object as event filter on controls that
 * don't use arrows themselves. A key press then reaches eventFilter, which asks Next for the
 * target and focuses it. The table keeps plain pointers and never drops one, so added controls
 * must outlive its use.
 */
#include "dialog_group_keys.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>

namespace {

// Controls that use the arrow keys themselves.
bool WantsArrows(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

bool CanTakeFocus(const QWidget* widget) {
    // Visibility is measured relative to the window, so the answer also holds while the window
    // itself is not shown yet.
    return widget->focusPolicy() != Qt::NoFocus && widget->isEnabled() &&
           widget->isVisibleTo(widget->window());
}

}  // namespace

CDialogGroupKeys::CDialogGroupKeys(QObject* parent) : QObject(parent) {}

void CDialogGroupKeys::Add(QWidget* control, bool groupStart) {
    // The very first control opens group 1 even without the flag, so no control is left outside a
    // group.
    if (groupStart || m_controls.empty()) ++m_groups;
    m_controls.push_back({control, m_groups});
    // A control that keeps its arrows is still in the table: the focus can arrive there by arrow
    // key but not leave that way.
    if (!WantsArrows(control)) control->installEventFilter(this);
}

QWidget* CDialogGroupKeys::Next(QWidget* from, bool forward) const {
    const auto at = std::find_if(m_controls.begin(), m_controls.end(),
                                 [from](const Control& control) { return control.widget == from; });
    if (at == m_controls.end()) return nullptr;
    const int group = at->group;
    const auto first =
        std::find_if(m_controls.begin(), m_controls.end(),
                     [group](const Control& control) { return control.group == group; });
    // Members of a group are adjacent in the table, so the first different number ends it.
    const auto end = std::find_if(first, m_controls.end(), [group](const Control& control) {
        return control.group != group;
    });
    const auto size = end - first;
    auto index = at - first;
    for (auto step = 1; step < size; ++step) {
        // Adding size - 1 steps back without a negative remainder: in a group of 3, going back
        // from index 0 gives (0 + 2) % 3 = 2.
        index = (index + (forward ? 1 : size - 1)) % size;
        QWidget* candidate = (first + index)->widget;
        if (CanTakeFocus(candidate)) return candidate;
    }
    return from;
}

bool CDialogGroupKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad modifier is not in this mask, so arrows on the numeric keypad work too.
    if (key->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    bool forward = true;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            forward = false;
            break;
        case Qt::Key_Down:
        case Qt::Key_Right:
            break;
        default:
            return false;
    }
    QWidget* next = Next(static_cast<QWidget*>(watched), forward);
    if (next == nullptr) return false;
    if (next != watched) {
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // An auto radio button is chosen by moving onto it.
        if (auto* radio = qobject_cast<QRadioButton*>(next);
            radio != nullptr && radio->autoExclusive() && !radio->isChecked())
            radio->click();
    }
    // Consumed even when the focus stays put; otherwise the button's own arrow handling would run
    // as well.
    return true;
}
