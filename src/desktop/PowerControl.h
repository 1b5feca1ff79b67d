#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Suspends or powers off the machine through logind
// (org.freedesktop.login1 on the system bus), as the user's own session may:
// logind's rules, not Tarvolo, decide whether it is allowed. The call does
// not wait; a refusal or a missing logind comes back as Failed.
class PowerControl : public QObject
{
    Q_OBJECT
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.login1");
    static inline const QString Path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString Interface = QStringLiteral("org.freedesktop.login1.Manager");

    explicit PowerControl(QObject* parent = nullptr);
    // Tests give a private bus with a stand-in logind.
    PowerControl(const QDBusConnection& bus, QObject* parent = nullptr);

    void Suspend();
    void PowerOff();

Q_SIGNALS:
    // Why the machine was not suspended or powered off.
    void Failed(const QString& reason);

private:
    void call(const QString& method, const QString& doing);

    QDBusConnection m_bus;
};
