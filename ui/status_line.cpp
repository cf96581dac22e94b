#include "status_line.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class CStatusLineAccessible final : public QAccessibleWidget {
  public:
    explicit CStatusLineAccessible(QWidget* line)
        : QAccessibleWidget(line, QAccessible::StatusBar) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

class CStatusAnnouncementAccessible final : public QAccessibleWidget {
  public:
    explicit CStatusAnnouncementAccessible(QWidget* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<CStatusAnnouncement*>(widget())->Text();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* StatusFactory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("CStatusLine"))
        return new CStatusLineAccessible(static_cast<QWidget*>(object));
    if (className == QLatin1String("CStatusAnnouncement"))
        return new CStatusAnnouncementAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

void InstallStatusAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(StatusFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

CStatusAnnouncement::CStatusAnnouncement(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text) {
    // Nothing to see or click: it exists for assistive technology.
    setObjectName(QStringLiteral("statusAnnouncement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
}

CStatusLine::CStatusLine(const QString& text, QWidget* parent) : QLabel(parent) {
    InstallStatusAccessibility();
    setText(text);
}

void CStatusLine::SetLine(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    // Only once the window is on screen: until then nobody listens.
    if (!window()->isVisible()) return;
    delete m_announcement;
    m_announcement = new CStatusAnnouncement(text, this);
    m_announcement->show();
}
