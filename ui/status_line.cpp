/*
 * Gives a label a status bar role whose accessible name is read from the label's current text at
 * each query. The constructor registers the factory before any text is set; SetLine changes the
 * text first, then replaces the announcement.
 */
#include "status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class StatusLineAccessible final : public QAccessibleWidget {
  public:
    explicit StatusLineAccessible(QWidget* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* StatusFactory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    // Null for other class names leaves those objects to Qt's remaining factories.
    if (className == QLatin1String("StatusLine"))
        return new StatusLineAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void InstallStatusAccessibility() {
    // The static initialiser runs once, however many status lines are built.
    static const bool installed = [] {
        QAccessible::installFactory(StatusFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

StatusLine::StatusLine(const QString& text, QWidget* parent) : QLabel(parent) {
    InstallStatusAccessibility();
    setText(text);
}

void StatusLine::SetLine(const QString& text) {
    // A repeated status stops here, so it is not announced twice.
    if (text == this->text()) return;
    setText(text);
    // Only once the window is on screen: until then nobody listens.
    if (!window()->isVisible()) return;
    Announcement::Replace(announcement_, text, this);
}
