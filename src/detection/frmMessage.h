#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// The program's end of the capture delivery: a local socket named after the
// process, on which the capture library writes each captured head as one
// frame (4-byte big-endian length, then UTF-8 text). Each frame becomes one
// mOnPacket. Only peers running as the same user are served; a peer that
// breaks the framing or stalls mid-frame loses its own connection and
// nothing else.
class frmMessage : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxPeers = 64;

    // The endpoint of this process.
    explicit frmMessage(QObject* parent = nullptr);
    // An endpoint at the given socket path.
    explicit frmMessage(const QString& socketPath, QObject* parent = nullptr);
    ~frmMessage() override;

    static QString Caption();
    // The socket path for a process id.
    static QString EndpointPathFor(qint64 pid);

    QString socketPath() const { return m_path; }
    bool isListening() const;
    QString errorString() const { return m_error; }
    int peerCount() const { return m_peers; }

    // A peer that has sent part of a frame and then nothing for this long
    // is dropped.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms; }

Q_SIGNALS:
    void mOnPacket(const QString& text);

private:
    void acceptPeers();

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
    int m_peers = 0;
    int m_stallTimeoutMs = 10'000;
};
