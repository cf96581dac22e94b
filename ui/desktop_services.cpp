/*
 * Answers the service interfaces with Qt's file dialogs, message boxes and URL opening. Three
 * process-wide pointers start at static desktop objects, and the accessors read them on each call,
 * so a replacement set through a setter serves the next call. The setters take no lock and no
 * ownership: a replacement must stay alive until another one, or null, is set.
 */
#include "desktop_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace sortwell::ui {
namespace {

class DesktopFileDialogs final : public IFileDialogs {
  public:
    QStringList GetOpenFileNames(QWidget* parent, const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, QString(), QString(), filter);
    }
    QString GetOpenFileName(QWidget* parent, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    }
    QString GetSaveFileName(QWidget* parent, const QString& initialName, const QString& filter,
                            const QString& defaultSuffix) override {
        // Built by hand because QFileDialog's static save function takes no default suffix.
        QFileDialog dialog(parent, QString(), QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.selectFile(initialName);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        // Cancelling and an empty selection both come back as an empty string, so callers need one
        // test only.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return dialog.selectedFiles().constFirst();
    }
};

class DesktopMessageBoxes final : public IMessageBoxes {
  public:
    void Warning(QWidget* parent, const QString& caption, const QString& text) override {
        QMessageBox::warning(parent, caption, text);
    }
    void Information(QWidget* parent, const QString& caption, const QString& text,
                     const QString& detail) override {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, parent);
        // Informative text is the smaller text that QMessageBox puts below the main one.
        if (!detail.isEmpty()) box.setInformativeText(detail);
        box.exec();
    }
    void Beep() override { QApplication::beep(); }
};

class DesktopUrlOpener final : public IUrlOpener {
  public:
    bool Open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

DesktopFileDialogs g_desktopFileDialogs;
DesktopMessageBoxes g_desktopMessageBoxes;
DesktopUrlOpener g_desktopUrlOpener;
// These point at objects with static storage, so they are never null, even before a setter has
// been called.
IFileDialogs* g_fileDialogs = &g_desktopFileDialogs;
IMessageBoxes* g_messageBoxes = &g_desktopMessageBoxes;
IUrlOpener* g_urlOpener = &g_desktopUrlOpener;

}  // namespace

IFileDialogs& FileDialogs() { return *g_fileDialogs; }
IMessageBoxes& MessageBoxes() { return *g_messageBoxes; }
IUrlOpener& UrlOpener() { return *g_urlOpener; }
void SetFileDialogs(IFileDialogs* dialogs) {
    g_fileDialogs = dialogs ? dialogs : &g_desktopFileDialogs;
}
void SetMessageBoxes(IMessageBoxes* boxes) {
    g_messageBoxes = boxes ? boxes : &g_desktopMessageBoxes;
}
void SetUrlOpener(IUrlOpener* opener) { g_urlOpener = opener ? opener : &g_desktopUrlOpener; }

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString ApplicationTitle() { return QStringLiteral("Sortwell"); }

}  // namespace sortwell::ui
