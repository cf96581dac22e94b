// Records what the widgets tell assistive technology, in order, as the platform's bridge
// would receive it: the event's kind and the object it is about.
#pragma once

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace sortwell::testing {

struct AccessibleEventRecord {
    QAccessible::Event type;
    QObject* object;
    int value;     // the new value of a value change, else -1
    QString name;  // the object's accessible name when the event came
};

class AccessibilityEvents {
  public:
    AccessibilityEvents() {
        Current() = this;
        QAccessible::setActive(true);
        QAccessible::installUpdateHandler(&AccessibilityEvents::Record);
    }
    ~AccessibilityEvents() {
        QAccessible::installUpdateHandler(nullptr);
        Current() = nullptr;
    }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    QList<AccessibleEventRecord> events;

    void Clear() { events.clear(); }

    // The events about `object`, as "Focus", "TextCaretMoved", … in the order they came.
    QStringList For(const QObject* object) const {
        QStringList names;
        for (const AccessibleEventRecord& event : events)
            if (event.object == object) names.append(Name(event.type));
        return names;
    }
    // The values of the value changes about `object`.
    QList<int> Values(const QObject* object) const {
        QList<int> values;
        for (const AccessibleEventRecord& event : events)
            if (event.object == object && event.type == QAccessible::ValueChanged)
                values.append(event.value);
        return values;
    }

    // The names of the objects of class `className` that were shown, when they were, in order.
    QStringList ShownNames(const char* className) const {
        QStringList names;
        for (const AccessibleEventRecord& event : events)
            if (event.type == QAccessible::ObjectShow && event.object != nullptr &&
                event.object->inherits(className))
                names.append(event.name);
        return names;
    }

    static QString Name(QAccessible::Event type) {
        switch (type) {
            case QAccessible::Focus:
                return QStringLiteral("Focus");
            case QAccessible::TextCaretMoved:
                return QStringLiteral("TextCaretMoved");
            case QAccessible::TextSelectionChanged:
                return QStringLiteral("TextSelectionChanged");
            case QAccessible::TextInserted:
                return QStringLiteral("TextInserted");
            case QAccessible::TextRemoved:
                return QStringLiteral("TextRemoved");
            case QAccessible::TextUpdated:
                return QStringLiteral("TextUpdated");
            case QAccessible::ValueChanged:
                return QStringLiteral("ValueChanged");
            case QAccessible::NameChanged:
                return QStringLiteral("NameChanged");
            case QAccessible::StateChanged:
                return QStringLiteral("StateChanged");
            case QAccessible::ObjectShow:
                return QStringLiteral("ObjectShow");
            case QAccessible::ObjectHide:
                return QStringLiteral("ObjectHide");
            case QAccessible::Alert:
                return QStringLiteral("Alert");
            default:
                return QStringLiteral("0x%1").arg(int(type), 0, 16);
        }
    }

  private:
    static AccessibilityEvents*& Current() {
        static AccessibilityEvents* current = nullptr;
        return current;
    }
    static void Record(QAccessibleEvent* event) {
        if (Current() == nullptr) return;
        int value = -1;
        if (event->type() == QAccessible::ValueChanged)
            value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toInt();
        QAccessibleInterface* object = event->accessibleInterface();
        Current()->events.append({event->type(), event->object(), value,
                                  object != nullptr ? object->text(QAccessible::Name) : QString()});
    }
};

}  // namespace sortwell::testing
