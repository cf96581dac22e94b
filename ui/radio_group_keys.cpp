/*
 * Handles arrow keys and Tab stops for groups of radio buttons through one event filter. AddGroup
 * stores a group and has its Tab stop worked out again whenever a button toggles. On an arrow key,
 * eventFilter asks Next for the neighbouring button, focuses it and clicks it if it is unchecked.
 * Controls given to AddStill share the filter but join no group, so plain arrow keys do nothing
 * there.
 */
#include "radio_group_keys.h"

#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>

namespace {

bool CanTakeFocus(const QWidget* widget) {
    // Visibility is asked relative to the window, so a button still counts while the window itself
    // is not shown.
    return widget->isEnabled() && widget->isVisibleTo(widget->window());
}

// Up and Left go back, Down and Right forward; nothing else is an arrow here.
bool ArrowDirection(const QKeyEvent* key, bool& forward) {
    // The keypad modifier is not in this list, so arrows on the number pad work too.
    if (key->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            forward = false;
            return true;
        case Qt::Key_Down:
        case Qt::Key_Right:
            forward = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

RadioGroupKeys::RadioGroupKeys(QObject* parent) : QObject(parent) {}

void RadioGroupKeys::AddGroup(const std::vector<QRadioButton*>& buttons) {
    // Only pointers are stored, so the buttons must outlive their use by this filter.
    groups_.push_back(buttons);
    for (QRadioButton* button : buttons) {
        button->installEventFilter(this);
        // The lambda holds its own copy of the list, which stays valid when groups_ grows and
        // moves its elements.
        connect(button, &QRadioButton::toggled, this, [buttons] { UpdateTabStops(buttons); });
    }
    UpdateTabStops(buttons);
}

void RadioGroupKeys::AddStill(QWidget* control) { control->installEventFilter(this); }

void RadioGroupKeys::UpdateTabStops(const std::vector<QRadioButton*>& group) {
    const bool anyChecked =
        std::any_of(group.begin(), group.end(), [](QRadioButton* b) { return b->isChecked(); });
    for (QRadioButton* button : group) {
        // With none checked, the first button is where Tab enters the group.
        const bool stop = anyChecked ? button->isChecked() : button == group.front();
        // The other buttons keep click focus, so Tab passes them by while the mouse can still
        // reach them.
        button->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

QRadioButton* RadioGroupKeys::Next(QRadioButton* from, bool forward) const {
    for (const auto& group : groups_) {
        const auto at = std::find(group.begin(), group.end(), from);
        if (at == group.end()) continue;
        const auto size = static_cast<std::ptrdiff_t>(group.size());
        auto index = at - group.begin();
        // At most size - 1 steps, so the search ends before it comes back to the starting button.
        // If no other button can take the focus, the starting one is returned.
        for (std::ptrdiff_t step = 1; step < size; ++step) {
            // Adding size - 1 is one step back without going negative: in a group of three, back
            // from 0 gives (0 + 2) % 3 = 2, and forward from 2 gives 0.
            index = (index + (forward ? 1 : size - 1)) % size;
            if (CanTakeFocus(group[static_cast<size_t>(index)]))
                return group[static_cast<size_t>(index)];
        }
        return from;
    }
    // The button belongs to no group, which eventFilter treats like a still control.
    return nullptr;
}

bool RadioGroupKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    bool forward = true;
    // Other keys, and arrows with Shift, Ctrl, Alt or Meta, go on to the control as usual.
    if (!ArrowDirection(static_cast<QKeyEvent*>(event), forward)) return false;
    auto* radio = qobject_cast<QRadioButton*>(watched);
    QRadioButton* next = radio != nullptr ? Next(radio, forward) : nullptr;
    if (next != nullptr && next != radio) {
        next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // Moving onto a button chooses it.
        if (!next->isChecked()) next->click();
    }
    // Handled either way: the focus never leaves a group, and still controls stay put.
    return true;
}
