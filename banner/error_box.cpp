#include "error_box.h"

#include <QMessageBox>
#include <QPointer>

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
    // Opened without a loop of its own, so that nothing runs nested inside the browser's report
    // that led here; a box still open shows the newest text instead of a second box.
    static QPointer<QMessageBox> open;
    if (open) {
        open->setWindowTitle(caption);
        open->setText(text);
        return;
    }
    open = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    open->setAttribute(Qt::WA_DeleteOnClose);
    open->open();
}

void SetErrorBox(ErrorBox box) { Replacement() = std::move(box); }

}  // namespace sortwell::banner
