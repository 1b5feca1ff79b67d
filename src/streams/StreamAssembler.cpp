#include "StreamAssembler.h"

#include "PipeFeed.h"
#include "WebVtt.h"

#include "convert/EncoderCheck.h"
#include "transfer/DownloaderIII.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kJoinBytesPerStep = 16 * 1024 * 1024;
// Subtitle tracks are read whole; a film's run to a few hundred kilobytes.
constexpr qint64 kMostSubtitleBytes = 64 * 1024 * 1024;
// The start of the first video segment holds a packet of every stream.
constexpr qint64 kPtsScanBytes = 1024 * 1024;

// A stream's words, kept to what a tag may hold.
QString printable(const QString& text)
{
    QString out;
    for (const QChar c : text.left(100))
        if (c.isPrint())
            out += c;
    return out;
}

QString fileWord(const QString& text)
{
    QString out;
    for (const QChar c : text.left(32))
        if (c.isLetterOrNumber() || c == u'-' || c == u'_')
            out += c;
    return out;
}

} // namespace

StreamAssembler::StreamAssembler(QObject* parent) : QObject(parent) {}

StreamAssembler::~StreamAssembler()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
        QFile::remove(m_output); // what it wrote is no file of the user's
    }
}

QString StreamAssembler::LanguageTag(const QString& language)
{
    const QString primary = language.section(u'-', 0, 0).section(u'_', 0, 0).trimmed().toLower();
    if (primary.size() == 3 && std::all_of(primary.begin(), primary.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
        return primary == u"und"_s ? QString() : primary;
    if (primary.size() != 2)
        return {};
    const QLocale::Language known = QLocale::codeToLanguage(primary, QLocale::ISO639Part1);
    return known == QLocale::AnyLanguage ? QString() : QLocale::languageToCode(known, QLocale::ISO639Part2T);
}

void StreamAssembler::reset(const QList<Input>& inputs, const QString& workFolder, const QString& target)
{
    endFeeds();
    m_inputs = inputs;
    m_webVtt.clear();
    m_note.clear();
    m_subtitleError.clear();
    m_videoStart.reset();
    m_work = workFolder;
    m_target = target;
    m_output = DownloaderIII::PartFileOf(target);
    m_joined.clear();
    m_join.reset();
    m_running = true;
    m_stopping = false;
    m_inputEnded = true;
    m_streamFailed = false;
}

QString StreamAssembler::MatroskaNameOf(const QString& target)
{
    const QFileInfo info(target);
    QString name = info.path() + u'/' + info.completeBaseName() + u".mkv"_s;
    for (int n = 1; QFileInfo::exists(name) && n < 1000; ++n)
        name = info.path() + u'/' + info.completeBaseName() + u"(%1).mkv"_s.arg(n);
    return name;
}

void StreamAssembler::Assemble(const QList<Input>& inputs, const QString& workFolder, const QString& target)
{
    reset(inputs, workFolder, target);
    joinFiles();
}

void StreamAssembler::joinFiles()
{
    m_joined.clear();
    m_webVtt.clear();
    m_join.reset();
    QTimer::singleShot(0, this, &StreamAssembler::joinNext);
}

bool StreamAssembler::BeginStreaming(const QList<Input>& inputs, const QString& workFolder, const QString& target)
{
    if (std::any_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.type == Input::Type::Subtitles; }))
        return false;
    const QString ffmpeg = m_ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_ffmpeg;
    if (ffmpeg.isEmpty())
        return false; // said when the files are joined
    reset(inputs, workFolder, target);
    QStringList sources;
    for (Input& input : m_inputs) {
        input.files.clear();
        auto feed = std::make_unique<PipeFeed>();
        QString why; // the join from the files says what is wrong, if anything
        if (!feed->open(&why)) {
            endFeeds();
            m_running = false;
            return false;
        }
        connect(feed.get(), &PipeFeed::Failed, this, [this] {
            // A segment file could not be read: the join from files says which.
            if (m_process && m_process->state() != QProcess::NotRunning)
                m_process->kill();
        });
        sources << u"pipe:%1"_s.arg(feed->readEnd());
        m_feeds.push_back(std::move(feed));
    }
    m_inputEnded = false;
    m_joined = sources;
    merge(false, false);
    // The child has its copies of the read ends now.
    for (const auto& feed : m_feeds)
        feed->closeReadEnd();
    return true;
}

void StreamAssembler::Feed(int input, const QStringList& files)
{
    if (!m_running || m_inputEnded || input < 0 || input >= m_inputs.size() || files.isEmpty())
        return;
    QStringList paths;
    for (const QString& name : files)
        paths << m_work + u'/' + name;
    m_inputs[input].files << paths;
    if (size_t(input) < m_feeds.size())
        m_feeds[size_t(input)]->append(paths);
}

void StreamAssembler::EndStreaming()
{
    if (!m_running || m_inputEnded)
        return;
    m_inputEnded = true;
    if (m_streamFailed) {
        endFeeds();
        joinFiles();
        return;
    }
    for (const auto& feed : m_feeds)
        feed->end();
}

void StreamAssembler::endFeeds()
{
    for (const auto& feed : m_feeds)
        feed->close();
    m_feeds.clear();
}

void StreamAssembler::fail(const JobError& error)
{
    m_running = false;
    m_join.reset();
    endFeeds();
    Q_EMIT Failed(error);
}

void StreamAssembler::joinNext()
{
    if (!m_running || m_stopping)
        return;
    if (!m_join) {
        const int t = int(m_joined.size());
        if (t >= m_inputs.size()) {
            merge(false, true);
            return;
        }
        if (t == 0 && !m_inputs.first().files.isEmpty()) {
            // Subtitles mapped onto the MPEG-TS clock are placed against the video's start.
            QFile first(m_inputs.first().files.first());
            if (first.open(QIODevice::ReadOnly))
                m_videoStart = WebVtt::FirstPts(first.read(kPtsScanBytes));
        }
        if (m_inputs.at(t).type == Input::Type::Subtitles) {
            if (joinSubtitles(t))
                QTimer::singleShot(0, this, &StreamAssembler::joinNext);
            return;
        }
        m_join = std::make_unique<Join>();
        m_join->files = m_inputs.at(t).files;
        m_join->out.setFileName(m_work + (t == 0 ? u"/video.join"_s : t == 1 ? u"/audio.join"_s : u"/t%1.join"_s.arg(t)));
        if (!m_join->out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(JobError::make(ErrorKind::WriteFailed,
                                       u"cannot write %1: %2"_s.arg(m_join->out.fileName(), m_join->out.errorString())));
    }
    qint64 copied = 0;
    QByteArray buffer;
    while (m_join->next < m_join->files.size() && copied < kJoinBytesPerStep) {
        QFile in(m_join->files.at(m_join->next++));
        if (!in.open(QIODevice::ReadOnly))
            return fail(JobError::make(ErrorKind::FileGone, u"a segment file is gone: %1"_s.arg(in.fileName())));
        while (!in.atEnd()) {
            buffer = in.read(1 << 20);
            if (m_join->out.write(buffer) != buffer.size()) {
                const bool full = m_join->out.error() == QFileDevice::ResourceError;
                return fail(JobError::make(full ? ErrorKind::DiskFull : ErrorKind::WriteFailed,
                                           u"cannot write %1: %2"_s.arg(m_join->out.fileName(), m_join->out.errorString())));
            }
            copied += buffer.size();
        }
    }
    if (m_join->next < m_join->files.size()) {
        QTimer::singleShot(0, this, &StreamAssembler::joinNext);
        return;
    }
    m_join->out.close();
    m_joined << m_join->out.fileName();
    m_webVtt << false;
    m_join.reset();
    QTimer::singleShot(0, this, &StreamAssembler::joinNext);
}

bool StreamAssembler::joinSubtitles(int index)
{
    const QStringList& files = m_inputs.at(index).files;
    QList<QByteArray> segments;
    qint64 total = 0;
    for (const QString& name : files) {
        QFile in(name);
        if (!in.open(QIODevice::ReadOnly)) {
            fail(JobError::make(ErrorKind::FileGone, u"a segment file is gone: %1"_s.arg(name)));
            return false;
        }
        total += in.size();
        if (total > kMostSubtitleBytes) {
            fail(JobError::make(ErrorKind::BadStream, u"a subtitle track is larger than %1 MB"_s.arg(kMostSubtitleBytes >> 20)));
            return false;
        }
        segments << in.readAll();
    }
    const bool text = !segments.isEmpty() && WebVtt::LooksLikeWebVtt(segments.first());
    // WebVTT text is joined cue by cue; WebVTT in MP4 fragments joins as bytes.
    QSaveFile out(m_work + (text ? u"/t%1.vtt"_s : u"/t%1.join"_s).arg(index));
    bool written = out.open(QIODevice::WriteOnly);
    if (text) {
        written = written && out.write(WebVtt::Join(segments, m_videoStart)) >= 0;
    } else {
        for (const QByteArray& segment : std::as_const(segments))
            written = written && out.write(segment) == segment.size();
    }
    if (!written || !out.commit()) {
        fail(JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(out.fileName(), out.errorString())));
        return false;
    }
    m_joined << out.fileName();
    m_webVtt << text;
    return true;
}

void StreamAssembler::merge(bool matroska, bool subtitles)
{
    m_matroska = matroska;
    m_withSubtitles = subtitles;
    const QString ffmpeg = m_ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_ffmpeg;
    if (ffmpeg.isEmpty())
        return fail(JobError::make(ErrorKind::ConverterMissing,
                                   u"ffmpeg is needed to join the stream: install the ffmpeg package"_s));
    QStringList args{u"-hide_banner"_s, u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    QStringList maps, tags;
    int audios = 0, texts = 0;
    for (int i = 0; i < m_joined.size(); ++i) {
        const Input& input = m_inputs.at(i);
        if (input.type == Input::Type::Subtitles && !subtitles)
            continue;
        args << u"-i"_s << m_joined.at(i);
        const int at = int(maps.size() / 2);
        if (input.type == Input::Type::Video)
            continue; // mapped below, once it is known whether audio comes separately
        const bool audio = input.type == Input::Type::Audio;
        const QString stream = (audio ? u"s:a:%1"_s : u"s:s:%1"_s).arg(audio ? audios : texts);
        maps << u"-map"_s << u"%1:%2"_s.arg(at + 1).arg(audio ? u"a"_s : u"0"_s);
        // Each track says its language and name, as the stream did; MP4
        // keeps a track's name as its handler's.
        if (const QString language = LanguageTag(input.language); !language.isEmpty())
            tags << u"-metadata:"_s + stream << u"language="_s + language;
        if (const QString name = printable(input.name); !name.isEmpty())
            tags << u"-metadata:"_s + stream << u"title="_s + name << u"-metadata:"_s + stream
                 << u"handler_name="_s + name;
        tags << u"-disposition:"_s + stream.mid(2) << (input.isDefault ? u"default"_s : u"0"_s);
        (audio ? audios : texts) += 1;
    }
    // Audio that comes in its own track replaces what the video's may hold.
    args << u"-map"_s << (audios > 0 ? u"0:v"_s : u"0"_s) << maps << tags << u"-c"_s << u"copy"_s;
    if (texts > 0)
        args << u"-c:s"_s << (matroska ? u"webvtt"_s : u"mov_text"_s);
    args << u"-f"_s << (matroska ? u"matroska"_s : u"mp4"_s) << m_output;
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    if (!m_feeds.empty()) {
        std::vector<int> keep;
        for (const auto& feed : m_feeds)
            keep.push_back(feed->readEnd());
        m_process->setChildProcessModifier([keep] {
            for (const int fd : keep)
                PipeFeed::KeepInChild(fd);
            ::nice(10);
        });
    }
    connect(m_process, &QProcess::finished, this, &StreamAssembler::onMerged);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            fail(JobError::make(ErrorKind::ConverterMissing, u"ffmpeg could not be started"_s));
    });
    m_process->start(ffmpeg, args);
}

void StreamAssembler::onMerged(int exitCode, QProcess::ExitStatus status)
{
    if (m_stopping) {
        endFeeds();
        QFile::remove(m_output);
        m_running = false;
        Q_EMIT Stopped();
        return;
    }
    if (!m_running) {
        QFile::remove(m_output); // aborted
        return;
    }
    const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    if (!m_feeds.empty()) {
        endFeeds();
        if (status != QProcess::NormalExit || exitCode != 0 || !m_inputEnded) {
            // The join from the files, once they are all there, tries again
            // and says what is wrong.
            QFile::remove(m_output);
            m_streamFailed = true;
            if (m_inputEnded)
                joinFiles();
            return;
        }
    }
    if (status != QProcess::NormalExit || exitCode != 0) {
        QFile::remove(m_output);
        const QString last = errors.section(u'\n', -1);
        if (!m_matroska)
            return merge(true, m_withSubtitles); // codecs MP4 cannot hold go into Matroska
        const bool hadSubtitles = std::any_of(m_inputs.begin(), m_inputs.end(),
                                              [](const Input& i) { return i.type == Input::Type::Subtitles; });
        if (m_withSubtitles && hadSubtitles) {
            // The video is worth more than its subtitles: saved without them, and said.
            m_subtitleError = last;
            return merge(false, false);
        }
        return fail(JobError::make(ErrorKind::ConverterFailed,
                                   u"ffmpeg could not join the stream%1"_s.arg(last.isEmpty() ? QString() : u": "_s + last)));
    }
    const QString final = m_matroska ? MatroskaNameOf(m_target) : m_target;
    // The finished file takes its name in one step.
    if (std::rename(QFile::encodeName(m_output).constData(), QFile::encodeName(final).constData()) != 0) {
        QFile::remove(m_output);
        return fail(JobError::make(ErrorKind::WriteFailed, u"cannot name the file %1"_s.arg(final)));
    }
    const bool anySubtitles = std::any_of(m_inputs.begin(), m_inputs.end(),
                                          [](const Input& i) { return i.type == Input::Type::Subtitles; });
    if (!m_withSubtitles && anySubtitles)
        m_note = u"The subtitles could not be put into the file%1"_s.arg(
            m_subtitleError.isEmpty() ? QString() : u": "_s + m_subtitleError);
    if (m_beside)
        saveBeside(final);
    m_running = false;
    Q_EMIT Done(final, m_matroska);
}

void StreamAssembler::saveBeside(const QString& final)
{
    const QFileInfo video(final);
    QStringList saved, failed;
    for (int i = 0; i < m_joined.size(); ++i) {
        const Input& input = m_inputs.at(i);
        if (input.type != Input::Type::Subtitles)
            continue;
        if (!m_webVtt.value(i)) {
            failed << printable(input.name.isEmpty() ? input.language : input.name);
            continue;
        }
        QString word = fileWord(input.language);
        if (word.isEmpty())
            word = fileWord(input.name);
        if (word.isEmpty())
            word = u"subtitles"_s;
        const QString stem = video.path() + u'/' + video.completeBaseName() + u'.' + word;
        QString path = stem + u".vtt"_s;
        for (int n = 2; QFileInfo::exists(path) && n < 1000; ++n)
            path = stem + u"-%1.vtt"_s.arg(n);
        QFile in(m_joined.at(i));
        QSaveFile out(path);
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.readAll()) >= 0 &&
            out.commit())
            saved << QFileInfo(path).fileName();
        else
            failed << QFileInfo(path).fileName();
    }
    QStringList lines;
    if (!m_note.isEmpty())
        lines << m_note;
    if (!saved.isEmpty())
        lines << u"Subtitles saved beside the video: %1"_s.arg(saved.join(u", "_s));
    if (!failed.isEmpty())
        lines << u"Subtitles not saved beside the video: %1"_s.arg(failed.join(u", "_s));
    m_note = lines.join(u'\n');
}

void StreamAssembler::Abort()
{
    if (!m_running)
        return;
    m_running = false;
    m_join.reset();
    endFeeds();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill(); // onMerged removes the .part
}

void StreamAssembler::Stop()
{
    if (!m_running)
        return;
    m_stopping = true;
    if (m_join) {
        m_join->out.close();
        m_join.reset();
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill(); // onMerged removes the .part and says Stopped
        return;
    }
    m_running = false;
    QTimer::singleShot(0, this, &StreamAssembler::Stopped);
}
