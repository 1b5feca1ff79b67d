/*
 * Turns the converter's old option language into arguments ffmpeg accepts, rewrites the hh:mm:ss
 * times of ffmpeg's status lines as whole seconds, and splits an output stream into lines.
 * RewriteArguments walks the arguments once; when it rewrites an option's value it takes that
 * value itself, so the value is never treated as an option of its own. hasEncoder is asked only
 * when libamr_nb appears. LineSplitter keeps the unfinished line between feed calls, and the
 * caller must call finish at the end or that last piece never reaches the sink.
 */
#include "ArgumentRewrite.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace converter {

std::vector<std::string> RewriteArguments(const std::vector<std::string>& args,
                                          const std::function<bool(const std::string&)>& hasEncoder)
{
    std::vector<std::string> out;
    out.reserve(args.size() + 4);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Options that take a value are rewritten only when a value follows, so a trailing
        // "-acodec" passes unchanged.
        const bool hasValue = i + 1 < args.size();
        if (arg == "-sameq")
            continue; // "-q:v" would override the bitrate and blow sizes up
        if (arg == "-deinterlace") {
            out.insert(out.end(), {"-vf", "yadif"});
            continue;
        }
        if ((arg == "-acodec" || arg == "-c:a") && hasValue) {
            std::string codec = args[++i];
            if (codec == "libfaac")
                codec = "aac";
            else if (codec == "libamr_nb")
                codec = hasEncoder("libopencore_amrnb") ? "libopencore_amrnb" : "aac";
            out.insert(out.end(), {arg, codec});
            continue;
        }
        // A "-f" with any other value is kept here, and its value passes unchanged on the next
        // turn.
        if (arg == "-f" && hasValue && args[i + 1] == "aac") {
            out.insert(out.end(), {"-f", "adts"});
            ++i;
            continue;
        }
        out.push_back(arg);
    }
    return out;
}

std::string RewriteTimes(const std::string& line)
{
    // At most nine digits of hours: longer runs are no time and stay as they are.
    static const std::regex time(R"(time=(-?)(\d{1,9}):(\d{2}):(\d{2})(\.\d+)?)");
    std::string out;
    auto begin = line.cbegin();
    std::smatch m;
    while (std::regex_search(begin, line.cend(), m, time)) {
        out.append(begin, m[0].first);
        // For example, "time=01:02:03.45" gives 3600 + 120 + 3 = 3723 and becomes "time=3723.45";
        // a leading minus and the fraction are copied as they are.
        const long long seconds =
            std::stoll(m[2].str()) * 3600 + std::stoll(m[3].str()) * 60 + std::stoll(m[4].str());
        out += "time=" + m[1].str() + std::to_string(seconds) + m[5].str();
        begin = m[0].second;
    }
    out.append(begin, line.cend());
    return out;
}

void LineSplitter::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        m_pending += data[i];
        // CR and LF each end a line, so "a\r\n" reaches the sink as "a\r" and then "\n".
        if (data[i] == '\n' || data[i] == '\r') {
            m_sink(m_pending);
            m_pending.clear();
        }
    }
}

void LineSplitter::finish()
{
    if (!m_pending.empty())
        m_sink(m_pending);
    m_pending.clear();
}

} // namespace converter
