#pragma once

// The pure rules of the capture proxy: which requests it can forward, how a
// request head is rewritten for the origin, and the texts reported to the
// program. No I/O here, so the rules are tested and fuzzed on their own.

#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace capture {

namespace http = boost::beast::http;

struct Target
{
    std::string host;      // without brackets for an IPv6 literal
    std::uint16_t port = 80;
    std::string authority; // as the Host header carries it
    std::string path;      // origin form: "/path?query"
};

// An absolute http:// URL of a request line. None for any other form.
std::optional<Target> ParseAbsoluteUrl(std::string_view url);
// "host:port" of a CONNECT request. None when either part is missing or bad.
std::optional<Target> ParseAuthority(std::string_view authority);

// True for a request that asks to switch protocols (WebSocket and the like).
bool IsUpgradeRequest(const http::fields& fields);

// True for "Expect: 100-continue".
bool ExpectsContinue(const http::fields& fields);

// Removes the hop-by-hop fields: Connection and every field it names,
// Keep-Alive, Proxy-Connection, Proxy-Authorization, TE and Trailer; Upgrade
// stays only when keepUpgrade is set. Transfer-Encoding and Content-Length
// stay, since they frame the body that is passed on.
void StripHopByHop(http::fields& fields, bool keepUpgrade);

// Rewrites a request taken from a client for its origin: origin-form target,
// HTTP/1.1, Host from the URL, hop-by-hop fields removed.
void PrepareForOrigin(http::request_header<>& head, const Target& target, bool upgrade);

// "<method> <target> HTTP/1.1" CR LF, each field as "Name: value" CR LF, and
// an empty line: the head as the origin sees it.
std::string RequestReport(const http::request_header<>& head);
// The status line and fields of a 3xx response with a Location, or none. A
// relative Location is resolved against requestUrl, the absolute URL the
// response answers, so that the report names where the redirect leads.
std::optional<std::string> RedirectReport(const http::response_header<>& head,
                                          std::string_view requestUrl = {});
// For a 200 answer whose Content-Type names an HLS playlist or a DASH
// manifest: "HTTP/1.1 200 OK", "Content-Location: <requestUrl>" and its
// Content-Type, so that the program sees a stream its URL does not name.
std::optional<std::string> StreamReport(const http::response_header<>& head, std::string_view requestUrl);
// A URI reference resolved against an absolute base URL (RFC 3986, 5.2).
std::string ResolveReference(std::string_view base, std::string_view reference);

// The proxy auto-configuration script: every request to the capture proxy on
// 127.0.0.1:port, and straight to the site when that port does not answer.
std::string PacScript(std::uint16_t port);
// The path under which the proxy serves that script to a browser that asks
// it directly (GET http://127.0.0.1:port/tarvolo.pac).
inline constexpr std::string_view kPacPath = "/tarvolo.pac";
// The whole answer carrying the script.
std::string PacResponse(std::uint16_t port, bool withBody);

// A request for the capture test's page or clip: "/tarvolo-test/<token>/"
// (the page) or "/tarvolo-test/<token>/clip.mp4". The token is 1 to 64
// letters and digits.
struct TestTarget
{
    std::string token;
    bool clip = false;
};
std::optional<TestTarget> ParseTestPath(std::string_view path);
// The test page for a token: two copies of the clip, one from the proxy's
// own address (seen by the extension) and one from the test host (which
// only the proxy route reaches).
std::string TestPage(std::string_view token);
// A complete 200 answer (404 when body is null) of the proxy's own.
std::string OwnAnswer(std::string_view type, const std::string* body, bool withBody);

// A short complete response the proxy itself answers with (400, 431, 502, 504).
std::string ErrorResponse(int status, std::string_view reason, std::string_view text);

} // namespace capture
