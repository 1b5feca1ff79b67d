// avformat.dll: the converter the program runs for every conversion. It takes
// the program's old ffmpeg-style command line, rewrites what today's ffmpeg
// rejects, runs ffmpeg as its child and relays ffmpeg's output with every
// "time=" given in seconds. Its exit code is ffmpeg's.
//
// ffmpeg dies with this process (PR_SET_PDEATHSIG), and a SIGTERM or SIGINT
// is passed on to ffmpeg, which then finishes a valid file before both end.

#include "ArgumentRewrite.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Pid of the running ffmpeg, read by the signal handler; it stays zero until the fork has
// returned.
volatile sig_atomic_t g_child = 0;

// SIGTERM and SIGINT both reach ffmpeg as SIGTERM; a signal that arrives before ffmpeg is forked
// is dropped and this process goes on.
void forward(int signal)
{
    if (g_child > 0)
        ::kill(g_child, SIGTERM);
    (void)signal;
}

// Gives up without a word when standard output is gone, so relaying never stops the wait for
// ffmpeg.
void writeAll(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= std::size_t(n);
    }
}

// TARVOLO_FFMPEG is taken as it is, without a check; otherwise each PATH entry is tried in order,
// an empty entry meaning the current folder, so "::/usr/bin" tries "./ffmpeg" first.
std::string findFfmpeg()
{
    if (const char* override = std::getenv("TARVOLO_FFMPEG"); override && *override)
        return override;
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string_view dir = dirs.substr(start, end - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += "/ffmpeg";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos)
            return {};
        start = end + 1;
    }
}

// Runs ffmpeg with the arguments and collects its output (for questions
// such as "is this encoder built in?").
std::string capture(const std::string& ffmpeg, const std::vector<std::string>& args)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], STDOUT_FILENO);
        ::dup2(pipeFd[1], STDERR_FILENO);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        // argv[0] is the full path here, and simply "ffmpeg" for the conversion itself.
        std::vector<char*> argv{const_cast<char*>(ffmpeg.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ffmpeg.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, std::size_t(n));
    }
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        writeAll("avformat.dll: usage: avformat.dll -i INPUT [options] OUTPUT\n");
        return 2;
    }
    const std::string ffmpeg = findFfmpeg();
    if (ffmpeg.empty()) {
        writeAll("avformat.dll: ffmpeg was not found on PATH; install the ffmpeg package\n");
        return 127;
    }
    std::string encoders;
    // The encoder list is fetched only the first time RewriteArguments asks. Matching the name
    // with a space on each side keeps " aac " from matching inside "libfdk_aac".
    const auto hasEncoder = [&](const std::string& name) {
        if (encoders.empty())
            encoders = capture(ffmpeg, {"-hide_banner", "-encoders"});
        return encoders.find(" " + name + " ") != std::string::npos;
    };
    std::vector<std::string> ffArgs{"-nostdin"};
    for (auto& a : converter::RewriteArguments(args, hasEncoder))
        ffArgs.push_back(std::move(a));

    // Any value, even an empty one, prints the final arguments one per line and exits 0 without
    // running ffmpeg.
    if (std::getenv("AVFORMAT_PRINT_ARGS")) {
        for (const auto& a : ffArgs)
            writeAll(a + "\n");
        return 0;
    }

    int pipeFd[2];
    if (::pipe(pipeFd) != 0) {
        writeAll(std::string("avformat.dll: cannot create a pipe: ") + std::strerror(errno) + "\n");
        return 1;
    }
    // The handlers are in place before the fork, so no signal in between can kill this process and
    // leave ffmpeg without a parent; the child puts them back to their defaults, since an ignored
    // SIGPIPE would otherwise survive exec.
    struct sigaction action {};
    action.sa_handler = forward;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Taken before the fork so that the child can tell whether this process died before prctl took
    // effect; getppid then returns another pid and the child leaves.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        writeAll(std::string("avformat.dll: cannot start ffmpeg: ") + std::strerror(errno) + "\n");
        return 1;
    }
    if (pid == 0) {
        // The child ends when this process ends, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(pipeFd[1], STDOUT_FILENO);
        ::dup2(pipeFd[1], STDERR_FILENO);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        std::vector<char*> argvFf{const_cast<char*>("ffmpeg")};
        for (const auto& a : ffArgs)
            argvFf.push_back(const_cast<char*>(a.c_str()));
        argvFf.push_back(nullptr);
        ::execv(ffmpeg.c_str(), argvFf.data());
        // The pipe is already standard output here, so this message travels to the parent and is
        // relayed like ffmpeg's own output.
        const std::string error = "avformat.dll: cannot run " + ffmpeg + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] auto n = ::write(STDOUT_FILENO, error.data(), error.size());
        ::_exit(127);
    }
    g_child = pid;
    ::close(pipeFd[1]);

    // Each complete line has its times rewritten before it is written, so a time split across two
    // reads is still found.
    converter::LineSplitter lines([](const std::string& line) { writeAll(converter::RewriteTimes(line)); });
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lines.feed(buf, std::size_t(n));
    }
    // Hands over a last line that has no CR or LF.
    lines.finish();
    ::close(pipeFd[0]);

    int status = 0;
    // Retried on EINTR because a forwarded signal can interrupt the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A signal death maps to the shell's convention: ffmpeg killed by SIGTERM gives 128 + 15 =
    // 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
