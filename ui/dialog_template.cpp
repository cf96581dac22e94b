/*
 * Builds a window's child widgets from a table. CreateControls walks the rows in order; for each
 * it has Make choose the widget class, then sets the object name and converts the dialog units to
 * pixels. The parent owns the widgets, and code finds them again by name.
 */
#include "dialog_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "field_edit.h"
#include "input_file_list.h"
#include "link_label.h"
#include "status_line.h"

namespace sortwell::ui {

namespace {

// Fields, combo boxes, file lists, separators and progress bars take no text, so a text in their
// rows is ignored.
QWidget* Make(ControlKind kind, const QString& text, QWidget* parent) {
    switch (kind) {
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::PushButton:
            return new QPushButton(text, parent);
        case ControlKind::RadioButton:
            return new QRadioButton(text, parent);
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::Field:
            return new FieldEdit(parent);
        case ControlKind::Label:
            return new QLabel(text, parent);
        case ControlKind::ComboBox:
            return new QComboBox(parent);
        case ControlKind::FileList:
            return new InputFileList(parent);
        case ControlKind::VerticalLine: {
            auto* line = new QFrame(parent);
            line->setFrameShape(QFrame::VLine);
            line->setFrameShadow(QFrame::Sunken);
            return line;
        }
        case ControlKind::StatusLine:
            return new StatusLine(text, parent);
        case ControlKind::Link:
            return new LinkLabel(text, parent);
        case ControlKind::ProgressBar:
            return new QProgressBar(parent);
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case.
    return nullptr;
}

}  // namespace

void CreateControls(QWidget* parent, const DialogUnits& units,
                    std::span<const ControlSpec> controls) {
    for (const ControlSpec& spec : controls) {
        QWidget* control = Make(spec.kind, QString::fromUtf8(spec.text), parent);
        // Control() looks the widget up by this same Latin-1 name.
        control->setObjectName(QLatin1String(spec.name));
        // Horizontal units are quarters of the font's base width, vertical ones eighths of its
        // height: with a base of 7 by 16 pixels, x = 10 gives 17.5, rounded to 18, and y = 10
        // gives 20.
        control->setGeometry(units.Rect(spec.x, spec.y, spec.width, spec.height));
    }
}

}  // namespace sortwell::ui
