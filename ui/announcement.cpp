/*
 * Gives a zero-sized widget a voice: Qt asks the installed factory for an accessible object, which
 * reports the widget's text as the name of a notification. Replace deletes the previous widget,
 * makes the next and shows it.
 */
#include "announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AnnouncementAccessible final : public QAccessibleWidget {
  public:
    explicit AnnouncementAccessible(QWidget* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<Announcement*>(widget())->Text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* AnnouncementFactory(const QString& className, QObject* object) {
    // Null for any other class lets Qt go on to its other factories.
    if (className == QLatin1String("Announcement") && object != nullptr && object->isWidgetType())
        return new AnnouncementAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

Announcement::Announcement(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // The factory serves the whole process, so only the first announcement installs it.
    static const bool installed = [] {
        QAccessible::installFactory(AnnouncementFactory);
        return true;
    }();
    (void)installed;
    // Nothing to see or click: it exists for assistive technology.
    setObjectName(QStringLiteral("announcement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
}

void Announcement::Replace(Announcement*& last, const QString& text, QWidget* parent) {
    delete last;
    last = new Announcement(text, parent);
    // A child made under a window already on screen stays hidden until shown.
    last->show();
}
