/*
 * Lets assistive technology see a link label as a link. A factory registered with QAccessible
 * makes a LinkLabelAccessible for each matching widget it is asked about, and that object reads
 * name and state from the label when queried. Its press action calls Activate, the same path as a
 * click.
 */
#include "link_label_accessible.h"

#include <QAccessibleWidget>

#include "link_label.h"

namespace {

class LinkLabelAccessible final : public QAccessibleWidget {
  public:
    explicit LinkLabelAccessible(LinkLabel* label)
        : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            // A name set for accessibility goes before the visible text.
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? Label()->text() : name;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        state.traversed = Label()->Visited();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) Label()->Activate();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    LinkLabel* Label() const { return static_cast<LinkLabel*>(widget()); }
};

QAccessibleInterface* LinkLabelFactory(const QString& className, QObject* object) {
    // The class name is what makes the cast below valid. A null result tells Qt that this factory
    // does not handle the object.
    if (className == QLatin1String("LinkLabel") && object != nullptr && object->isWidgetType())
        return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
    return nullptr;
}

}  // namespace

namespace sortwell::ui {

void InstallLinkLabelAccessibility() {
    // A function's static is initialised once, even when calls come from several threads.
    static const bool installed = [] {
        QAccessible::installFactory(LinkLabelFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace sortwell::ui
