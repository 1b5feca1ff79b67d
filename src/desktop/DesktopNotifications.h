#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// A picture a notification carries ("image-data": width, height, row
// stride, alpha, bits per sample, channels, the pixels), as the
// notification service takes it.
struct NotificationImage
{
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool alpha = false;
    int bitsPerSample = 8;
    int channels = 3;
    QByteArray data;
    bool isNull() const { return width <= 0 || height <= 0 || data.isEmpty(); }
};
Q_DECLARE_METATYPE(NotificationImage)
QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image);

// Desktop notifications through org.freedesktop.Notifications on the
// session bus. Each carries a key of the caller's (a job's row); a click on
// one comes back as Activated with that key. Where no notification service
// answers, Notify says so and the caller shows its own message instead.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

    explicit DesktopNotifications(QObject* parent = nullptr);
    // Tests give a private bus.
    DesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether a notification service is there to show one.
    bool Available() const;
    // Shows a notification; false when no service is there (nothing sent).
    bool Notify(const QString& summary, const QString& body, const QString& key, const NotificationImage& image = {});
    // The same with buttons of its own, given as pairs of an action and its
    // caption; a press comes back as ActionChosen.
    bool Notify(const QString& summary, const QString& body, const QString& key, const QStringList& actions,
                const NotificationImage& image = {});
    // Takes the key's notification away, if one is shown.
    void Close(const QString& key);

Q_SIGNALS:
    // The user clicked the notification made with this key.
    void Activated(const QString& key);
    // A button other than the notification itself was pressed.
    void ActionChosen(const QString& key, const QString& action);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void listen();

    QDBusConnection m_bus;
    QHash<uint, QString> m_keys;    // notification id -> key
    QHash<QString, uint> m_byKey;   // the last notification of a key, replaced by the next
};
