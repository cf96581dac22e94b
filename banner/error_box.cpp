#include "error_box.h"

#include <QMessageBox>

namespace sortwell::banner {
namespace {

ErrorBox& Replacement() {
    static ErrorBox box;
    return box;
}

}  // namespace

void ShowErrorBox(QWidget* owner, const QString& caption, const QString& text) {
    if (Replacement()) {
        Replacement()(owner, caption, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

void SetErrorBox(ErrorBox box) { Replacement() = std::move(box); }

}  // namespace sortwell::banner
