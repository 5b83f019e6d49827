#include "platform/accessibility/QtAccessibilityAnnouncer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QPointer>

namespace mb {

namespace {

// The alert object as assistive technology sees it: a child of the application whose
// name is the text of the last announcement.
class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(QtAccessibilityAnnouncer* announcer) : QAccessibleObject(announcer) {}

    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(QCoreApplication::instance());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const auto* announcer = static_cast<const QtAccessibilityAnnouncer*>(object());
        if (!announcer) return {};
        return t == QAccessible::Name ? announcer->text() : QString();
    }
    QAccessible::Role role() const override { return QAccessible::AlertMessage; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invisible = true;  // never drawn; only spoken
        s.readOnly = true;
        return s;
    }
};

QAccessibleInterface* announcementFactory(const QString&, QObject* object) {
    if (auto* announcer = qobject_cast<QtAccessibilityAnnouncer*>(object))
        return new AnnouncementAccessible(announcer);
    return nullptr;
}

}  // namespace

QtAccessibilityAnnouncer::QtAccessibilityAnnouncer(QObject* parent) : QObject(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("accessibilityAnnouncer"));
}

void QtAccessibilityAnnouncer::announce(const QString& text, int priority) {
    text_ = text;
    priority_ = priority;
    // Nothing listens without an active bridge; Qt then drops the events itself.
    QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QtAccessibilityAnnouncer* QtAccessibilityAnnouncer::forApplication() {
    static QPointer<QtAccessibilityAnnouncer> shared;
    if (!shared) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return nullptr;
        shared = new QtAccessibilityAnnouncer(app);
    }
    return shared;
}

}  // namespace mb
