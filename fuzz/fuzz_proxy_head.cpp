// The capture proxy's head path: arbitrary bytes parsed as a request head (or,
// when the first byte is 'H', as a response head) and put through the rules
// that rewrite and report it.
#include "HeadRules.h"

#include <boost/beast/core/error.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(data);
    boost::beast::error_code ec;
    if (size > 0 && data[0] == 'H') {
        http::response_parser<http::empty_body> parser;
        parser.header_limit(64 * 1024);
        parser.eager(false);
        parser.put(boost::asio::buffer(text, size), ec);
        if (!parser.is_header_done())
            return 0;
        auto& res = parser.get();
        (void)capture::RedirectReport(res.base());
        capture::StripHopByHop(res.base(), res.result_int() == 101);
        return 0;
    }
    http::request_parser<http::empty_body> parser;
    parser.header_limit(64 * 1024);
    parser.eager(false);
    parser.put(boost::asio::buffer(text, size), ec);
    if (!parser.is_header_done())
        return 0;
    auto& req = parser.get();
    if (req.method() == http::verb::connect) {
        (void)capture::ParseAuthority(req.target());
        return 0;
    }
    // The capture test's page is made from a token of the path: only letters
    // and digits may reach the page.
    if (const auto test = capture::ParseTestPath(req.target())) {
        for (const char c : test->token) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                __builtin_trap();
        }
        (void)capture::TestPage(test->token);
    }
    const auto target = capture::ParseAbsoluteUrl(req.target());
    if (!target)
        return 0;
    const bool upgrade = capture::IsUpgradeRequest(req.base());
    (void)capture::ExpectsContinue(req.base());
    capture::PrepareForOrigin(req.base(), *target, upgrade);
    const std::string report = capture::RequestReport(req.base());
    if (report.find("\r\n\r\n") == std::string::npos)
        __builtin_trap();
    return 0;
}
