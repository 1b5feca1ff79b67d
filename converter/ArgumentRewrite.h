#pragma once

// How the converter's old option language maps onto today's ffmpeg, and how
// ffmpeg's status lines are relayed. Plain C++, shared with the tests.

#include <functional>
#include <string>
#include <vector>

namespace converter {

// Turns the converter's arguments (after the program name) into ffmpeg's:
// libfaac becomes aac, "-f aac" becomes "-f adts", libamr_nb becomes
// libopencore_amrnb (aac when hasEncoder says that one is missing), "-sameq"
// is dropped, "-deinterlace" becomes "-vf yadif"; everything else passes as it is.
std::vector<std::string> RewriteArguments(const std::vector<std::string>& args,
                                          const std::function<bool(const std::string&)>& hasEncoder);

// Rewrites every "time=hh:mm:ss.xx" of one output line as "time=<seconds>.xx".
std::string RewriteTimes(const std::string& line);

// Splits a stream of output into lines ended by CR or LF (the ending kept),
// handing each complete line to the sink; finish() hands over the rest.
class LineSplitter
{
public:
    explicit LineSplitter(std::function<void(const std::string&)> sink) : m_sink(std::move(sink)) {}
    void feed(const char* data, std::size_t size);
    void finish();

private:
    std::function<void(const std::string&)> m_sink;
    std::string m_pending;
};

} // namespace converter
