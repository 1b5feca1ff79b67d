/*
 * Joins several input lists, one per Period, into one file. Each list is assembled in turn by the
 * StreamAssembler into periodN.mp4 in the work folder, then probed with ffprobe for its stream
 * shape; the chain runs next, Assemble, onPart, probe, onProbed and back to next. Once every part
 * is made, join copies them through the concat demuxer if all shapes are equal, else re-encodes to
 * the longest part's size, and a failed copy falls back to re-encoding. Output goes to a .part
 * file that is renamed on success; m_running and m_stopping gate every handler.
 */
#include "PeriodJoiner.h"

#include "convert/EncoderCheck.h"
#include "transfer/DownloaderIII.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

// The assembler's Done drives the next step, its failure becomes this run's, and its Stopped ends
// the run and is passed on.
PeriodJoiner::PeriodJoiner(QObject* parent) : QObject(parent), m_assembler(new StreamAssembler(this))
{
    connect(m_assembler, &StreamAssembler::Done, this, &PeriodJoiner::onPart);
    connect(m_assembler, &StreamAssembler::Failed, this, &PeriodJoiner::fail);
    connect(m_assembler, &StreamAssembler::Stopped, this, [this] {
        m_running = false;
        Q_EMIT Stopped();
    });
}

// Disconnects first, so the killed process's finished signal reaches no handler of an object being
// destroyed; waits at most two seconds, then removes the partial output.
PeriodJoiner::~PeriodJoiner()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
        QFile::remove(m_output);
    }
}

// Empty means EncoderCheck::FindFfmpeg finds the program when it is needed.
void PeriodJoiner::setFfmpeg(const QString& program)
{
    m_ffmpeg = program;
    m_assembler->setFfmpeg(program);
}

void PeriodJoiner::Join(const QList<QList<StreamAssembler::Input>>& parts, const QString& workFolder,
                        const QString& target)
{
    m_parts = parts;
    m_made.clear();
    m_work = workFolder;
    m_target = target;
    m_output = DownloaderIII::PartFileOf(target);
    m_note.clear();
    m_partNotes.clear();
    m_running = true;
    m_stopping = false;
    // Deferred, so no signal comes before Join returns.
    QTimer::singleShot(0, this, &PeriodJoiner::next);
}

// Only the first failure of a run is reported, after the .part is removed.
void PeriodJoiner::fail(const JobError& error)
{
    if (!m_running)
        return;
    m_running = false;
    QFile::remove(m_output);
    Q_EMIT Failed(error);
}

void PeriodJoiner::next()
{
    if (!m_running || m_stopping)
        return;
    // The count of made parts is the index of the next part, whose file is numbered from 1.
    // Copying is chosen only when every shape is non-empty and equal to the first.
    const int at = int(m_made.size());
    if (at >= m_parts.size())
        return join(std::all_of(m_made.begin(), m_made.end(),
                                [this](const Made& m) { return !m.shape.isEmpty() && m.shape == m_made.first().shape; }));
    m_assembler->Assemble(m_parts.at(at), m_work, m_work + u"/period%1.mp4"_s.arg(at + 1));
}

void PeriodJoiner::onPart(const QString& file, bool matroska)
{
    if (!m_running || m_stopping)
        return;
    // Kept for the final note of a copied join.
    if (!m_assembler->note().isEmpty())
        m_partNotes << m_assembler->note();
    Made made;
    made.file = file;
    made.matroska = matroska;
    m_made << made;
    probe();
}

QProcess* PeriodJoiner::run(const QString& program, const QStringList& args)
{
    // One process at a time: the previous one is deleted first. A program that cannot start fails
    // the run; every other outcome arrives through finished.
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(JobError::make(ErrorKind::ConverterMissing, u"%1 could not be started"_s.arg(program)));
    });
    m_process->start(program, args);
    return m_process;
}

void PeriodJoiner::probe()
{
    const QString ffmpeg = m_ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_ffmpeg;
    // ffprobe is looked for in ffmpeg's folder.
    const QString ffprobe = QFileInfo(ffmpeg).path() + u"/ffprobe"_s;
    if (!QFileInfo(ffprobe).isExecutable())
        return fail(JobError::make(ErrorKind::ConverterMissing,
                                   u"ffprobe is needed to join the parts of the stream: install the ffmpeg package"_s));
    QProcess* p = run(ffprobe, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                u"stream=codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,channels:"
                                u"format=duration"_s,
                                u"-of"_s, u"json"_s, m_made.last().file});
    connect(p, &QProcess::finished, this, &PeriodJoiner::onProbed);
}

QString PeriodJoiner::ShapeOf(const QByteArray& json, bool* hasAudio, double* duration, int* width, int* height)
{
    // Each stream gives one slash-joined entry, and the entries are joined by spaces: H.264 High
    // 1280x720 yuv420p video gives "video/h264/High/1280x720/yuv420p". Unreadable JSON gives an
    // empty shape.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    QStringList shape;
    *hasAudio = false;
    for (const QJsonValue& v : root.value(u"streams"_s).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(u"codec_type"_s).toString();
        QStringList of{type, s.value(u"codec_name"_s).toString(), s.value(u"profile"_s).toString()};
        if (type == u"video"_s) {
            // The size comes from the first video stream, while *width is still zero.
            if (*width == 0) {
                *width = s.value(u"width"_s).toInt();
                *height = s.value(u"height"_s).toInt();
            }
            of << u"%1x%2"_s.arg(s.value(u"width"_s).toInt()).arg(s.value(u"height"_s).toInt())
               << s.value(u"pix_fmt"_s).toString();
        } else if (type == u"audio"_s) {
            *hasAudio = true;
            of << s.value(u"sample_rate"_s).toString() << QString::number(s.value(u"channels"_s).toInt());
        }
        shape << of.join(u'/');
    }
    *duration = root.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble();
    return shape.join(u' ');
}

void PeriodJoiner::onProbed(int exitCode, QProcess::ExitStatus status)
{
    if (m_stopping && m_running) {
        m_running = false;
        Q_EMIT Stopped();
        return;
    }
    if (!m_running)
        return;
    Made& made = m_made.last();
    if (status == QProcess::NormalExit && exitCode == 0)
        made.shape = ShapeOf(m_process->readAllStandardOutput(), &made.hasAudio, &made.duration, &made.width, &made.height);
    // A failed probe, or a file with no streams, leaves the shape empty.
    if (made.shape.isEmpty())
        return fail(JobError::make(ErrorKind::ConverterFailed,
                                   u"part %1 of the stream cannot be read after it was made"_s.arg(m_made.size())));
    QTimer::singleShot(0, this, &PeriodJoiner::next);
}

const PeriodJoiner::Made& PeriodJoiner::longestPart() const
{
    // The first of equal durations wins; m_made must not be empty.
    return *std::max_element(m_made.begin(), m_made.end(),
                             [](const Made& a, const Made& b) { return a.duration < b.duration; });
}

QString PeriodJoiner::ConcatLine(const QString& path)
{
    // In ffconcat quoting a ' ends the quote: it is written as '\''.
    QString quoted = path;
    // For it's.mp4 the line is file 'it'\''s.mp4'.
    quoted.replace(u"'"_s, u"'\\''"_s);
    return u"file '"_s + quoted + u"'\n"_s;
}

void PeriodJoiner::join(bool copy)
{
    m_copy = copy;
    const QString ffmpeg = m_ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_ffmpeg;
    const bool matroska = std::any_of(m_made.begin(), m_made.end(), [](const Made& m) { return m.matroska; });
    QStringList args{u"-hide_banner"_s, u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    if (copy) {
        // QSaveFile replaces periods.ffconcat only on commit.
        QSaveFile list(m_work + u"/periods.ffconcat"_s);
        QByteArray text = "ffconcat version 1.0\n";
        for (const Made& m : std::as_const(m_made))
            text += ConcatLine(m.file).toUtf8();
        if (!list.open(QIODevice::WriteOnly) || list.write(text) != text.size() || !list.commit())
            return fail(JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(list.fileName(), list.errorString())));
        // -safe 0 admits absolute paths, and -map 0 keeps every stream, subtitles included.
        args << u"-f"_s << u"concat"_s << u"-safe"_s << u"0"_s << u"-i"_s << list.fileName() << u"-map"_s << u"0"_s
             << u"-c"_s << u"copy"_s << u"-f"_s << (matroska ? u"matroska"_s : u"mp4"_s) << m_output;
    } else {
        // The size of the longest part, the programme rather than an advert.
        const Made& longest = longestPart();
        // Rounded down to even and at least 2: 1281x721 gives 1280x720, and no known size gives
        // 2x2.
        const int width = qMax(2, longest.width) & ~1;
        const int height = qMax(2, longest.height) & ~1;
        const bool sound = std::any_of(m_made.begin(), m_made.end(), [](const Made& m) { return m.hasAudio; });
        QStringList filters;
        QString pads;
        for (int i = 0; i < m_made.size(); ++i) {
            const Made& m = m_made.at(i);
            args << u"-i"_s << m.file;
            // Each part is fitted with its aspect kept, centred on padding, and given square
            // pixels and yuv420p, so concat gets equal frames.
            filters << u"[%1:v:0]scale=%2:%3:force_original_aspect_ratio=decrease,pad=%2:%3:(ow-iw)/2:(oh-ih)/2,"
                       u"setsar=1,format=yuv420p[v%1]"_s.arg(i).arg(width).arg(height);
            pads += u"[v%1]"_s.arg(i);
            if (!sound)
                continue;
            // When any part has sound, every part must supply audio: its own resampled to 48 kHz
            // stereo, or silence trimmed to its duration.
            filters << (m.hasAudio ? u"[%1:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo[a%1]"_s.arg(i)
                                   : u"anullsrc=r=48000:cl=stereo,atrim=duration=%2[a%1]"_s.arg(i).arg(m.duration, 0, 'f', 3));
            pads += u"[a%1]"_s.arg(i);
        }
        // For two parts with sound this gives [v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a].
        filters << pads + u"concat=n=%1:v=1:a=%2[v]"_s.arg(m_made.size()).arg(sound ? 1 : 0) + (sound ? u"[a]"_s : QString());
        // Only the joined picture and sound are mapped, so subtitles are dropped.
        args << u"-filter_complex"_s << filters.join(u';') << u"-map"_s << u"[v]"_s;
        if (sound)
            args << u"-map"_s << u"[a]"_s << u"-c:a"_s << u"aac"_s << u"-b:a"_s << u"160k"_s;
        args << u"-c:v"_s << u"libx264"_s << u"-preset"_s << u"veryfast"_s << u"-crf"_s << u"20"_s << u"-f"_s << u"mp4"_s
             << m_output;
    }
    QProcess* p = run(ffmpeg, args);
    // Standard error is kept for the failure message.
    p->setStandardOutputFile(QProcess::nullDevice());
    connect(p, &QProcess::finished, this, &PeriodJoiner::onJoined);
}

void PeriodJoiner::onJoined(int exitCode, QProcess::ExitStatus status)
{
    if (m_stopping) {
        QFile::remove(m_output);
        m_running = false;
        Q_EMIT Stopped();
        return;
    }
    // After Abort the partial output is removed and nothing is emitted.
    if (!m_running) {
        QFile::remove(m_output);
        return;
    }
    const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    if (status != QProcess::NormalExit || exitCode != 0) {
        QFile::remove(m_output);
        // join(false) clears m_copy, so a failed re-encode ends the run instead of retrying.
        if (m_copy)
            return join(false); // what the streams did not show, ffmpeg did: the parts differ
        const QString last = errors.section(u'\n', -1);
        return fail(JobError::make(ErrorKind::ConverterFailed,
                                   u"ffmpeg could not join the parts of the stream%1"_s.arg(last.isEmpty() ? QString()
                                                                                                      : u": "_s + last)));
    }
    // Re-encoding always writes MP4.
    const bool matroska = m_copy && std::any_of(m_made.begin(), m_made.end(), [](const Made& m) { return m.matroska; });
    const QString final = matroska ? StreamAssembler::MatroskaNameOf(m_target) : m_target;
    if (std::rename(QFile::encodeName(m_output).constData(), QFile::encodeName(final).constData()) != 0) {
        QFile::remove(m_output);
        return fail(JobError::make(ErrorKind::WriteFailed, u"cannot name the file %1"_s.arg(final)));
    }
    QStringList lines;
    if (m_copy) {
        lines << u"Joined from %1 parts (Periods) of the stream without re-encoding."_s.arg(m_made.size());
        lines << m_partNotes;
    } else {
        // Each distinct size is listed once, in part order, e.g. "1920x1080, 1280x720".
        QStringList sizes;
        for (const Made& m : std::as_const(m_made)) {
            const QString size = u"%1x%2"_s.arg(m.width).arg(m.height);
            if (!sizes.contains(size))
                sizes << size;
        }
        lines << u"The %1 parts (Periods) of the stream differ (%2): joined by re-encoding at %3x%4."_s.arg(m_made.size())
                     .arg(sizes.join(u", "_s))
                     .arg(longestPart().width)
                     .arg(longestPart().height);
        const bool subtitles = std::any_of(m_parts.begin(), m_parts.end(), [](const QList<StreamAssembler::Input>& part) {
            return std::any_of(part.begin(), part.end(),
                               [](const StreamAssembler::Input& i) { return i.type == StreamAssembler::Input::Type::Subtitles; });
        });
        if (subtitles)
            lines << u"The subtitles could not be kept: re-encoded parts are joined as picture and sound."_s;
    }
    m_note = lines.join(u'\n');
    m_running = false;
    Q_EMIT Done(final, matroska);
}

void PeriodJoiner::Abort()
{
    if (!m_running)
        return;
    // Set first, so fail, onProbed and onJoined do nothing later; Abort emits no signal.
    m_running = false;
    m_assembler->Abort();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill(); // onJoined removes the .part
}

void PeriodJoiner::Stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    if (m_assembler->isRunning()) {
        m_assembler->Stop(); // its Stopped is ours
        return;
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill(); // onProbed or onJoined says Stopped
        return;
    }
    // Between steps, as while next is queued, nothing needs killing; m_running turns false so next
    // returns, and Stopped comes from the event loop.
    m_running = false;
    QTimer::singleShot(0, this, &PeriodJoiner::Stopped);
}
