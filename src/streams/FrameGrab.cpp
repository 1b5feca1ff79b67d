/*
 * Turns a video into one small JPEG with ffmpeg, up to MaxRunning at a time, each queued under a
 * key. FrameGrabber keeps the waiting grabs in order and the running ones by key; next starts Runs
 * while there is room, and ended removes a finished Run, emits Grabbed or Missed, then starts the
 * next. Each Run starts ffmpeg, feeds it the media through standard input (or lets it read a local
 * file), collects its output and reports once through its Done callback.
 */
#include "FrameGrab.h"

#include "SegmentCrypto.h"
#include "convert/EncoderCheck.h"
#include "transfer/StreamFetch.h"

#include <QProcess>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// One grab: ffmpeg reading the media from its standard input (or a file
// here) and writing one JPEG to its standard output.
class FrameGrabber::Run : public QObject
{
public:
    // Once this much is queued for ffmpeg's standard input, the sink returns false and the fetch
    // pauses; it resumes when the queue falls below a quarter of this (64 KB).
    static constexpr qint64 MaxQueued = 256 * 1024;
    using Done = std::function<void(const QByteArray& jpeg, const QString& why)>;

    // The time limit starts first, so every path ends through finish within limitMs, even one
    // where ffmpeg never starts.
    Run(QNetworkAccessManager* network, SpeedLimit* speedLimit, const QString& ffmpeg, const FrameSource& source,
        int limitMs, Done done, QObject* parent)
        : QObject(parent), m_source(source), m_done(std::move(done)),
          m_fetch(new StreamFetch(network, source.headers, this))
    {
        m_fetch->setSpeedLimit(speedLimit);
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this,
                [this, limitMs] { finish({}, u"no frame within %1 s"_s.arg(limitMs / 1000.0)); });
        m_limit.start(limitMs);
        const QString program = ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : ffmpeg;
        if (program.isEmpty()) {
            // Deferred to the event loop because next inserts the Run into m_running only after
            // construction returns; a report made here would reach ended before the key is there.
            QTimer::singleShot(0, this, [this] { finish({}, u"ffmpeg is not installed"_s); });
            return;
        }
        // A local file is opened by ffmpeg itself, so its standard input is the null device and it
        // is told not to read it.
        const bool local = !source.file.isEmpty();
        // One thread: a frame is small, and the downloads keep the cores.
        QStringList args{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-threads"_s, u"1"_s};
        if (local)
            args << u"-nostdin"_s;
        // The frame a few seconds in: one a second up to then, the last kept
        // (a clip shorter than that gives its last second).
        args << u"-t"_s << u"3.5"_s << u"-i"_s << (local ? u"file:"_s + source.file : u"pipe:0"_s)
             << u"-map"_s << u"0:v:0"_s << u"-an"_s << u"-sn"_s << u"-dn"_s << u"-vf"_s
             << u"fps=1,scale=%1:-2,reverse"_s.arg(Width) << u"-frames:v"_s << u"1"_s << u"-c:v"_s << u"mjpeg"_s
             << u"-q:v"_s << u"5"_s << u"-f"_s << u"image2pipe"_s << u"pipe:1"_s;
        m_process = new QProcess(this);
        // ffmpeg runs only on time no one else wants, so that a frame never
        // slows a download (nice 19 where the idle class is refused).
        m_process->setChildProcessModifier([] {
            sched_param none{};
            if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
                (void)::nice(19);
        });
        if (local)
            m_process->setStandardInputFile(QProcess::nullDevice());
        // Output beyond MaxFrameBytes ends the grab at once, without waiting for ffmpeg to exit.
        connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
            m_out += m_process->readAllStandardOutput();
            if (m_out.size() > MaxFrameBytes)
                finish({}, u"the frame is larger than %1 KB"_s.arg(MaxFrameBytes / 1024));
        });
        connect(m_process, &QProcess::readyReadStandardError, this,
                [this] { m_errors = (m_errors + m_process->readAllStandardError()).right(2048); });
        connect(m_process, &QProcess::finished, this, &Run::exited);
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Other process errors are left to the finished signal or the time limit.
            if (error == QProcess::FailedToStart)
                finish({}, u"ffmpeg could not be started"_s);
        });
        // Feeding waits for the process to start, so nothing is written to a process that is not
        // running.
        if (!local)
            connect(m_process, &QProcess::started, this, &Run::feed);
        m_process->start(program, args);
    }

    ~Run() override
    {
        // Cleared first so that deleting a Run, through Cancel or the grabber's destructor, never
        // reports.
        m_done = nullptr;
        release();
    }

private:
    // Called again after each step: a remote file is one streamed fetch; otherwise the key is
    // fetched once, then one piece per call until all are written.
    void feed()
    {
        if (!m_source.url.isEmpty()) {
            // No more is read than ffmpeg takes, give or take a quarter megabyte.
            m_fetch->setSink([this](const QByteArray& chunk) {
                m_process->write(chunk);
                return m_process->bytesToWrite() < MaxQueued;
            });
            connect(m_process, &QProcess::bytesWritten, this, [this] {
                if (m_process->bytesToWrite() < MaxQueued / 4)
                    m_fetch->resume();
            });
            m_fetch->get({m_source.url, 0, -1}, MaxFileBytes,
                         [this](const QByteArray&, const QUrl&, const JobError& error) { fed(error); });
            return;
        }
        if (!m_source.keyUrl.isEmpty() && m_key.isEmpty()) {
            // At most 64 bytes are read, and anything but exactly 16 is refused.
            m_fetch->get({m_source.keyUrl, 0, -1}, 64, [this](const QByteArray& key, const QUrl&, const JobError& error) {
                if (error.isError() || key.size() != 16)
                    return finish({}, error.isError() ? error.describe() : u"the stream's key is no AES-128 key"_s);
                m_key = key;
                feed();
            });
            return;
        }
        if (m_piece >= m_source.pieces.size())
            return fed({});
        m_fetch->get(m_source.pieces.at(m_piece), MaxPieceBytes,
                     [this](const QByteArray& body, const QUrl&, const JobError& error) {
                         if (error.isError())
                             return fed(error);
                         // The key is the segment's: the last piece.
                         const bool encrypted = !m_key.isEmpty() && m_piece == m_source.pieces.size() - 1;
                         QString why;
                         const std::optional<QByteArray> plain =
                             encrypted ? SegmentCrypto::DecryptBytes(body, m_key, m_source.iv, &why) : body;
                         if (!plain)
                             return finish({}, why);
                         m_process->write(*plain);
                         ++m_piece;
                         feed();
                     });
    }

    // The media is all given (or cannot be): ffmpeg reads to its end.
    void fed(const JobError& error)
    {
        if (error.isError())
            m_fetchError = error.describe();
        // Closing the write channel gives ffmpeg the end of its input, so it can finish the frame.
        m_process->closeWriteChannel();
    }

    void exited(int code, QProcess::ExitStatus status)
    {
        // A clean exit with a whole JPEG wins even when the fetch failed; the fetch's error is
        // given only when there is no frame.
        const QSize size = JpegSize(m_out);
        if (status == QProcess::NormalExit && code == 0 && size.isValid())
            return finish(m_out, {});
        if (!m_fetchError.isEmpty())
            return finish({}, m_fetchError);
        // The last line of ffmpeg's messages, cut to 200 characters, or a general reason when it
        // said nothing.
        const QString said = QString::fromUtf8(m_errors).trimmed().section(u'\n', -1);
        finish({}, said.isEmpty() ? u"ffmpeg found no picture"_s : u"ffmpeg: "_s + said.left(200));
    }

    void finish(const QByteArray& jpeg, const QString& why)
    {
        // Taking the callback makes finish report at most once; a later timeout or overflow finds
        // it null.
        Done done = std::exchange(m_done, nullptr);
        release();
        if (done)
            done(jpeg, why);
    }

    // Lets go of the fetch and of ffmpeg, which is ended and left to reap
    // itself.
    void release()
    {
        m_limit.stop();
        m_fetch->abort();
        if (QProcess* process = std::exchange(m_process, nullptr)) {
            // Its signals no longer reach this Run, which may be deleted soon.
            process->disconnect(this);
            if (process->state() == QProcess::NotRunning) {
                process->deleteLater();
                return;
            }
            // A process still running is detached from the Run so it outlives it, and deletes
            // itself once the kill has ended it.
            process->setParent(nullptr);
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            process->kill();
        }
    }

    FrameSource m_source;
    Done m_done;
    StreamFetch* m_fetch;
    QProcess* m_process = nullptr;
    QTimer m_limit;
    QByteArray m_key;
    QByteArray m_out;
    QByteArray m_errors;
    QString m_fetchError;
    qsizetype m_piece = 0;
};

FrameGrabber::FrameGrabber(QNetworkAccessManager* network, QObject* parent) : QObject(parent), m_network(network) {}

FrameGrabber::~FrameGrabber()
{
    // The Runs' destructors report nothing, so no signal is emitted during destruction.
    qDeleteAll(m_running);
}

void FrameGrabber::Grab(const QString& key, const FrameSource& source)
{
    // An empty source, or a key already waiting or running, is ignored.
    if (busyWith(key) || source.isEmpty())
        return;
    m_waiting.append({key, source});
    // Past MaxWaiting the oldest waiting grab is dropped without any report.
    if (m_waiting.size() > MaxWaiting)
        m_waiting.removeFirst();
    next();
}

void FrameGrabber::Cancel(const QString& key)
{
    m_waiting.removeIf([&key](const auto& waiting) { return waiting.first == key; });
    // The Run's destructor clears its callback, so a cancelled grab emits neither signal.
    if (Run* run = m_running.take(key))
        run->deleteLater();
    next();
}

bool FrameGrabber::busyWith(const QString& key) const
{
    return m_running.contains(key) ||
           std::any_of(m_waiting.cbegin(), m_waiting.cend(), [&key](const auto& waiting) { return waiting.first == key; });
}

void FrameGrabber::next()
{
    while (m_running.size() < MaxRunning && !m_waiting.isEmpty()) {
        const auto [key, source] = m_waiting.takeFirst();
        // The callback carries the key, so ended can find the Run in m_running.
        m_running.insert(key, new Run(m_network, m_speedLimit, m_ffmpeg, source, m_limitMs,
                                      [this, key](const QByteArray& jpeg, const QString& why) { ended(key, jpeg, why); },
                                      this));
    }
}

void FrameGrabber::ended(const QString& key, const QByteArray& jpeg, const QString& why)
{
    // ended is called from inside the Run's finish, whose code is still on the stack, so the Run
    // is deleted later rather than now.
    if (Run* run = m_running.take(key))
        run->deleteLater();
    if (jpeg.isEmpty())
        Q_EMIT Missed(key, why);
    else
        Q_EMIT Grabbed(key, jpeg);
    next();
}

QSize FrameGrabber::JpegSize(const QByteArray& jpeg)
{
    const auto byte = [&jpeg](qsizetype at) { return quint8(jpeg.at(at)); };
    // Only bytes that start with the SOI marker (FF D8) and end with EOI (FF D9) are taken as a
    // JPEG.
    if (jpeg.size() < 4 || byte(0) != 0xff || byte(1) != 0xd8 || byte(jpeg.size() - 2) != 0xff ||
        byte(jpeg.size() - 1) != 0xd9)
        return {};
    // The segments after the start marker, up to a frame header (SOF0..SOF15
    // but for DHT, JPG and DAC).
    qsizetype at = 2;
    // Nine bytes are needed from at: marker, length, precision, height and width; for example SOI,
    // then an APP0 segment at 2 with length 16, puts the next marker at 20.
    while (at + 9 < jpeg.size()) {
        if (byte(at) != 0xff)
            return {};
        const quint8 marker = byte(at + 1);
        const int length = (byte(at + 2) << 8) | byte(at + 3);
        // C4 (DHT), C8 (JPG) and CC (DAC) share the range but carry no picture size.
        if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
            const int height = (byte(at + 5) << 8) | byte(at + 6);
            const int width = (byte(at + 7) << 8) | byte(at + 8);
            return width > 0 && height > 0 ? QSize(width, height) : QSize();
        }
        // A length below 2 would not move past the marker, so the walk stops.
        if (length < 2)
            return {};
        at += 2 + length;
    }
    return {};
}
