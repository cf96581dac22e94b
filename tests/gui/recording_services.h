// Stand-ins for the browser and the message boxes that record what the windows asked of them,
// so that a test sees the boxes without any of them blocking.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "desktop_services.h"

struct RecordedBox {
    QPointer<QWidget> parent;
    QString caption;
    QString text;
};

class RecordingUrlOpener final : public sortwell::ui::IUrlOpener {
  public:
    bool Open(const QUrl& url) override {
        opened.append(url);
        return succeed;
    }

    bool succeed = true;
    QList<QUrl> opened;
};

class RecordingMessageBoxes final : public sortwell::ui::IMessageBoxes {
  public:
    void Warning(QWidget* parent, const QString& caption, const QString& text) override {
        warnings.append({parent, caption, text});
    }
    void Information(QWidget* parent, const QString& caption, const QString& text) override {
        informations.append({parent, caption, text});
    }
    void Beep() override { ++beeps; }

    QList<RecordedBox> warnings;
    QList<RecordedBox> informations;
    int beeps = 0;
};
