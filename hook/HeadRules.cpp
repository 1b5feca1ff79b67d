/*
 * Holds the pure rules of the capture proxy: reading request targets into a Target, removing
 * hop-by-hop fields, and building the texts it reports and the answers it makes itself.
 * ParseAbsoluteUrl and ParseAuthority both go through splitAuthority. PrepareForOrigin calls
 * StripHopByHop before it sets the target, version and Host. RequestReport and RedirectReport
 * write fields through appendFields. RedirectReport resolves a relative Location with
 * ResolveReference, which relies on hasScheme and removeDotSegments. No state is shared between
 * calls.
 */
#include "HeadRules.h"

#include "ipc/Endpoint.h"
#include "ipc/StreamTypes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace capture {

namespace {

// Compares byte by byte after std::tolower, so only ASCII letters fold; the sizes must match
// first, so "Upgrade" equals "upgrade" but not "upgrade ".
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs from both ends; an all-blank view comes back empty.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Starts at the first Connection field found and goes on while the next field is also Connection,
// splitting each value at commas; "keep-alive, , Upgrade" gives {"keep-alive", "Upgrade"}, since
// empty tokens are dropped.
std::vector<std::string> connectionTokens(const http::fields& fields)
{
    std::vector<std::string> tokens;
    for (auto it = fields.find(http::field::connection);
         it != fields.end() && it->name() == http::field::connection; ++it) {
        std::string_view value(it->value().data(), it->value().size());
        while (!value.empty()) {
            const auto comma = value.find(',');
            // With no comma left, substr takes the rest of the value, and the break below ends the
            // loop.
            const auto token = trim(value.substr(0, comma));
            if (!token.empty())
                tokens.emplace_back(token);
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    return tokens;
}

// ':' and '%' are allowed so that an IPv6 literal, with its zone, passes once the brackets are
// removed.
bool validHost(std::string_view host)
{
    if (host.empty())
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
               c == ':' || c == '%';
    });
}

// Splits "host[:port]" (host may be a bracketed IPv6 literal).
std::optional<Target> splitAuthority(std::string_view authority, std::uint16_t defaultPort,
                                     bool portRequired)
{
    Target t;
    std::string_view host;
    std::string_view rest;
    // "[::1]:8080" gives host "::1" and rest ":8080"; a missing ']' rejects the whole authority.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        // Splits at the last colon, so "example.com:8080" gives host "example.com"; with no colon,
        // host is the whole text and rest is empty.
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!validHost(host))
        return std::nullopt;
    if (!rest.empty()) {
        // Rest must be ':' plus at least one character: "host:" is rejected rather than treated as
        // the default port.
        if (rest.front() != ':' || rest.size() < 2)
            return std::nullopt;
        unsigned port = 0;
        const auto digits = rest.substr(1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The digits must fill the rest completely and lie in 1..65535, so ":0", ":8o" and
        // ":70000" are all rejected.
        if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
            return std::nullopt;
        t.port = static_cast<std::uint16_t>(port);
    } else if (portRequired) {
        return std::nullopt;
    } else {
        t.port = defaultPort;
    }
    t.host = std::string(host);
    // The authority is kept as written, brackets included, because the Host header carries it in
    // that form.
    t.authority = std::string(authority);
    return t;
}

} // namespace

std::optional<Target> ParseAbsoluteUrl(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (url.size() < scheme.size() || !iequals(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    const auto pathStart = url.find_first_of("/?");
    auto authority = url.substr(0, pathStart);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt; // user info has no place in a proxied request
    auto target = splitAuthority(authority, 80, false);
    if (!target)
        return std::nullopt;
    if (pathStart == std::string_view::npos)
        target->path = "/";
    else if (url[pathStart] == '?')
        target->path = "/" + std::string(url.substr(pathStart));
    else
        target->path = std::string(url.substr(pathStart));
    if (const auto hash = target->path.find('#'); hash != std::string::npos)
        target->path.erase(hash);
    return target;
}

std::optional<Target> ParseAuthority(std::string_view authority)
{
    return splitAuthority(authority, 0, true);
}

// Both are needed: an Upgrade field, and an "upgrade" token in Connection; Upgrade alone does not
// count.
bool IsUpgradeRequest(const http::fields& fields)
{
    if (fields.find(http::field::upgrade) == fields.end())
        return false;
    const auto tokens = connectionTokens(fields);
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const std::string& t) { return iequals(t, "upgrade"); });
}

// Only the first Expect field is checked, trimmed and compared without case.
bool ExpectsContinue(const http::fields& fields)
{
    const auto it = fields.find(http::field::expect);
    return it != fields.end() &&
           iequals(trim(std::string_view(it->value().data(), it->value().size())), "100-continue");
}

void StripHopByHop(http::fields& fields, bool keepUpgrade)
{
    // Tokens are gathered before anything is erased, since Connection itself is only removed
    // further down.
    for (const std::string& token : connectionTokens(fields)) {
        if (keepUpgrade && iequals(token, "upgrade"))
            continue;
        if (iequals(token, "transfer-encoding") || iequals(token, "content-length"))
            continue; // framing stays with the message
        // Erases every field with the token's name.
        fields.erase(token);
    }
    fields.erase(http::field::connection);
    fields.erase(http::field::keep_alive);
    fields.erase(http::field::proxy_connection);
    fields.erase(http::field::proxy_authorization);
    fields.erase(http::field::te);
    fields.erase(http::field::trailer);
    // Connection was erased above, so for a kept upgrade it is written again holding only
    // "Upgrade".
    if (keepUpgrade)
        fields.set(http::field::connection, "Upgrade");
    else
        fields.erase(http::field::upgrade);
}

void PrepareForOrigin(http::request_header<>& head, const Target& target, bool upgrade)
{
    // Stripping comes first, so a Connection token naming Host cannot remove the Host that is set
    // below.
    StripHopByHop(head, upgrade);
    head.target(target.path);
    head.version(11);
    head.set(http::field::host, target.authority);
}

// Each field as "Name: value" CR LF, then the empty line that ends a head.
static void appendFields(std::string& out, const http::fields& head)
{
    for (const auto& field : head) {
        out.append(field.name_string().data(), field.name_string().size());
        out += ": ";
        out.append(field.value().data(), field.value().size());
        out += "\r\n";
    }
    out += "\r\n";
}

// The version is always written as HTTP/1.1, whatever the head holds; PrepareForOrigin sets 11 in
// any case.
std::string RequestReport(const http::request_header<>& head)
{
    std::string out;
    out.reserve(512);
    out.append(head.method_string().data(), head.method_string().size());
    out += ' ';
    out.append(head.target().data(), head.target().size());
    out += " HTTP/1.1\r\n";
    appendFields(out, head);
    return out;
}

namespace {

// A scheme is a letter, then letters, digits, '+', '-' or '.', up to the first colon: "a+b:x" has
// one, while "1a:x" and "/x:y" do not. "localhost:8080/x" also counts as having one.
bool hasScheme(std::string_view ref)
{
    const auto colon = ref.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(ref[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = ref[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string in)
{
    std::string out;
    const auto popSegment = [&out] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.erase(0, 3);
            popSegment();
        } else if (in == "/..") {
            in = "/";
            popSegment();
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // A segment is taken together with its leading slash, up to the next slash, so the
            // output grows by "/name" pieces.
            const auto next = in.find('/', in.front() == '/' ? 1 : 0);
            const std::size_t n = next == std::string::npos ? in.size() : next;
            out.append(in, 0, n);
            in.erase(0, n);
        }
    }
    return out;
}

} // namespace

std::string ResolveReference(std::string_view base, std::string_view ref)
{
    // The reference comes back unchanged when it already has a scheme, or when the base is empty
    // or has none.
    if (hasScheme(ref) || base.empty() || !hasScheme(base))
        return std::string(ref);
    const auto schemeEnd = base.find(':');
    const std::string_view scheme = base.substr(0, schemeEnd);
    std::string_view rest = base.substr(schemeEnd + 1);
    std::string_view authority;
    if (rest.starts_with("//")) {
        const auto end = rest.find_first_of("/?#", 2);
        authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(authority.size());
    }
    std::string_view path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    std::string_view query = rest.substr(path.size());
    // The base's fragment is never used.
    query = query.substr(0, std::min(query.find('#'), query.size()));

    std::string out(scheme);
    out += ':';
    // A network-path reference ("//host/x") takes only the scheme from the base.
    if (ref.starts_with("//"))
        return out + std::string(ref);
    out += authority;
    if (ref.empty() || ref.front() == '#')
        return out + std::string(path) + std::string(query) + std::string(ref);
    if (ref.front() == '?')
        return out + std::string(path) + std::string(ref);
    const auto refPathEnd = std::min(ref.find_first_of("?#"), ref.size());
    const std::string_view refPath = ref.substr(0, refPathEnd);
    std::string merged;
    if (refPath.starts_with('/'))
        merged = refPath;
    else if (!authority.empty() && path.empty())
        merged = "/" + std::string(refPath);
    else
        merged = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(refPath);
    return out + removeDotSegments(merged) + std::string(ref.substr(refPathEnd));
}

std::optional<std::string> RedirectReport(const http::response_header<>& head, std::string_view requestUrl)
{
    const unsigned status = head.result_int();
    const auto location = head.find(http::field::location);
    // Only 300 to 399 with a Location field produce a report; any other status, or a missing
    // Location, gives none.
    if (status < 300 || status > 399 || location == head.end())
        return std::nullopt;
    if (!requestUrl.empty() && !hasScheme(location->value())) {
        http::response_header<> resolved = head;
        resolved.set(http::field::location, ResolveReference(requestUrl, location->value()));
        // The copy is passed without a requestUrl, so this recursion happens at most once.
        return RedirectReport(resolved);
    }
    std::string out = "HTTP/";
    // Any version other than 10 is reported as 1.1.
    out += head.version() == 10 ? "1.0 " : "1.1 ";
    out += std::to_string(status);
    out += ' ';
    out.append(head.reason().data(), head.reason().size());
    out += "\r\n";
    appendFields(out, head);
    return out;
}

std::optional<std::string> StreamReport(const http::response_header<>& head, std::string_view requestUrl)
{
    const auto type = head.find(http::field::content_type);
    // Needs status 200, a Content-Type and a non-empty requestUrl; the Content-Location written
    // below is the requestUrl.
    if (head.result_int() != 200 || type == head.end() || requestUrl.empty())
        return std::nullopt;
    if (!tarvolo::ipc::IsStreamType(type->value()))
        return std::nullopt;
    // The type is cut at the first ';', stripped of trailing spaces and lower-cased:
    // "Application/X-Foo ; q" becomes "application/x-foo".
    std::string value(type->value().substr(0, type->value().find(';')));
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    value = tarvolo::ipc::Lower(value);
    std::string out = "HTTP/1.1 200 OK\r\nContent-Location: ";
    out += requestUrl;
    out += "\r\nContent-Type: " + value + "\r\n\r\n";
    return out;
}

std::string PacScript(std::uint16_t port)
{
    // After "; DIRECT", the browser goes straight to the site when the proxy port does not answer.
    const std::string proxy = "PROXY 127.0.0.1:" + std::to_string(port);
    return "// Tarvolo: every request through its capture proxy, and straight to the\n"
           "// site whenever Tarvolo is not running.\n"
           "function FindProxyForURL(url, host) {\n"
           "    return \"" + proxy + "; DIRECT\";\n"
           "}\n";
}

namespace {

// A complete 200 answer of the proxy's own.
std::string ownOk(std::string_view type, std::string_view cacheControl, const std::string& body, bool withBody)
{
    // Content-Length is the size of the body even when withBody is false, so a HEAD answer
    // announces the length a GET would get.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) + "\r\nCache-Control: " +
                      std::string(cacheControl) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (withBody)
        out += body;
    return out;
}

} // namespace

std::string PacResponse(std::uint16_t port, bool withBody)
{
    return ownOk("application/x-ns-proxy-autoconfig", "no-cache", PacScript(port), withBody);
}

std::optional<TestTarget> ParseTestPath(std::string_view path)
{
    const std::string_view prefix = tarvolo::ipc::kTestPathPrefix;
    // The prefix must match exactly, with case counted.
    if (path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    path.remove_prefix(prefix.size());
    const auto slash = path.find('/');
    // The token must be followed by '/', and may be 1 to 64 characters long.
    if (slash == std::string_view::npos || slash == 0 || slash > 64)
        return std::nullopt;
    TestTarget test;
    test.token = std::string(path.substr(0, slash));
    for (const char c : test.token) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const std::string_view rest = path.substr(slash + 1);
    // After the token, only "" (the page) or "clip.mp4" is accepted.
    if (rest == "clip.mp4")
        test.clip = true;
    else if (!rest.empty())
        return std::nullopt;
    return test;
}

std::string TestPage(std::string_view token)
{
    // The token goes into the markup unescaped, so only a token that ParseTestPath accepted,
    // letters and digits alone, should reach it.
    const std::string clip = std::string(tarvolo::ipc::kTestPathPrefix) + std::string(token) + "/clip.mp4";
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Tarvolo capture test</title></head>\n"
           "<body style=\"font-family:sans-serif;margin:2em\">\n<h1>Tarvolo capture test</h1>\n"
           "<p>Tarvolo is checking which way this browser's requests reach it. The Get started window shows "
           "the result; you may close this tab.</p>\n"
           "<video src=\"" + clip + "\" autoplay muted playsinline width=\"160\"></video>\n"
           "<video src=\"http://" + std::string(tarvolo::ipc::kTestHost) + clip +
           "\" autoplay muted playsinline width=\"160\"></video>\n</body></html>\n";
}

std::string OwnAnswer(std::string_view type, const std::string* body, bool withBody)
{
    // Without a body the answer is a 404 from ErrorResponse, which always carries its text,
    // whatever withBody says.
    if (!body)
        return ErrorResponse(404, "Not Found", "no such test file");
    return ownOk(type, "no-store", *body, withBody);
}

std::string ErrorResponse(int status, std::string_view reason, std::string_view text)
{
    // A newline is added to the text, and Content-Length counts it: "bad" is sent as 4 bytes.
    std::string body(text);
    body += '\n';
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' + std::string(reason) + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // "Connection: close" tells the client that nothing more follows on this connection.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace capture
