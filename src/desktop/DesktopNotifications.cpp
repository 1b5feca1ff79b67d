/*
 * Shows desktop notifications through the D-Bus freedesktop Notifications interface and maps the
 * server's numeric ids to string keys chosen by the caller. Notify sends asynchronously and
 * records the id only when the reply arrives, and Close sends CloseNotification for a key. The
 * server's ActionInvoked signal becomes Activated or ActionChosen, and NotificationClosed forgets
 * the id. m_keys maps id to key and m_byKey maps key to id, and the two are written together.
 */
#include "DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QString kInterface = u"org.freedesktop.Notifications"_s;

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image)
{
    // The image is written as one D-Bus structure in this field order, which operator>> must read
    // back in the same order.
    argument.beginStructure();
    argument << image.width << image.height << image.rowstride << image.alpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowstride >> image.alpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return argument;
}

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus)
{
    // Registering the type lets the QVariant holding the image in Notify be marshalled through the
    // operators above.
    qDBusRegisterMetaType<NotificationImage>();
    listen();
}

void DesktopNotifications::listen()
{
    // Without a bus connection no signals are subscribed, and Notify then returns false through
    // Available.
    if (!m_bus.isConnected())
        return;
    // With SLOT strings, the signatures must match the declared slots exactly, or connect returns
    // false and no signal arrives.
    m_bus.connect(Service, Path, kInterface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(Service, Path, kInterface, u"NotificationClosed"_s, this, SLOT(onClosed(uint, uint)));
}

bool DesktopNotifications::Available() const
{
    // Each Notify runs this check, and isServiceRegistered waits for the bus daemon's answer.
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(Service).value();
}

bool DesktopNotifications::Notify(const QString& summary, const QString& body, const QString& key,
                                  const NotificationImage& image)
{
    // The "default" action is the one onActionInvoked reports as Activated.
    return Notify(summary, body, key, {u"default"_s, u"Show"_s}, image);
}

void DesktopNotifications::Close(const QString& key)
{
    // take drops the key even when no call follows. An unknown key gives 0, meaning no notice is
    // recorded, so nothing is sent.
    const uint id = m_byKey.take(key);
    if (!id || !m_bus.isConnected())
        return;
    m_keys.remove(id);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, kInterface, u"CloseNotification"_s);
    call << id;
    m_bus.asyncCall(call);
}

bool DesktopNotifications::Notify(const QString& summary, const QString& body, const QString& key,
                                  const QStringList& actions, const NotificationImage& image)
{
    if (!Available())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, kInterface, u"Notify"_s);
    // A new notice of the same row replaces the one still shown.
    const uint replaces = m_byKey.value(key, 0);
    QVariantMap hints{{u"desktop-entry"_s, u"tarvolo"_s}};
    if (!image.isNull())
        hints.insert(u"image-data"_s, QVariant::fromValue(image));
    // The arguments follow the Notify signature: application name, replaces id, icon, summary,
    // body, actions, hints, and a timeout of -1, which leaves the duration to the server.
    call << u"Tarvolo"_s << replaces << u"tarvolo"_s << summary << body << actions << hints << int(-1);
    // No id is stored until the reply arrives. A Close in between does nothing, and a second
    // Notify for the same key sent before then replaces the older id, if any.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
        const QDBusPendingReply<uint> reply = *watcher;
        watcher->deleteLater();
        if (reply.isError())
            return;
        // Both maps are written only when the call succeeds; a failed call leaves any earlier id
        // of the key in place.
        m_keys.insert(reply.value(), key);
        m_byKey.insert(key, reply.value());
    });
    return true;
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    const auto it = m_keys.constFind(id);
    // Signals for notices this object did not send, or has already forgotten, are ignored.
    if (it == m_keys.cend())
        return;
    if (action == u"default"_s)
        Q_EMIT Activated(*it);
    else
        Q_EMIT ActionChosen(*it, action);
}

void DesktopNotifications::onClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    const QString key = m_keys.take(id);
    // The key's entry is removed only while it still points at this id, so closing an older notice
    // keeps the key's newer one.
    if (m_byKey.value(key) == id)
        m_byKey.remove(key);
}
