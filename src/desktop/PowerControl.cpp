/*
 * Calls logind's Suspend or PowerOff method asynchronously on the given bus and reports only
 * failures. Failed carries a sentence naming the action and the reason; a successful call emits
 * nothing.
 */
#include "PowerControl.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

using namespace Qt::StringLiterals;

PowerControl::PowerControl(QObject* parent) : PowerControl(QDBusConnection::systemBus(), parent) {}

PowerControl::PowerControl(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

void PowerControl::Suspend()
{
    call(u"Suspend"_s, u"suspend"_s);
}

void PowerControl::PowerOff()
{
    call(u"PowerOff"_s, u"power off"_s);
}

void PowerControl::call(const QString& method, const QString& doing)
{
    if (!m_bus.isConnected()) {
        // Deferred to the event loop, so this failure reaches the caller the same way a D-Bus
        // error reply does and is never emitted from inside Suspend or PowerOff.
        QTimer::singleShot(0, this, [this, doing] {
            Q_EMIT Failed(u"Could not %1: the system bus is not reachable."_s.arg(doing));
        });
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    // Not interactive: nobody may be at the machine to type a password.
    message << false;
    // The watcher is owned by this object and deleted after its reply. A reply without an error
    // emits nothing.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, doing] {
        const QDBusPendingReply<> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            Q_EMIT Failed(u"Could not %1: %2"_s.arg(doing, reply.error().message()));
    });
}
