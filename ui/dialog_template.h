// A window's controls as a table, as a dialog template gives them: what each is, its name,
// its text and its place in dialog units. The table's order is the order the controls are made
// in, which is their tab order and their stacking (a later control lies over an earlier one).
#pragma once

#include <QWidget>
#include <span>

#include "dialog_units.h"

namespace sortwell::ui {

enum class ControlKind {
    GroupBox,
    PushButton,
    RadioButton,
    CheckBox,
    Field,         // a one-line text field
    Label,
    ComboBox,
    FileList,      // the list of input files
    VerticalLine,  // a sunken separator
    StatusLine,
    Link,
    ProgressBar,
};

struct ControlSpec {
    ControlKind kind;
    const char* name;  // the object name, by which the window and its tests find the control
    const char* text;  // UTF-8; empty for controls without one
    int x, y, width, height;
};

// Makes every control of `controls` as a child of `parent`, named and placed.
void CreateControls(QWidget* parent, const DialogUnits& units,
                    std::span<const ControlSpec> controls);

// The child of `parent` named `name`, of type T; the program stops when there is none, since
// the window's table and its code disagree.
template <typename T>
T* Control(QWidget* parent, const char* name) {
    T* control = parent->findChild<T*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    if (control == nullptr) qFatal("no control %s", name);
    return control;
}

}  // namespace sortwell::ui
