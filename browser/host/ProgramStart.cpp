/*
 * Decides whether the browser host should start the program, and makes one start attempt at a
 * time. ReadRule reads the user's settings, or the shipped ones when there are none, into a Rule:
 * whether starting is on, and which lowercase file-type strings count. MediaLike tests a message
 * against those types. StartOnce serializes hosts with a file lock. It returns Running when the
 * instance socket accepts a connection, and TooSoon when the last attempt's stamp is recent.
 * Otherwise it launches the program through spawn, detached by a double fork, with an exec failure
 * reported back through a pipe.
 */
#include "ProgramStart.h"

#include "ipc/Endpoint.h"
#include "ipc/SettingsLocation.h"
#include "ipc/StreamTypes.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ProgramStart {

namespace {

bool instanceAnswers(const std::string& path)
{
    const int fd = tarvolo::ipc::ConnectLocal(path);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// Starts the program detached from the browser: its own session, its
// output into a file (the host's standard output is the browser's pipe).
bool spawn(const QByteArray& program, const std::string& log, QString* why)
{
    int report[2];
    // The pipe is made before the fork so the grandchild inherits it; O_CLOEXEC keeps the write
    // end out of the started program itself.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0)
            ::dup2(in, STDIN_FILENO);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("--minimized"), nullptr};
        ::execv(program.constData(), argv);
        const int error = errno;
        [[maybe_unused]] const auto n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The pipe closes on a successful exec; an errno comes when it failed.
    int error = 0;
    ssize_t n;
    // Blocks until the grandchild has exec'd or written; a read cut by a signal is retried, and
    // only a full int counts as a failure.
    do
        n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof error) {
        *why = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    return true;
}

} // namespace

Rule RuleFromIni(const std::string& text)
{
    Rule rule;
    if (const auto start = tarvolo::ipc::IniValue(text, "General", "Start when the browser finds media"))
        rule.enabled = *start != "0";
    const auto types = tarvolo::ipc::IniValue(text, "Monitor", "Monitor file types");
    for (const QString& type : QString::fromStdString(types.value_or(std::string())).split(u';')) {
        // Entries of two characters or fewer after trimming are dropped: "mp4; .ts;;x" keeps "mp4"
        // and ".ts".
        if (type.trimmed().size() > 2)
            rule.fileTypes << type.trimmed().toLower();
    }
    return rule;
}

Rule ReadRule(const QString& appFolder)
{
    const std::string folder = QFile::encodeName(appFolder).toStdString();
    std::string text = tarvolo::ipc::ReadFile(tarvolo::ipc::SettingsPathFor(folder));
    if (text.empty()) // a user who never started Tarvolo: the shipped settings
        text = tarvolo::ipc::ReadFile(folder + '/' + tarvolo::ipc::kSettingsFileName);
    return RuleFromIni(text);
}

bool MediaLike(const QByteArray& json, const QStringList& fileTypes)
{
    // Unparsable JSON gives an empty object and so false. A file type matches anywhere in the
    // lowered URL, query included.
    const QJsonObject message = QJsonDocument::fromJson(json).object();
    const QString type = message.value(u"type"_s).toString();
    if (type == u"stream"_s)
        return true;
    if (type == u"media"_s) {
        const QString contentType = message.value(u"contentType"_s).toString().toLower();
        return contentType.startsWith(u"video/"_s) || contentType.startsWith(u"audio/"_s);
    }
    QString url;
    if (type == u"request"_s)
        url = message.value(u"url"_s).toString();
    else if (type == u"redirect"_s)
        url = message.value(u"location"_s).toString();
    if (url.isEmpty())
        return false;
    if (tarvolo::ipc::IsStreamPath(QUrl(url).path().toStdString()))
        return true;
    const QString lower = url.toLower();
    for (const QString& fileType : fileTypes) {
        if (lower.contains(fileType))
            return true;
    }
    return false;
}

Outcome StartOnce(const QString& program, const std::string& folder, QString* why, std::time_t now)
{
    QString reason;
    if (!why)
        why = &reason;
    if (!tarvolo::ipc::EnsurePrivateFolder(folder)) {
        *why = u"the runtime folder is not private"_s;
        return Outcome::Failed;
    }
    // One host at a time decides: two browsers seeing media at once start
    // one program.
    const int lock = ::open((folder + "/tarvolo-browser-start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        if (lock >= 0)
            ::close(lock);
        return Outcome::Failed;
    }
    struct Unlock
    {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};
    if (instanceAnswers(tarvolo::ipc::InstancePathIn(folder)))
        return Outcome::Running;
    const std::string stamp = folder + "/tarvolo-browser-start";
    struct stat st {};
    // An attempt within kRetrySeconds of the stamp's time gives TooSoon; a stamp later than now
    // does not block.
    if (::stat(stamp.c_str(), &st) == 0 && now - st.st_mtime < kRetrySeconds && now >= st.st_mtime)
        return Outcome::TooSoon;
    const int mark = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (mark < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Failed;
    }
    // The stamp takes the caller's now rather than the clock, so the check above compares like
    // with like.
    const timespec times[2] = {{now, 0}, {now, 0}};
    ::futimens(mark, times);
    ::close(mark);
    const QByteArray path = QFile::encodeName(program);
    // The stamp is already written, so a missing program still holds off the next attempt.
    if (::access(path.constData(), X_OK) != 0) {
        *why = program + u": "_s + QString::fromLocal8Bit(std::strerror(errno));
        return Outcome::Failed;
    }
    return spawn(path, folder + "/tarvolo-browser-start.log", why) ? Outcome::Started : Outcome::Failed;
}

} // namespace ProgramStart
