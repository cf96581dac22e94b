// Stand-ins for the desktop's dialogs, message boxes and browser: they answer at once with
// what a test prepared and record what the windows asked of them.
#pragma once

#include <QDir>
#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "desktop_services.h"

namespace sortwell::testing {

class FakeFileDialogs final : public ui::IFileDialogs {
  public:
    QQueue<QStringList> openFilesAnswers;
    QQueue<QString> openFileAnswers;
    QQueue<QString> saveAnswers;
    QStringList asked;  // "open-files", "open-file" or "save", with the filter

    QStringList GetOpenFileNames(QWidget*, const QString& filter) override {
        Ask(QStringLiteral("open-files ") + filter);
        return openFilesAnswers.isEmpty() ? QStringList() : openFilesAnswers.dequeue();
    }
    QString GetOpenFileName(QWidget*, const QString& filter) override {
        Ask(QStringLiteral("open-file ") + filter);
        return openFileAnswers.isEmpty() ? QString() : openFileAnswers.dequeue();
    }
    QString GetSaveFileName(QWidget*, const QString& initialName, const QString& filter,
                            const QString& defaultSuffix) override {
        Ask(QStringLiteral("save ") + initialName + QLatin1Char(' ') + filter + QLatin1Char(' ') +
            defaultSuffix);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
    }

  private:
    // A real dialog lets the user browse elsewhere: so does this one.
    void Ask(const QString& what) {
        asked.append(what);
        QDir::setCurrent(QDir::rootPath());
    }
};

struct ShownBox {
    QString kind;  // "warning" or "information"
    QString caption;
    QString text;
    QString detail;
};

class RecordingMessageBoxes final : public ui::IMessageBoxes {
  public:
    QList<ShownBox> shown;
    int beeps = 0;

    void Warning(QWidget*, const QString& caption, const QString& text) override {
        shown.append({QStringLiteral("warning"), caption, text, QString()});
    }
    void Information(QWidget*, const QString& caption, const QString& text,
                     const QString& detail) override {
        shown.append({QStringLiteral("information"), caption, text, detail});
    }
    void Beep() override { ++beeps; }

    QStringList Texts() const {
        QStringList texts;
        for (const ShownBox& box : shown) texts.append(box.text);
        return texts;
    }
};

class RecordingUrlOpener final : public ui::IUrlOpener {
  public:
    QList<QUrl> opened;
    bool succeed = true;

    bool Open(const QUrl& url) override {
        opened.append(url);
        return succeed;
    }
};

// Every desktop service replaced by its double for as long as this lives.
struct DesktopDoubles {
    DesktopDoubles() {
        ui::SetFileDialogs(&dialogs);
        ui::SetMessageBoxes(&boxes);
        ui::SetUrlOpener(&opener);
    }
    ~DesktopDoubles() {
        ui::SetFileDialogs(nullptr);
        ui::SetMessageBoxes(nullptr);
        ui::SetUrlOpener(nullptr);
    }
    DesktopDoubles(const DesktopDoubles&) = delete;
    DesktopDoubles& operator=(const DesktopDoubles&) = delete;

    FakeFileDialogs dialogs;
    RecordingMessageBoxes boxes;
    RecordingUrlOpener opener;
};

}  // namespace sortwell::testing
