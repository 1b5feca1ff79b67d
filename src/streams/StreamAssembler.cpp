#include "StreamAssembler.h"

#include "convert/EncoderCheck.h"
#include "transfer/DownloaderIII.h"

#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kJoinBytesPerStep = 16 * 1024 * 1024;

} // namespace

StreamAssembler::StreamAssembler(QObject* parent) : QObject(parent) {}

StreamAssembler::~StreamAssembler()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void StreamAssembler::Assemble(const QList<QStringList>& tracks, const QString& workFolder, const QString& target)
{
    m_tracks = tracks;
    m_work = workFolder;
    m_target = target;
    m_output = DownloaderIII::PartFileOf(target);
    m_joined.clear();
    m_join.reset();
    m_running = true;
    m_stopping = false;
    QTimer::singleShot(0, this, &StreamAssembler::joinNext);
}

void StreamAssembler::fail(const JobError& error)
{
    m_running = false;
    m_join.reset();
    Q_EMIT Failed(error);
}

void StreamAssembler::joinNext()
{
    if (!m_running || m_stopping)
        return;
    if (!m_join) {
        const int t = int(m_joined.size());
        if (t >= m_tracks.size()) {
            merge(false);
            return;
        }
        m_join = std::make_unique<Join>();
        m_join->files = m_tracks.at(t);
        m_join->out.setFileName(m_work + (t == 0 ? u"/video.join"_s : u"/audio.join"_s));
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
    m_join.reset();
    QTimer::singleShot(0, this, &StreamAssembler::joinNext);
}

void StreamAssembler::setAudioTags(const QString& language, const QString& name)
{
    // A stream's words, kept to what a tag may hold.
    m_audioLanguage.clear();
    for (const QChar c : language.left(16))
        if (c.isLetter() || c == u'-')
            m_audioLanguage += c;
    m_audioName.clear();
    for (const QChar c : name.left(100))
        if (c.isPrint())
            m_audioName += c;
}

void StreamAssembler::merge(bool matroska)
{
    m_matroska = matroska;
    const QString ffmpeg = m_ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_ffmpeg;
    if (ffmpeg.isEmpty())
        return fail(JobError::make(ErrorKind::ConverterMissing,
                                   u"ffmpeg is needed to join the stream: install the ffmpeg package"_s));
    QStringList args{u"-hide_banner"_s, u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    for (const QString& input : std::as_const(m_joined))
        args << u"-i"_s << input;
    if (m_joined.size() == 2) {
        args << u"-map"_s << u"0:v"_s << u"-map"_s << u"1:a"_s;
        // The separate audio says its language and name, as the stream did.
        if (!m_audioLanguage.isEmpty())
            args << u"-metadata:s:a:0"_s << u"language="_s + m_audioLanguage;
        // MP4 keeps a track's name as its handler's.
        if (!m_audioName.isEmpty())
            args << u"-metadata:s:a:0"_s << u"title="_s + m_audioName << u"-metadata:s:a:0"_s
                 << u"handler_name="_s + m_audioName;
    } else {
        args << u"-map"_s << u"0"_s;
    }
    args << u"-c"_s << u"copy"_s << u"-f"_s << (matroska ? u"matroska"_s : u"mp4"_s) << m_output;
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setStandardOutputFile(QProcess::nullDevice());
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
        QFile::remove(m_output);
        m_running = false;
        Q_EMIT Stopped();
        return;
    }
    if (!m_running)
        return;
    const QString errors = QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    if (status != QProcess::NormalExit || exitCode != 0) {
        QFile::remove(m_output);
        if (!m_matroska)
            return merge(true); // codecs MP4 cannot hold go into Matroska
        const QString last = errors.section(u'\n', -1);
        return fail(JobError::make(ErrorKind::ConverterFailed,
                                   u"ffmpeg could not join the stream%1"_s.arg(last.isEmpty() ? QString() : u": "_s + last)));
    }
    QString final = m_target;
    if (m_matroska) {
        const QFileInfo target(m_target);
        final = target.path() + u'/' + target.completeBaseName() + u".mkv"_s;
        for (int n = 1; QFileInfo::exists(final) && n < 1000; ++n)
            final = target.path() + u'/' + target.completeBaseName() + u"(%1).mkv"_s.arg(n);
    }
    // The finished file takes its name in one step.
    if (std::rename(QFile::encodeName(m_output).constData(), QFile::encodeName(final).constData()) != 0) {
        QFile::remove(m_output);
        return fail(JobError::make(ErrorKind::WriteFailed, u"cannot name the file %1"_s.arg(final)));
    }
    m_running = false;
    Q_EMIT Done(final, m_matroska);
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
