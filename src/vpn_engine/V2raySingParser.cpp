/*
 * Builds the core's JSON configuration from one share link. linkToOutbound runs the "parser" tool
 * from the tool directory on the link and keeps the first outbound of its JSON answer. parse then
 * fills the DNS, inbound, outbound, route and experimental sections around that outbound, and
 * config and json assemble them. The sections only grow, so parse is meant to run once per
 * builder: a second run would find "select" already present and throw tagIsExist.
 */
#include "vpn_engine/V2raySingParser.h"

#include <QDir>
#include <QUrl>

namespace vu {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann JSON holds std::string; toStdString gives the text's UTF-8 bytes.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

V2raySingParser::V2raySingParser(std::shared_ptr<ProcessRunner> processes, CoreConfigSettings settings,
                                 ToolDirectoryQuery toolDirectory)
    : _processes(std::move(processes))
    , _settings(std::move(settings))
    , _toolDirectory(std::move(toolDirectory))
{
}

QCoro::Task<Json> V2raySingParser::linkToOutbound(QString link)
{
    // A missing query and a query that names no directory are both reported as invalidUri, the
    // same as a link the tool rejects.
    const std::optional<QString> directory = _toolDirectory ? _toolDirectory() : std::nullopt;
    if (!directory)
        throw V2rayParserError(V2rayParserErrorType::invalidUri);
    const QString program = QDir(*directory).filePath(QStringLiteral("parser"));
    const QStringList arguments {link};
    // The local reference keeps the runner alive through the await.
    std::shared_ptr<ProcessRunner> processes = _processes;
    const ProcessResult result = co_await processes->run(program, arguments);
    // Any crash or nonzero exit counts as a bad link; the tool's output is not quoted in the
    // error.
    if (result.crashed || result.exitCode != 0)
        throw V2rayParserError(V2rayParserErrorType::invalidUri);

    // The first line is the converter's banner. The answer holds credentials: no error quotes it.
    const QByteArray &output = result.standardOutput;
    const qsizetype lineBreak = output.indexOf('\n');
    if (lineBreak < 0)
        throw AppException(QStringLiteral("The converter's answer has no line after its first"));
    // Parsing starts at the line break itself, which JSON treats as whitespace: for
    // "banner\n{...}" it reads "\n{...}". With exceptions off, malformed text yields a discarded
    // value instead of throwing.
    const Json document = Json::parse(output.constData() + lineBreak, output.constData() + output.size(), nullptr, false);
    if (document.is_discarded())
        throw AppException(QStringLiteral("The converter's answer is not JSON"));
    // Only the first outbound is used; any further ones are ignored.
    if (!document.is_object() || !document.contains("outbounds") || !document["outbounds"].is_array()
        || document["outbounds"].empty())
        throw AppException(QStringLiteral("The converter's answer has no outbounds"));
    const Json &first = document["outbounds"][0];
    if (!first.is_object())
        throw AppException(QStringLiteral("The converter's first outbound is not an object"));
    co_return first;
}

std::optional<int> V2raySingParser::getTagIndex(const Json &tag) const
{
    for (std::size_t i = 0; i < _outbounds.size(); ++i) {
        const Json &outbound = _outbounds[i];
        const auto it = outbound.find("tag");
        // An outbound without "tag" compares as null, so a null tag matches the first untagged
        // outbound.
        const Json &own = it == outbound.end() ? Json() : *it;
        if (own == tag)
            return int(i);
    }
    return std::nullopt;
}

void V2raySingParser::addOutbound(Json outbound)
{
    const auto it = outbound.find("tag");
    // An absent tag becomes null, so a second untagged outbound also counts as a duplicate.
    const Json tag = it == outbound.end() ? Json() : *it;
    if (getTagIndex(tag))
        throw V2rayParserError(V2rayParserErrorType::tagIsExist);
    _outbounds.push_back(std::move(outbound));
}

QCoro::Task<void> V2raySingParser::parse(QString link)
{
    const Json outbound = co_await linkToOutbound(link);
    const auto tagIt = outbound.find("tag");
    // The tag must be text because it is placed by name in the selector's and urltest's outbound
    // lists below.
    if (tagIt == outbound.end() || !tagIt->is_string())
        throw AppException(QStringLiteral("The converted outbound's tag is not a text"));
    const std::string tag = tagIt->get<std::string>();
    _tag = QString::fromStdString(tag);
    const auto serverIt = outbound.find("server");
    // A missing "server" leaves null, which then becomes the direct DNS rule's domain.
    const Json server = serverIt == outbound.end() ? Json() : *serverIt;

    Json staticAddresses = Json::array();
    for (const QString &address : _settings.dohResolverAddresses)
        staticAddresses.push_back(utf8(address));
    Json staticIps = Json::object();
    staticIps[utf8(QUrl(_settings.dohResolverUrl).host())] = staticAddresses;

    // The servers chain: dns-remote resolves its address through dns-direct, and dns-direct
    // through dns-local. The DoH server leaves through direct-fragment. Every detour named here
    // must match an outbound tag added below.
    _dns["servers"] = Json::array({
        Json {{"tag", "dns-remote"}, {"address", "udp://1.1.1.1"}, {"address_resolver", "dns-direct"}},
        Json {{"tag", "dns-trick-direct"}, {"address", utf8(_settings.dohResolverUrl)}, {"detour", "direct-fragment"}},
        Json {{"tag", "dns-direct"}, {"address", "1.1.1.1"}, {"address_resolver", "dns-local"}, {"detour", "direct"}},
        Json {{"tag", "dns-local"}, {"address", "local"}, {"detour", "direct"}},
        Json {{"tag", "dns-block"}, {"address", "rcode://success"}},
    });
    _dns["rules"] = Json::array({
        // The VPN server's own name resolves directly, never through the tunnel it is needed for.
        Json {{"domain", server}, {"server", "dns-direct"}},
        Json {{"domain", utf8(_settings.connectivityCheckDomain)}, {"server", "dns-remote"}, {"rewrite_ttl", 3000}},
    });
    // Names that no rule matches are resolved by dns-remote.
    _dns["final"] = "dns-remote";
    _dns["static_ips"] = staticIps;
    _dns["independent_cache"] = true;

    // Port 10315 is the port of V2rayDesktop::proxyAddress. The core leaves the system proxy alone
    // because the driver sets it.
    _inbounds.push_back(Json {{"type", "mixed"},
                              {"tag", "mixed-in"},
                              {"listen", "127.0.0.1"},
                              {"listen_port", 10315},
                              {"sniff", true},
                              {"sniff_override_destination", true},
                              {"set_system_proxy", false}});
    // Queries arriving on this inbound are sent to dns-out by the first route rule.
    _inbounds.push_back(Json {{"type", "direct"}, {"tag", "dns-in"}, {"listen", "127.0.0.1"}, {"listen_port", 16450}});

    addOutbound(Json {{"type", "selector"}, {"tag", "select"}, {"outbounds", Json::array({"auto", tag})}, {"default", "auto"}});
    addOutbound(Json {{"type", "urltest"},
                      {"tag", "auto"},
                      {"outbounds", Json::array({tag})},
                      {"url", utf8(_settings.urlTestUrl)},
                      {"interval", "10m0s"},
                      {"idle_timeout", "1h40m0s"}});
    addOutbound(outbound);
    // These fixed outbounds are the targets named by the DNS servers and route rules.
    _outbounds.push_back(Json {{"type", "dns"}, {"tag", "dns-out"}});
    _outbounds.push_back(Json {{"type", "direct"}, {"tag", "direct"}});
    _outbounds.push_back(Json {{"type", "direct"},
                               {"tag", "direct-fragment"},
                               {"tls_fragment", Json {{"enabled", true}, {"size", "10-30"}, {"sleep", "2-8"}}}});
    _outbounds.push_back(Json {{"type", "direct"}, {"tag", "bypass"}});
    _outbounds.push_back(Json {{"type", "block"}, {"tag", "block"}});

    // DNS traffic, whether from dns-in or on port 53, goes to dns-out. The clash mode picks direct
    // or select, and everything else falls through to "select".
    _route["rules"] = Json::array({
        Json {{"inbound", "dns-in"}, {"outbound", "dns-out"}},
        Json {{"port", 53}, {"outbound", "dns-out"}},
        Json {{"clash_mode", "Direct"}, {"outbound", "direct"}},
        Json {{"clash_mode", "Global"}, {"outbound", "select"}},
    });
    _route["final"] = "select";
    _route["auto_detect_interface"] = true;
    _route["override_android_vpn"] = true;

    _experimental["cache_file"] = Json {{"enabled", true}, {"path", "clash.db"}};
    _experimental["clash_api"] = Json {{"external_controller", "127.0.0.1:16756"}, {"secret", utf8(_settings.clashApiSecret)}};
    // This listen address equals V2rayDesktop::statisticsAddress, where the driver reads traffic
    // totals. Only the two inbounds are counted.
    _experimental["v2ray_api"] = Json {{"listen", "127.0.0.1:8194"},
                                       {"stats", Json {{"enabled", true}, {"inbounds", Json::array({"mixed-in", "dns-in"})}}}};
}

Json V2raySingParser::config() const
{
    // ordered_json keeps the keys in this insertion order. parse never fills _log or _ntp, so they
    // stay empty objects.
    Json config = Json::object();
    config["log"] = _log;
    config["dns"] = _dns;
    config["ntp"] = _ntp;
    config["inbounds"] = _inbounds;
    config["outbounds"] = _outbounds;
    config["route"] = _route;
    config["experimental"] = _experimental;
    return config;
}

QString V2raySingParser::json() const
{
    // With ensure_ascii off, non-ASCII stays as UTF-8 bytes, which fromStdString decodes back into
    // text.
    return QString::fromStdString(config().dump(2, ' ', false));
}

} // namespace vu
