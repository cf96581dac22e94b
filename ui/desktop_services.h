// What the windows need from the desktop: file dialogs, message boxes, the beep and the
// browser. Each sits behind a small interface so that tests can answer in place of a person.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace sortwell::ui {

class IFileDialogs {
  public:
    virtual ~IFileDialogs() = default;
    // Several existing files; empty when cancelled.
    virtual QStringList GetOpenFileNames(QWidget* parent, const QString& filter) = 0;
    // One existing file; empty when cancelled.
    virtual QString GetOpenFileName(QWidget* parent, const QString& filter) = 0;
    // A file to write, with `defaultSuffix` added to a name without one and a question before
    // an existing file is replaced; empty when cancelled.
    virtual QString GetSaveFileName(QWidget* parent, const QString& initialName,
                                    const QString& filter, const QString& defaultSuffix) = 0;
};

class IMessageBoxes {
  public:
    virtual ~IMessageBoxes() = default;
    // Modal box with the exclamation icon and an OK button.
    virtual void Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Modal box with the information icon and an OK button; `detail`, when not empty, stands
    // beneath the text.
    virtual void Information(QWidget* parent, const QString& caption, const QString& text,
                             const QString& detail = QString()) = 0;
    virtual void Beep() = 0;
};

class IUrlOpener {
  public:
    virtual ~IUrlOpener() = default;
    // Opens the address in the desktop's web browser; false when nothing could open it.
    virtual bool Open(const QUrl& url) = 0;
};

// Whether the desktop may be asked to open `url`: a valid http or https address with a host.
// Web pages and link targets must not make the desktop open anything else.
bool IsWebAddress(const QUrl& url);

// The process-wide services. Setting null puts the desktop's own back.
IFileDialogs& FileDialogs();
IMessageBoxes& MessageBoxes();
IUrlOpener& UrlOpener();
void SetFileDialogs(IFileDialogs* dialogs);
void SetMessageBoxes(IMessageBoxes* boxes);
void SetUrlOpener(IUrlOpener* opener);

// The caption of the application's warning boxes.
QString ApplicationTitle();

}  // namespace sortwell::ui
