#pragma once

// An HTTPS origin on 127.0.0.1 for the browser tests, and the self-signed
// certificate it serves with.

#include <QElapsedTimer>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QStringList>

#include <functional>

class QTcpSocket;

// Makes a certificate for 127.0.0.1 in folder (cert.pem, key.pem) with the
// openssl tool, and trusts it in this process only. False when it failed.
bool MakeTrustedCertificate(const QString& folder, QSslCertificate* certificate, QSslKey* key);

// The pages and media of the browser tests, one request per connection:
//   /page.html, /page2.html (a redirect), /page3.html (a cookie the video
//   asks for), /many.html (a hundred fetches), the media they play, and
//   pages that play streams under /ollisk/s/ through the web players, and
//   /ollisk/face.html (a video, an HLS stream, a link and a download link,
//   the files under /files/ only for the page's cookie).
class HttpsOrigin : public QSslServer
{
public:
    static constexpr qint64 NotesSize = 600000;
    static constexpr qint64 BigSize = 30 * 1024 * 1024;

    HttpsOrigin(const QSslCertificate& cert, const QSslKey& key);

    QStringList requested;
    QHash<QString, qint64> receivedAt; // path -> monotonic ms
    // Streams under /ollisk/s/ (ffmpeg-made), the web players under /lib/,
    // and the live playlist, made at each request.
    QString streams;
    QString players;
    std::function<QByteArray()> livePlaylist;
    QElapsedTimer m_clock;

    // The web players (fetched by the set-up scripts) and an HLS stream of
    // ffmpeg's under streams/hls; why it cannot be, or nothing.
    QString PrepareHls(const QString& streamsFolder);

private:
    void serve(QTcpSocket* socket);
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
