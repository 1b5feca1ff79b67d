/*
 * Finds every runnable yt-dlp this user has and picks the newest by the release date in its
 * version. Candidates lists the files to ask; Look starts one --version process for each copy
 * whose version is not already remembered. Each answer, failure or remembered version calls
 * answered, which counts m_waiting down and, at zero, chooses m_best and emits Found. Versions are
 * remembered for the whole process by real path, modification time and size, so a replaced file is
 * asked again.
 */
#include "YtdlpFinder.h"

#include <QDir>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Only a regular file with execute permission counts, so a folder or a link that points at nothing
// is skipped.
bool runnable(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

// What a program file said its version was, by its real path, time and size:
// the same file is not asked twice in one run (every window of the tests
// makes a core of its own).
QString& rememberedVersion(const QString& program)
{
    // The key joins the canonical path, the modification time in milliseconds and the size with
    // '|'. operator[] inserts an empty string for a new key, and empty means not known, so a copy
    // that failed to answer is asked again next time.
    static QHash<QString, QString> said;
    const QFileInfo file(QFileInfo(program).canonicalFilePath());
    return said[file.filePath() + u'|' + QString::number(file.lastModified().toMSecsSinceEpoch()) + u'|' +
                QString::number(file.size())];
}

} // namespace

YtdlpFinder::YtdlpFinder(QObject* parent) : QObject(parent) {}

YtdlpFinder::~YtdlpFinder()
{
    // A copy still asked is not left running.
    for (QProcess* process : findChildren<QProcess*>()) {
        // Disconnecting first keeps finished from calling answered on a finder that is being
        // destroyed, and each wait lasts at most one second.
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

QList<YtdlpFinder::Copy> YtdlpFinder::Candidates(const QString& home, const QString& path, const QString& given)
{
    using Kind = Copy::Kind;
    // A given program replaces the whole search. If it is not runnable the list is empty, and PATH
    // is not searched instead.
    if (!given.isEmpty())
        return runnable(given) ? QList<Copy>{{QFileInfo(given).absoluteFilePath(), Kind::Given, {}}} : QList<Copy>{};
    QList<Copy> out;
    QSet<QString> seen;
    const auto add = [&](const QString& program, Kind kind) {
        if (!runnable(program))
            return;
        // Duplicates are judged by canonical path, so a PATH entry that links to a copy already
        // listed is dropped. The first listing wins and keeps the path as written.
        const QString real = QFileInfo(program).canonicalFilePath();
        if (seen.contains(real))
            return;
        seen.insert(real);
        // A link in ~/.local/bin into a pipx environment is pipx's.
        out << Copy{program, real.contains(u"/pipx/venvs/"_s) ? Kind::Pipx : kind, {}};
    };
    // Order matters: answered keeps the earlier of two equal versions, so these home copies come
    // before anything on PATH.
    add(home + u"/.local/share/pipx/venvs/yt-dlp/bin/yt-dlp"_s, Kind::Pipx);
    add(home + u"/.local/pipx/venvs/yt-dlp/bin/yt-dlp"_s, Kind::Pipx);
    add(home + u"/.local/bin/yt-dlp"_s, Kind::Pip);
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        const QString program = QDir(folder).filePath(u"yt-dlp"_s);
        // With home /home/a, /home/a/bin/yt-dlp counts as Pip and /usr/bin/yt-dlp as System.
        add(program, QFileInfo(program).absoluteFilePath().startsWith(home + u'/') ? Kind::Pip : Kind::System);
    }
    return out;
}

void YtdlpFinder::Look(const QString& home)
{
    m_copies = Candidates(home, qEnvironmentVariable("PATH"), qEnvironmentVariable("TARVOLO_YTDLP"));
    m_best.reset();
    // Every copy counts here, remembered ones included, since each one posts exactly one answered
    // call. With no copies, Found still comes from the event loop and not from inside Look.
    m_waiting = int(m_copies.size());
    if (m_waiting == 0) {
        QTimer::singleShot(0, this, &YtdlpFinder::Found);
        return;
    }
    for (qsizetype i = 0; i < m_copies.size(); ++i) {
        if (const QString known = rememberedVersion(m_copies.at(i).program); !known.isEmpty()) {
            m_copies[i].version = known;
            // A remembered version still answers through the event loop, so Found never arrives
            // before Look returns.
            QTimer::singleShot(0, this, &YtdlpFinder::answered);
            continue;
        }
        auto* process = new QProcess(this);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // The timer is a child of the process and goes with it. A kill on timeout ends in finished
        // with a crash status, so no version is kept.
        auto* limit = new QTimer(process);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, process, [process] { process->kill(); });
        connect(process, &QProcess::finished, this, [this, process, i](int code, QProcess::ExitStatus status) {
            // Only the first line of standard output is read, and it is kept only if it parses as
            // a dated version. A program that prints anything else counts as not having answered.
            const QString version = QString::fromUtf8(process->readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
            if (status == QProcess::NormalExit && code == 0 && VersionDate(version).isValid()) {
                m_copies[i].version = version;
                rememberedVersion(m_copies.at(i).program) = version;
            }
            process->deleteLater();
            answered();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return; // a crash or a kill ends in finished
            process->deleteLater();
            answered();
        });
        limit->start(VersionTimeoutMs);
        process->start(m_copies.at(i).program, {u"--version"_s});
    }
}

void YtdlpFinder::answered()
{
    if (--m_waiting > 0)
        return;
    // Only dates are compared, so the nightly 2025.01.15.232823 ties with 2025.01.15, and the copy
    // listed first is kept.
    for (const Copy& copy : std::as_const(m_copies)) {
        // The newest; of equal ones, the first listed (the user's own before the system's).
        if (!copy.version.isEmpty() && (!m_best || VersionDate(copy.version) > VersionDate(m_best->version)))
            m_best = copy;
    }
    Q_EMIT Found();
}

QDate YtdlpFinder::VersionDate(const QString& version)
{
    // The whole string must be a four-digit year, a two-digit month and a two-digit day,
    // optionally followed by a numeric suffix that is ignored. Digits that name no real day, such
    // as 2025.13.40, give an invalid QDate.
    static const QRegularExpression form(uR"(^(\d{4})\.(\d{2})\.(\d{2})(\.\d+)?$)"_s);
    const QRegularExpressionMatch m = form.match(version);
    return m.hasMatch() ? QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QDate();
}

// A Given program has no update command, so it gets an empty string, and StaleText then words its
// advice without one.
QString YtdlpFinder::UpdateCommand(const Copy& copy)
{
    switch (copy.kind) {
    case Copy::Kind::Pipx:
        return u"pipx upgrade yt-dlp"_s;
    case Copy::Kind::Pip:
        return u"python3 -m pip install --user --upgrade yt-dlp"_s;
    case Copy::Kind::System:
        // Debian's package stays behind: a copy of the user's own is found first.
        return u"pipx install yt-dlp"_s;
    case Copy::Kind::Given:
        break;
    }
    return {};
}

QString YtdlpFinder::StaleText(const Copy& copy, const QDate& today)
{
    const QDate released = VersionDate(copy.version);
    // Released 2025.01.15 with today 2025.04.15 is 90 days, which is not stale; a day later it is.
    // A version that gives no date is never stale.
    if (!released.isValid() || released.daysTo(today) <= StaleDays)
        return {};
    const QString command = UpdateCommand(copy);
    QString text = u"yt-dlp %1 is more than three months old, and sites change faster"_s.arg(copy.version);
    return command.isEmpty() ? text + u": update it."_s : text + u": update it with \"%1\"."_s.arg(command);
}
