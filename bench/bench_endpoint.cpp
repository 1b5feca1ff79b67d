// Captured heads pushed into the program's endpoint at a steady rate, framed
// as the capture library frames them, read by the endpoint and handed to the
// detector as the main window does. Reports the rate achieved, how far the
// reader fell behind, and the resident memory every 5 s: it should stay flat.
//
// Usage: bench_endpoint [seconds, default 60] [heads per second, default 10000]

#include "HeadMix.h"
#include "detection/VideoDetector.h"
#include "detection/frmMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads the VmRSS line of /proc/self/status and returns 0 when the file cannot be opened or has no
// such line.
long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // For "VmRSS:   51234 kB", the text after the label is trimmed to "51234 kB" and its first
    // field is parsed, giving 51234.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Writes rate frames a second for the given time, in steps of 10 ms; a
// reader that falls behind slows the writer down through the socket.
void pushHeads(const QByteArray& socketPath, const QList<QByteArray>& frames, int rate, int seconds,
               std::atomic<long>& sent)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating null is copied too, so the caller's path plus that null must fit in
    // sun_path.
    std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // When connect fails, nothing is written and sent stays 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return;
    }
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    qsizetype next = 0;
    while (clock::now() < end) {
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        // due is how many frames should be out by now: at 10,000 a second and 0.2534 s elapsed it
        // is 2534, so a late wakeup sends a larger batch to catch up.
        const long due = long(elapsed * rate);
        QByteArray batch;
        for (long n = sent; n < due; ++n) {
            batch += frames.at(next);
            next = (next + 1) % frames.size();
        }
        // A blocking write may take only part of the batch; this loop is where a reader that falls
        // behind stalls the writer.
        for (qsizetype at = 0; at < batch.size();) {
            const ssize_t n = ::write(fd, batch.constData() + at, size_t(batch.size() - at));
            if (n <= 0) {
                ::close(fd);
                return;
            }
            at += n;
        }
        // sent moves only after the whole batch is written, so the main thread never counts frames
        // still held in this function.
        sent = due;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 10'000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("endpoint.sock"));
    frmMessage endpoint(path);
    if (!endpoint.isListening()) {
        std::fprintf(stderr, "endpoint: %s\n", qPrintable(endpoint.errorString()));
        return 1;
    }
    VideoDetector detector;
    detector.SetSites();
    detector.SetFileTypes();
    long received = 0;
    long offered = 0;
    QObject::connect(&endpoint, &frmMessage::mOnPacket, &detector, [&](const QString& text) {
        ++received;
        detector.OnPacket(text);
    });
    QObject::connect(&detector, &VideoDetector::PopDownloadWindow, &detector, [&](const QString&) { ++offered; });

    QList<QByteArray> frames;
    for (const QString& head : HeadMix(10'000)) {
        const QByteArray text = head.toUtf8();
        // Each frame is a 4-byte big-endian length of the UTF-8 bytes, followed by those bytes: a
        // 300-byte head starts 00 00 01 2C.
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(quint32(text.size()), frame.data());
        frames << frame + text;
    }

    std::atomic<long> sent{0};
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        pushHeads(QFile::encodeName(path), frames, rate, seconds, sent);
        writing = false;
    });

    QElapsedTimer clock;
    clock.start();
    long firstRss = 0, lowRss = 0, highRss = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        const long rss = rssKiB();
        // The first sample sets the starting, lowest and highest values alike.
        if (firstRss == 0)
            firstRss = lowRss = highRss = rss;
        lowRss = std::min(lowRss, rss);
        highRss = std::max(highRss, rss);
        std::printf("%5.1f s: %ld heads sent, %ld read, RSS %ld KiB\n", clock.elapsed() / 1000.0,
                    sent.load(), received, rss);
        std::fflush(stdout);
        // The run ends only once the writer has stopped and every sent frame has been read. This
        // is checked every 5 s, so the exit can lag the last read by up to that long.
        if (!writing && received >= sent)
            app.quit();
    });
    sampler.start(5000);
    app.exec();
    writer.join();
    // The achieved rate divides by the seconds asked for, not by the time the run actually took.
    std::printf("%d heads/s asked for %d s: %ld sent (%.0f/s), %ld read, %ld offered; "
                "RSS from the first sample %ld KiB, lowest %ld, highest %ld\n",
                rate, seconds, sent.load(), double(sent.load()) / seconds, received, offered, firstRss,
                lowRss, highRss);
    return 0;
}
