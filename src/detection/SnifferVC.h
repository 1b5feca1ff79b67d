#pragma once

#include <QObject>
#include <QString>

class frmMessage;

// Bridge to the capture library Core.dll in the application folder. Setting
// Sniffing to true starts the library for this process, false stops it; every
// head the library delivers to the message endpoint is raised as OnPacket.
// A missing library or entry point changes nothing visible: no texts arrive.
class SnifferVC : public QObject
{
    Q_OBJECT
public:
    // The running program's Core.dll and endpoint.
    explicit SnifferVC(QObject* parent = nullptr);
    // A given library and endpoint path (tests).
    SnifferVC(const QString& libraryPath, const QString& endpointPath, QObject* parent = nullptr);
    ~SnifferVC() override;

    bool Sniffing() const { return m_sniffing; }
    // Calls StartHook(pid) for true and EndHook() for false, every time.
    void setSniffing(bool on);
    // Restores the stored value without touching the library.
    void restoreSniffing(bool on) { m_sniffing = on; }

    frmMessage* mfrmMessage() const { return m_message; }
    // Where capture stands, as the library tells: 0 off, 1 capturing, 2 it
    // could not start (-1 when the library cannot say); *message says more.
    int CaptureStatus(QString* message) const;
    // The capture proxy's port while it runs; 0 when off or the library cannot say.
    int CapturePort() const;
    // Why the library could not be used, if it could not.
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void OnPacket(const QString& cPacket);

private:
    bool loadLibrary();

    QString m_libraryPath;
    frmMessage* m_message = nullptr;
    bool m_sniffing = false;
    void* m_library = nullptr;
    void (*m_startHook)(qint32) = nullptr;
    void (*m_endHook)() = nullptr;
    qint32 (*m_status)(char*, qint32) = nullptr;
    qint32 (*m_port)() = nullptr;
    QString m_error;
};
