#pragma once

#include "BrowserMessages.h"

#include <QHash>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The program's end of the link with the browser extension: a local socket
// in the private runtime folder, to which each browser's native host
// connects. Frames (4-byte big-endian length, then UTF-8 text) carry the
// versioned messages both ways. Only peers of the same user are served; a
// peer that breaks the framing or stalls mid-frame loses its own
// connection, and messages that are not understood are ignored.
class BrowserLink : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxPeers = 16;

    // The link at the given socket path; empty: the program's own.
    explicit BrowserLink(const QString& socketPath = {}, QObject* parent = nullptr);
    ~BrowserLink() override;

    QString socketPath() const { return m_path; }
    bool isListening() const;
    QString errorString() const { return m_error; }
    int peerCount() const { return int(m_peers.size()); }
    // Messages ignored, since the link started.
    int ignored() const { return m_ignored; }

    void Send(int peer, const QByteArray& message);
    void Broadcast(const QByteArray& message);

Q_SIGNALS:
    // A host said hello: what the extension should know now goes to it.
    void Joined(int peer, const QString& origin, const QString& browser);
    void Asked(int peer, const BrowserMessages::Ask& ask);
    void Left(int peer);

private:
    void acceptPeers();

    QString m_path;
    QString m_error;
    QLocalServer* m_server = nullptr;
    QHash<int, QLocalSocket*> m_peers;
    int m_nextPeer = 1;
    int m_ignored = 0;
};
