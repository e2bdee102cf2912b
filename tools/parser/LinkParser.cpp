/*
 * Turns one proxy share link of the vless, trojan or ss scheme into a JSON outbound object, or
 * throws ConversionError with a readable reason. linkToOutbound trims and bounds the text.
 * splitLink cuts it into scheme, raw userinfo, host and port, path, a decoded query and a cleaned
 * display tag. The per-scheme builder then checks the credentials and resolves the endpoint
 * through parseEndpoint. vless and trojan share tlsBlock and transportBlock for their optional tls
 * and transport members. Query values are percent-decoded once in splitLink, while userinfo and
 * host are decoded by the builder that uses them.
 */
#include "LinkParser.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace vu::links {

namespace {

using json = nlohmann::ordered_json;

// Links come from our own account service; anything this long is not a link.
constexpr std::size_t maxLinkLength = 16 * 1024;

// Each rejection in this file goes through here, so it reaches the caller as a ConversionError
// carrying the reason.
[[noreturn]] void fail(const std::string &why)
{
    throw ConversionError(why);
}

// Lowers byte by byte for schemes, parameter names and enumerated values; the cast to unsigned
// char keeps bytes above 0x7F from reaching tolower as negative values.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Narrows the view without copying, so the result points into the caller's text; cleanTag copies
// it into a string before its buffer goes away.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Returns -1 for anything but a hex digit, which lets percentDecode leave a malformed escape
// untouched.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding, exactly once. A '%' that does not start a valid escape stays as it is; '+' stays '+'.
std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the '%'. For "%41%2", the first escape gives 'A'
        // and the trailing "%2" is copied as is, giving "A%2".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // Any byte can come out here, NUL and line breaks included; cleanValue and
                // cleanTag screen for them afterwards.
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool validUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte in lead position, and any lead byte from 0xF8 up, fails at once.
            return false;
        }
        // The lead byte needs `extra` continuation bytes after it; if they would run past the end,
        // the sequence is cut short and the text fails.
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six payload bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += extra + 1;
    }
    return true;
}

// Only bytes below 0x20 and 0x7F count, so multibyte UTF-8 sequences pass untouched.
bool hasControlCharacters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// A credential or parameter value: decoded UTF-8 without control characters.
std::string cleanValue(std::string_view raw, const char *what)
{
    // Decoding comes before the checks because an encoded "%0A" or "%00" only shows up as a
    // control byte once decoded.
    std::string value = percentDecode(raw);
    if (!validUtf8(value))
        fail(std::string(what) + " is not valid UTF-8");
    if (hasControlCharacters(value))
        fail(std::string(what) + " holds control characters");
    return value;
}

// The display name: decoded, line breaks and other control characters dropped, invalid UTF-8 replaced.
std::string cleanTag(std::string_view raw)
{
    std::string decoded = percentDecode(raw);
    std::string out;
    out.reserve(decoded.size());
    std::size_t i = 0;
    while (i < decoded.size()) {
        const auto c = static_cast<unsigned char>(decoded[i]);
        // The sequence length comes from the lead byte, with 0 for a byte that cannot start one.
        // Each bad byte becomes one U+FFFD and the scan moves on by one byte, so a truncated
        // "\xE2\x82" becomes two replacement characters.
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > decoded.size() || !validUtf8(std::string_view(decoded).substr(i, length))) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            ++i;
            continue;
        }
        // Only single-byte controls are dropped, so "Home%0A" ends up as "Home".
        if (length == 1 && (c < 0x20 || c == 0x7F)) {
            ++i;
            continue;
        }
        out.append(decoded, i, length);
        i += length;
    }
    // Trimming comes after control removal, so a tag made only of spaces and line breaks falls
    // back to fallbackTag, as does a link with no fragment.
    std::string_view trimmed = trim(out);
    return trimmed.empty() ? std::string(fallbackTag) : std::string(trimmed);
}

// Accepts both the standard and the URL-safe alphabet, skips line breaks and allows missing
// padding. Four data characters give three bytes with no bits left over. Two give one byte, and
// the four leftover bits are dropped. A single character leaves six bits, which cannot end valid
// base64, so it fails.
std::optional<std::string> base64Decode(std::string_view text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=') {
            // Padding is counted, not decoded; more than two '=' fails the final check.
            ++padding;
            continue;
        } else if (c == '\n' || c == '\r')
            continue;
        else
            return std::nullopt;
        if (padding > 0)
            return std::nullopt; // data after padding
        buffer = (buffer << 6) | unsigned(v);
        bits += 6;
        // Earlier bits stay above the current ones in the buffer; only the 8 bits just below the
        // remaining count are emitted, so bits that shift out at the top never matter.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2 || bits >= 6)
        return std::nullopt;
    return out;
}

struct Endpoint
{
    std::string host; // bare, IPv6 without brackets
    int port = 0;
};

// Decimal digits only, 1 to 65535, at most five characters, and from_chars must consume the whole
// text. So "443" passes, while "0", "65536", "-80" and "80x" fail.
bool validPort(std::string_view text, int &port)
{
    if (text.empty() || text.size() > 5)
        return false;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// Only the length cap and the character set are checked: letters, digits, '-', '.' and '_'.
bool validHostName(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '-' || c == '.' || c == '_';
    });
}

bool validIpv6(std::string_view host)
{
    if (host.size() < 2 || host.size() > 45 || host.find(':') == std::string_view::npos)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
}

// "host:port", "[v6]:port", or without the port when `defaultPort` is given.
Endpoint parseEndpoint(std::string_view text, std::optional<int> defaultPort)
{
    Endpoint endpoint;
    std::string_view portText;
    bool hasPort = false;
    // Bracketed form: "[::1]:8443" gives host "::1" and port 8443; this host is not
    // percent-decoded.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            fail("the server address has an unclosed bracket");
        endpoint.host = std::string(text.substr(1, close - 1));
        if (!validIpv6(endpoint.host))
            fail("the server address is not a valid IPv6 address");
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                fail("unexpected text after the server address");
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        // The last colon separates the port, so "a:b:80" leaves "a:b" as the host, which the colon
        // check below rejects.
        const auto colon = text.rfind(':');
        if (colon != std::string_view::npos) {
            endpoint.host = std::string(text.substr(0, colon));
            portText = text.substr(colon + 1);
            hasPort = true;
        } else {
            endpoint.host = std::string(text);
        }
        // Decoding comes before the colon check, so an encoded "%3A" in an unbracketed host is
        // caught too.
        endpoint.host = percentDecode(endpoint.host);
        if (endpoint.host.find(':') != std::string::npos)
            fail("an IPv6 server address must be in brackets");
        if (!validHostName(endpoint.host))
            fail("the server address is not a valid host name");
    }
    // The port comes from the text, else from the caller's default (trojan passes 443); if neither
    // exists the link fails, so vless and ss links must name a port.
    if (hasPort) {
        if (!validPort(portText, endpoint.port))
            fail("the server port is not a number between 1 and 65535");
    } else if (defaultPort) {
        endpoint.port = *defaultPort;
    } else {
        fail("the link has no server port");
    }
    return endpoint;
}

// A link split into its pieces; only the fragment is decoded here, the others by their users.
struct LinkParts
{
    std::string scheme;
    std::string_view userinfo; // raw
    bool hasUserinfo = false;
    std::string_view hostPort; // raw
    std::string_view path; // raw, with its leading '/'
    std::vector<std::pair<std::string, std::string>> query; // decoded
    std::string tag;
    std::string_view body; // everything between "://" and '?' or '#' (legacy ss)

    // Linear search that returns the first pair with this key; callers pass lower-case keys
    // because splitLink lowers every name.
    std::optional<std::string> param(std::string_view key) const
    {
        for (const auto &[k, v] : query) {
            if (k == key)
                return v;
        }
        return std::nullopt;
    }
    // An empty value counts as absent, so "sni=" falls back just like a missing sni.
    std::string param(std::string_view key, std::string fallback) const
    {
        auto value = param(key);
        return value && !value->empty() ? *value : std::move(fallback);
    }
};

LinkParts splitLink(std::string_view link)
{
    LinkParts parts;
    const auto schemeEnd = link.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0)
        fail("the link has no scheme");
    parts.scheme = lower(link.substr(0, schemeEnd));
    std::string_view rest = link.substr(schemeEnd + 3);

    // The fragment is cut first, so a raw '#' anywhere, even inside a query value, starts the tag.
    const auto hash = rest.find('#');
    parts.tag = cleanTag(hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1));
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);

    const auto question = rest.find('?');
    std::string_view queryText;
    if (question != std::string_view::npos) {
        queryText = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    parts.body = rest;

    // The query is split before decoding: values may hold %26 and %3D.
    std::size_t start = 0;
    // The loop stops once start passes the end; empty items, such as the one in "a=1&&b=2", are
    // skipped.
    while (start <= queryText.size() && !queryText.empty()) {
        auto amp = queryText.find('&', start);
        if (amp == std::string_view::npos)
            amp = queryText.size();
        std::string_view item = queryText.substr(start, amp - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            // Names are lower-cased, so allowInsecure and allowinsecure are the same parameter. A
            // name without '=' gets an empty value. Duplicates are all kept, but param returns the
            // first.
            std::string key = lower(cleanValue(item.substr(0, eq), "a parameter name"));
            std::string value = eq == std::string_view::npos ? std::string() : cleanValue(item.substr(eq + 1), "a parameter value");
            // A link may carry at most 64 parameters; the 65th makes it fail.
            if (parts.query.size() >= 64)
                fail("the link has too many parameters");
            parts.query.emplace_back(std::move(key), std::move(value));
        }
        start = amp + 1;
    }

    // The last '@' is taken, so a raw '@' inside the credentials stays in userinfo.
    const auto at = rest.rfind('@');
    if (at != std::string_view::npos) {
        parts.userinfo = rest.substr(0, at);
        parts.hasUserinfo = true;
        rest = rest.substr(at + 1);
    }
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
        parts.path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    parts.hostPort = rest;
    return parts;
}

// Case-insensitive "1" or "true"; anything else, "yes" included, is false.
bool isTrue(const std::optional<std::string> &value)
{
    if (!value)
        return false;
    const std::string v = lower(*value);
    return v == "1" || v == "true";
}

// Items are trimmed and empty ones dropped: "h2, ,http/1.1," gives ["h2", "http/1.1"].
std::vector<std::string> splitList(const std::string &text, char separator)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        std::string item(trim(std::string_view(text).substr(start, end - start)));
        if (!item.empty())
            items.push_back(std::move(item));
        start = end + 1;
    }
    return items;
}

// The TLS block of vless and trojan; none when the link turns TLS off.
std::optional<json> tlsBlock(const LinkParts &parts, const Endpoint &endpoint, const std::string &security)
{
    // Callers pass security already lower-cased.
    if (security == "none")
        return std::nullopt;
    if (security != "tls" && security != "reality")
        fail("the security mode \"" + security + "\" is not supported");

    json tls;
    tls["enabled"] = true;
    // The server name falls back from sni to peer to the endpoint host, and an empty value counts
    // as absent at each step.
    tls["server_name"] = parts.param("sni", parts.param("peer", endpoint.host));
    if (isTrue(parts.param("allowinsecure")) || isTrue(parts.param("insecure")) || isTrue(parts.param("allow_insecure")))
        tls["insecure"] = true;
    if (auto alpn = parts.param("alpn"); alpn && !alpn->empty()) {
        auto items = splitList(*alpn, ',');
        if (!items.empty())
            tls["alpn"] = items;
    }
    std::string fingerprint = parts.param("fp", "");
    if (security == "reality" && fingerprint.empty())
        fingerprint = "chrome"; // REALITY needs uTLS
    if (!fingerprint.empty()) {
        json utls;
        utls["enabled"] = true;
        utls["fingerprint"] = fingerprint;
        tls["utls"] = std::move(utls);
    }
    // REALITY adds a reality member next to utls; pbk is required and sid is optional.
    if (security == "reality") {
        const std::string publicKey = parts.param("pbk", "");
        if (publicKey.empty())
            fail("a REALITY link needs its public key (pbk)");
        json reality;
        reality["enabled"] = true;
        reality["public_key"] = publicKey;
        if (auto shortId = parts.param("sid"); shortId && !shortId->empty())
            reality["short_id"] = *shortId;
        tls["reality"] = std::move(reality);
    }
    return tls;
}

// The transport block of vless and trojan; none for raw TCP.
std::optional<json> transportBlock(const LinkParts &parts, const std::string &type)
{
    // Callers pass type lower-cased. Raw TCP yields no transport member, and any header type other
    // than none is rejected.
    if (type == "tcp" || type == "raw") {
        const std::string header = parts.param("headertype", "none");
        if (header != "none")
            fail("TCP header obfuscation \"" + header + "\" is not supported");
        return std::nullopt;
    }
    json transport;
    if (type == "ws") {
        transport["type"] = "ws";
        std::string path = parts.param("path", "/");
        std::optional<int> earlyData;
        // "?ed=N" in the path is Xray's way of asking for early data.
        if (const auto q = path.find('?'); q != std::string::npos) {
            std::string pathQuery = path.substr(q + 1);
            path = path.substr(0, q);
            std::string kept;
            for (const auto &item : splitList(pathQuery, '&')) {
                int value = 0;
                if (item.rfind("ed=", 0) == 0 && validPort(std::string_view(item).substr(3), value))
                    earlyData = value;
                else
                    kept += (kept.empty() ? "" : "&") + item;
            }
            if (!kept.empty())
                path += "?" + kept;
        }
        // A path left empty by the split, or lacking a leading slash, gets one: "ws" becomes
        // "/ws".
        if (path.empty() || path.front() != '/')
            path.insert(path.begin(), '/');
        transport["path"] = path;
        if (auto host = parts.param("host"); host && !host->empty())
            transport["headers"] = json {{"Host", *host}};
        if (earlyData) {
            transport["max_early_data"] = *earlyData;
            transport["early_data_header_name"] = "Sec-WebSocket-Protocol";
        }
    } else if (type == "grpc") {
        transport["type"] = "grpc";
        const std::string serviceName = parts.param("servicename", "");
        if (!serviceName.empty())
            transport["service_name"] = serviceName;
    } else if (type == "http" || type == "h2") {
        transport["type"] = "http";
        if (auto host = parts.param("host"); host && !host->empty())
            transport["host"] = splitList(*host, ',');
        if (auto path = parts.param("path"); path && !path->empty())
            transport["path"] = *path;
    } else if (type == "httpupgrade") {
        transport["type"] = "httpupgrade";
        if (auto host = parts.param("host"); host && !host->empty())
            transport["host"] = *host;
        if (auto path = parts.param("path"); path && !path->empty())
            transport["path"] = *path;
    } else {
        fail("the transport \"" + type + "\" is not supported");
    }
    return transport;
}

json vless(const LinkParts &parts)
{
    if (!parts.hasUserinfo)
        fail("a vless link needs a user id");
    // The id is decoded and lower-cased before the check, so upper-case hex passes and is emitted
    // lower-case.
    const std::string uuid = lower(cleanValue(parts.userinfo, "the user id"));
    // Expects 8-4-4-4-12 form: dashes at exactly these indexes and hex digits everywhere else, 36
    // characters in all.
    static constexpr std::array<std::size_t, 4> dashes {8, 13, 18, 23};
    bool uuidOk = uuid.size() == 36;
    for (std::size_t i = 0; uuidOk && i < uuid.size(); ++i) {
        const bool dash = std::find(dashes.begin(), dashes.end(), i) != dashes.end();
        uuidOk = dash ? uuid[i] == '-' : std::isxdigit(static_cast<unsigned char>(uuid[i])) != 0;
    }
    if (!uuidOk)
        fail("the user id of a vless link is not a UUID");
    const std::string encryption = lower(parts.param("encryption", "none"));
    if (encryption != "none")
        fail("vless encryption \"" + encryption + "\" is not supported");

    // vless has no default port, and security defaults to none.
    const Endpoint endpoint = parseEndpoint(parts.hostPort, std::nullopt);
    const std::string security = lower(parts.param("security", "none"));
    const std::string type = lower(parts.param("type", "tcp"));
    // flow is compared exactly as given, without lower-casing.
    const std::string flow = parts.param("flow", "");
    if (!flow.empty()) {
        if (flow != "xtls-rprx-vision" && flow != "xtls-rprx-vision-udp443")
            fail("the flow \"" + flow + "\" is not supported");
        // Vision is refused over ws, grpc and the other transports, and also when security is
        // none.
        if ((type != "tcp" && type != "raw") || security == "none")
            fail("the Vision flow needs raw TCP with TLS or REALITY");
    }

    // ordered_json keeps keys in insertion order, so the output lists them as set here.
    json out;
    out["type"] = "vless";
    out["tag"] = parts.tag;
    out["server"] = endpoint.host;
    out["server_port"] = endpoint.port;
    out["uuid"] = uuid;
    if (!flow.empty())
        out["flow"] = flow;
    if (auto packetEncoding = parts.param("packetencoding"); packetEncoding && !packetEncoding->empty())
        out["packet_encoding"] = *packetEncoding;
    if (auto tls = tlsBlock(parts, endpoint, security))
        out["tls"] = std::move(*tls);
    if (auto transport = transportBlock(parts, type))
        out["transport"] = std::move(*transport);
    return out;
}

json trojan(const LinkParts &parts)
{
    if (!parts.hasUserinfo)
        fail("a trojan link needs a password");
    const std::string password = cleanValue(parts.userinfo, "the password");
    if (password.empty())
        fail("a trojan link needs a password");
    const Endpoint endpoint = parseEndpoint(parts.hostPort, 443);
    // Unlike vless, trojan defaults to TLS and port 443; security=none gives a plain trojan
    // outbound.
    const std::string security = lower(parts.param("security", "tls"));
    const std::string type = lower(parts.param("type", "tcp"));
    if (!parts.param("flow", "").empty())
        fail("trojan links carry no flow");

    json out;
    out["type"] = "trojan";
    out["tag"] = parts.tag;
    out["server"] = endpoint.host;
    out["server_port"] = endpoint.port;
    out["password"] = password;
    if (auto tls = tlsBlock(parts, endpoint, security))
        out["tls"] = std::move(*tls);
    if (auto transport = transportBlock(parts, type))
        out["transport"] = std::move(*transport);
    return out;
}

// Exact match against the lower-cased method name.
bool knownShadowsocksMethod(const std::string &method)
{
    static constexpr std::array<std::string_view, 20> methods {
        "none", "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
        "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
        "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
        "rc4-md5", "chacha20-ietf", "xchacha20", "plain", "chacha20"};
    return std::find(methods.begin(), methods.end(), method) != methods.end();
}

json shadowsocks(const LinkParts &parts)
{
    std::string method;
    std::string password;
    Endpoint endpoint;

    // Splits at the first colon, so the password may itself hold colons: "aes-256-gcm:a:b" gives
    // the password "a:b".
    auto splitCredentials = [&](const std::string &credentials) {
        const auto colon = credentials.find(':');
        if (colon == std::string::npos)
            fail("the shadowsocks credentials are not method:password");
        method = lower(credentials.substr(0, colon));
        password = credentials.substr(colon + 1);
    };

    if (parts.hasUserinfo) {
        // SIP002: base64url("method:password"), or plain percent-encoded "method:password" (always so for 2022).
        const std::string decoded = percentDecode(parts.userinfo);
        // A colon after decoding means plain method:password; otherwise the userinfo must decode
        // as base64.
        if (decoded.find(':') != std::string::npos) {
            splitCredentials(decoded);
        } else {
            auto fromBase64 = base64Decode(decoded);
            if (!fromBase64)
                fail("the shadowsocks credentials are neither base64 nor method:password");
            splitCredentials(*fromBase64);
        }
        endpoint = parseEndpoint(parts.hostPort, std::nullopt);
        // SIP002 allows only an empty path or "/" before the query.
        if (!parts.path.empty() && parts.path != "/")
            fail("unexpected path in a shadowsocks link");
    } else {
        // Legacy form: the whole "method:password@host:port" in base64.
        auto decoded = base64Decode(percentDecode(parts.body));
        if (!decoded)
            fail("the shadowsocks link is neither SIP002 nor legacy base64");
        // The last '@' separates the credentials from the server, so the password may contain '@'.
        const auto at = decoded->rfind('@');
        if (at == std::string::npos)
            fail("the legacy shadowsocks link has no server");
        splitCredentials(decoded->substr(0, at));
        endpoint = parseEndpoint(std::string_view(*decoded).substr(at + 1), std::nullopt);
    }
    // Checked after either form, since base64 can yield any bytes.
    if (!validUtf8(password) || hasControlCharacters(password) || !validUtf8(method))
        fail("the shadowsocks password is not printable text");
    if (!knownShadowsocksMethod(method))
        fail("the shadowsocks method is not supported");
    // Only none and plain may have an empty password.
    if (password.empty() && method != "none" && method != "plain")
        fail("the shadowsocks password is empty");

    json out;
    out["type"] = "shadowsocks";
    out["tag"] = parts.tag;
    out["server"] = endpoint.host;
    out["server_port"] = endpoint.port;
    out["method"] = method;
    out["password"] = password;
    // Only the first ';' splits the plugin, so "obfs-local;obfs=http;obfs-host=x" gives plugin
    // obfs-local and plugin_opts "obfs=http;obfs-host=x".
    if (auto plugin = parts.param("plugin"); plugin && !plugin->empty()) {
        const auto semicolon = plugin->find(';');
        std::string name = plugin->substr(0, semicolon);
        const std::string options = semicolon == std::string::npos ? std::string() : plugin->substr(semicolon + 1);
        // simple-obfs is accepted as another name for obfs-local.
        if (name == "simple-obfs")
            name = "obfs-local";
        if (name != "obfs-local" && name != "v2ray-plugin")
            fail("the shadowsocks plugin \"" + name + "\" is not supported");
        out["plugin"] = name;
        if (!options.empty())
            out["plugin_opts"] = options;
    }
    return out;
}

} // namespace

// Whitespace is trimmed before the emptiness and length checks, so the cap applies to the trimmed
// text. The scheme matches case-insensitively because splitLink lowers it.
json linkToOutbound(std::string_view link)
{
    link = trim(link);
    if (link.empty())
        fail("the link is empty");
    if (link.size() > maxLinkLength)
        fail("the link is too long");
    const LinkParts parts = splitLink(link);
    if (parts.scheme == "vless")
        return vless(parts);
    if (parts.scheme == "trojan")
        return trojan(parts);
    if (parts.scheme == "ss")
        return shadowsocks(parts);
    fail("links of this scheme are not supported");
}

// Wraps the single outbound in an "outbounds" array; any ConversionError from linkToOutbound
// passes through unchanged.
json outboundsDocument(std::string_view link)
{
    json document;
    document["outbounds"] = json::array({linkToOutbound(link)});
    return document;
}

} // namespace vu::links
