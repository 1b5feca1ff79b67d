// resume_bench [MiB]: a download (1 GiB by default) from a loopback server
// that answers ranges, stopped at half way and started again. Prints the
// share of the file the second start fetched (a resume that works stays near
// 50 %), the time, and the peak resident memory of the downloading process.
// The server holds back the second half of its first answer, so that the
// stop comes at exactly half way however fast the machine is.
//
// The server is this program started again with --serve FILE: it runs in a
// process of its own so that its buffers do not count in the figure.
#include "transfer/DownloaderIII.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// Answers every GET with the file: 206 from "Range: bytes=N-", else 200.
int serve(const QString& path)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. It is printed next and flushed, because stdout is a
    // pipe here and so block-buffered; without the flush the parent's waitForReadyRead would see
    // nothing.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, path] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Each connection gets its own file, parented to the socket. head and stopAt sit on
            // the heap so that the lambdas below, which copy their captures, share one value per
            // connection; head is freed on disconnect and stopAt on destruction.
            auto* file = new QFile(path, socket);
            auto* head = new QByteArray;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, head] {
                delete head;
                socket->deleteLater();
            });
            auto* stopAt = new qint64(-1);
            QObject::connect(socket, &QObject::destroyed, socket, [stopAt] { delete stopAt; });
            // Sends the file in reads of at most 1 MiB while under 4 MiB waits unsent, and
            // bytesWritten calls it again as the socket drains. Once stopAt is set it never reads
            // past it: a 1 GiB file with stopAt at 512 MiB stops there, short of its
            // Content-Length.
            const auto pump = [socket, file, stopAt] {
                while (file->isOpen() && !file->atEnd() && (*stopAt < 0 || file->pos() < *stopAt) &&
                       socket->bytesToWrite() < 4 * 1024 * 1024)
                    socket->write(file->read(*stopAt < 0 ? 1024 * 1024 : qMin<qint64>(1024 * 1024, *stopAt - file->pos())));
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, file, head, pump, stopAt] {
                *head += socket->readAll();
                // Waits until a blank line ends the head. An open file means this connection was
                // already answered, so later bytes are ignored.
                if (!head->contains("\r\n\r\n") || file->isOpen())
                    return;
                file->open(QIODevice::ReadOnly);
                const qint64 size = file->size();
                qint64 from = 0;
                const qsizetype range = head->toLower().indexOf("range: bytes=");
                if (range >= 0)
                    from = head->mid(range + 13, head->indexOf('-', range) - range - 13).toLongLong();
                file->seek(from);
                // Only an answer from byte 0 is held back; a range answer runs to the end.
                if (from == 0)
                    *stopAt = size / 2; // the first answer stops half way
                // For a 1024-byte file asked from 512, this sends "Content-Range: bytes
                // 512-1023/1024" and Content-Length 512.
                QByteArray answer = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                                   QByteArray::number(from) + '-' + QByteArray::number(size - 1) +
                                                   '/' + QByteArray::number(size) + "\r\n"
                                             : QByteArray("HTTP/1.1 200 OK\r\n");
                answer += "ETag: \"bench\"\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                          QByteArray::number(size - from) + "\r\n\r\n";
                socket->write(answer);
                pump();
            });
        }
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]));
    // Size in MiB from the first argument, 1024 (1 GiB) when absent.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // A patterned 1 MiB block is written whole, so the file is exactly mib MiB and a misplaced
        // range shows up as different bytes.
        for (qint64 i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + (i >> 8) * 7) & 0xff);
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block);
    }
    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), source});
    if (!server.waitForReadyRead(10000))
        return 1;
    const QString url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(server.readLine().trimmed().toInt());
    const QString target = dir.filePath(QStringLiteral("big.bin"));

    DownloaderIII engine;
    qint64 firstRun = 0;
    bool resumed = false;
    int status = 0;
    QElapsedTimer timer;
    QObject::connect(&engine, &DownloaderIII::DownloadProgress, &app, [&](qint64 bytes) {
        // Runs once, at the first progress report at or past half. It notes the byte count,
        // cancels, and hands the engine's Validator() to setResume. It then queues a fresh
        // BeginDownload, so the restart comes after this handler returns.
        if (!resumed && bytes >= size / 2) {
            firstRun = bytes;
            resumed = true;
            engine.CancelAllDownload(true);
            engine.setResume(engine.Validator());
            QMetaObject::invokeMethod(&app, [&] { engine.BeginDownload(url, target); }, Qt::QueuedConnection);
        }
    });
    QObject::connect(&engine, &DownloaderIII::DownloadComplete, &app, [&](qint64) {
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // Bytes the second start fetched: for 1 GiB continued from byte 536870912 this is
        // 536870912, printed as 50.0 %.
        const qint64 second = size - engine.ResumedFrom();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        QFile a(source), b(target);
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        bool same = a.size() == b.size();
        // Compares the files in 1 MiB reads, stopping at the first unequal pair.
        while (same && !a.atEnd())
            same = a.read(1 << 20) == b.read(1 << 20);
        std::printf("%lld MiB, stopped at %.1f %%, continued from byte %lld: the second start fetched %.1f %% "
                    "of the file, %.2f s in all, peak RSS %.1f MiB, file %s\n",
                    static_cast<long long>(mib), 100.0 * double(firstRun) / double(size),
                    static_cast<long long>(engine.ResumedFrom()), 100.0 * double(second) / double(size), seconds,
                    double(usage.ru_maxrss) / 1024.0, same ? "byte-exact" : "DIFFERENT");
        status = same ? 0 : 1;
        QCoreApplication::quit();
    });
    QObject::connect(&engine, &DownloaderIII::DownloadError, &app, [&](const QString& error) {
        // An error from the deliberate cancel, while the engine runs again, is not a failure; any
        // other error ends the run with status 1.
        if (engine.Cancelled() && engine.isRunning())
            return;
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        status = 1;
        QCoreApplication::quit();
    });
    timer.start();
    engine.BeginDownload(url, target);
    QCoreApplication::exec();
    // The server never exits by itself, so it is killed once the loop ends.
    server.kill();
    server.waitForFinished(3000);
    return status;
}
