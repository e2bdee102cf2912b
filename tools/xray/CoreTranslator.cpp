/*
 * Turns a parsed sing-box configuration into a v2ray 4.34 configuration, or throws
 * UnsupportedFeature when a setting would not carry over. translate reads the outbounds first. It
 * collapses selector and urltest groups into a tag-to-member map, maps direct, dns and block to
 * built-in protocols, and hands the single proxy to proxyOutbound, which adds transport and TLS
 * through streamSettings. Inbounds, DNS servers, the optional statistics API and routing rules
 * follow, with every group tag resolved to a concrete outbound. The readers text and number refuse
 * a wrong type, flag reads anything but a true boolean as false, and onlyKeys refuses keys the
 * output would not carry.
 */
#include "CoreTranslator.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vu::standin {

namespace {

using json = nlohmann::ordered_json;

// Every refusal goes through here, so callers see one exception type. [[noreturn]] lets
// value-returning helpers end in a refusal without a return statement.
[[noreturn]] void refuse(const std::string &what)
{
    throw UnsupportedFeature(what);
}

// A missing key and a JSON null both give the fallback, so optional fields need no separate check.
// Any other non-string value is refused rather than converted.
std::string text(const json &object, const char *key, const std::string &fallback = {})
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        refuse(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

// Requires a JSON integer, so a missing key, a float such as 443.0 or the string "443" are all
// refused.
int number(const json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        refuse(std::string("\"") + key + "\" is missing or not a number");
    return it->get<int>();
}

// A missing key, the string "true" and the number 1 all read as false, so disabled and absent look
// the same to callers.
bool flag(const json &object, const char *key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Every key of `object` must be one we carry; anything else would be dropped without a word.
void onlyKeys(const json &object, std::initializer_list<const char *> known, const std::string &where)
{
    // The first unknown key stops the translation, and where names the section it came from.
    for (const auto &[key, value] : object.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char *k) { return key == k; }))
            refuse(where + ": \"" + key + "\" has no v2ray 4.34 equivalent");
    }
}

// "127.0.0.1:8194" → host and port.
std::pair<std::string, int> hostPort(const std::string &address)
{
    const auto colon = address.rfind(':');
    if (colon == std::string::npos)
        refuse("the address \"" + address + "\" has no port");
    try {
        // std::stoi throws on a port such as "abc", and the catch below turns that into a refusal.
        return {address.substr(0, colon), std::stoi(address.substr(colon + 1))};
    } catch (const std::exception &) {
        refuse("the address \"" + address + "\" has no valid port");
    }
}

// With no transport block the network stays tcp and no transport settings are attached. Security
// is tls only when tls.enabled is literally true.
json streamSettings(const json &outbound, const std::string &where)
{
    json stream;
    std::string network = "tcp";
    json transportSettings;
    if (auto it = outbound.find("transport"); it != outbound.end()) {
        const json &transport = *it;
        const std::string type = text(transport, "type");
        if (type == "ws") {
            onlyKeys(transport, {"type", "path", "headers", "max_early_data", "early_data_header_name"}, where + " ws");
            // Only a positive max_early_data is refused, so 0 or an absent key passes.
            if (transport.value("max_early_data", 0) > 0)
                refuse(where + ": WebSocket early data is not carried by v2ray 4.34");
            network = "ws";
            // An absent or null path becomes "/". Headers are copied only when they form a
            // non-empty object.
            transportSettings["path"] = text(transport, "path", "/");
            if (auto headers = transport.find("headers"); headers != transport.end() && headers->is_object()
                && !headers->empty())
                transportSettings["headers"] = *headers;
        } else if (type == "http") {
            onlyKeys(transport, {"type", "host", "path"}, where + " http");
            network = "http";
            // host is copied exactly as given, whether array or string.
            if (auto hosts = transport.find("host"); hosts != transport.end())
                transportSettings["host"] = *hosts;
            if (transport.contains("path"))
                transportSettings["path"] = text(transport, "path");
        } else if (type == "grpc" || type == "httpupgrade" || type == "quic") {
            refuse(where + ": the " + type + " transport is not supported by v2ray 4.34");
        } else {
            refuse(where + ": unknown transport \"" + type + "\"");
        }
    }
    // The settings object goes only under the key for the chosen network, so a plain tcp stream
    // carries none.
    stream["network"] = network;
    if (network == "ws")
        stream["wsSettings"] = transportSettings;
    else if (network == "http")
        stream["httpSettings"] = transportSettings;

    // A tls block whose enabled is not true counts as no TLS, and its other keys are not checked.
    if (auto it = outbound.find("tls"); it != outbound.end() && flag(*it, "enabled")) {
        const json &tls = *it;
        onlyKeys(tls, {"enabled", "server_name", "insecure", "alpn", "utls", "reality"}, where + " tls");
        if (auto reality = tls.find("reality"); reality != tls.end() && flag(*reality, "enabled"))
            refuse(where + ": REALITY is not supported by v2ray 4.34");
        if (auto utls = tls.find("utls"); utls != tls.end() && flag(*utls, "enabled"))
            refuse(where + ": uTLS fingerprints are not supported by v2ray 4.34");
        json tlsSettings;
        if (tls.contains("server_name"))
            tlsSettings["serverName"] = text(tls, "server_name");
        // Always written, so a missing insecure key yields an explicit false.
        tlsSettings["allowInsecure"] = flag(tls, "insecure");
        if (auto alpn = tls.find("alpn"); alpn != tls.end() && alpn->is_array() && !alpn->empty())
            tlsSettings["alpn"] = *alpn;
        stream["security"] = "tls";
        stream["tlsSettings"] = tlsSettings;
    } else {
        stream["security"] = "none";
    }
    return stream;
}

// Each supported type first rejects unknown keys, then builds settings with exactly one server
// entry. vless and trojan fall through to the shared stream settings, while shadowsocks returns
// early without them.
json proxyOutbound(const json &outbound)
{
    const std::string type = text(outbound, "type");
    const std::string tag = text(outbound, "tag");
    const std::string where = "outbound \"" + tag + "\"";
    json out;
    out["tag"] = tag;
    if (type == "vless") {
        onlyKeys(outbound, {"type", "tag", "server", "server_port", "uuid", "flow", "packet_encoding", "tls", "transport"}, where);
        // An absent or null flow reads as empty and passes. Any non-empty flow is refused.
        if (!text(outbound, "flow").empty())
            refuse(where + ": the flow \"" + text(outbound, "flow") + "\" (Vision/XTLS) is not supported by v2ray 4.34");
        out["protocol"] = "vless";
        json user {{"id", text(outbound, "uuid")}, {"encryption", "none"}};
        out["settings"] = {{"vnext", json::array({{{"address", text(outbound, "server")},
                                                    {"port", number(outbound, "server_port")},
                                                    {"users", json::array({user})}}})}};
    } else if (type == "trojan") {
        onlyKeys(outbound, {"type", "tag", "server", "server_port", "password", "tls", "transport"}, where);
        out["protocol"] = "trojan";
        out["settings"] = {{"servers", json::array({{{"address", text(outbound, "server")},
                                                      {"port", number(outbound, "server_port")},
                                                      {"password", text(outbound, "password")}}})}};
    } else if (type == "shadowsocks") {
        onlyKeys(outbound, {"type", "tag", "server", "server_port", "method", "password", "plugin", "plugin_opts"}, where);
        if (!text(outbound, "plugin").empty())
            refuse(where + ": shadowsocks plugins are not supported by v2ray 4.34");
        std::string method = text(outbound, "method");
        // Only these four methods pass. For example, "2022-blake3-aes-128-gcm" or "aes-256-cfb" is
        // refused.
        static const std::set<std::string> carried {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "none"};
        if (!carried.count(method))
            refuse(where + ": the shadowsocks method \"" + method + "\" is not supported by v2ray 4.34");
        out["protocol"] = "shadowsocks";
        out["settings"] = {{"servers", json::array({{{"address", text(outbound, "server")},
                                                      {"port", number(outbound, "server_port")},
                                                      {"method", method},
                                                      {"password", text(outbound, "password")}}})}};
        return out; // shadowsocks in v2ray 4.34 takes no stream security
    } else {
        refuse(where + ": outbound type \"" + type + "\" is not supported");
    }
    // Reached only for vless and trojan, because shadowsocks returns above and every other type
    // refuses.
    out["streamSettings"] = streamSettings(outbound, where);
    return out;
}

bool isIpAddress(const std::string &host)
{
    return !host.empty()
        && std::all_of(host.begin(), host.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':'; })
        && host.find_first_of(".:") != std::string::npos;
}

} // namespace

// Outbounds are read first because route rules and final need the group map and the proxy tag.
// Outbounds are reordered last, once the final tag is known.
json translate(const json &singBox)
{
    if (!singBox.is_object())
        refuse("the configuration is not a JSON object");

    // Groups (selector, urltest) have no v2ray equivalent: each resolves to the outbound it would pick
    // first, which with one proxy is that proxy.
    std::map<std::string, std::string> groupPick;
    std::vector<json> outbounds;
    std::string proxyTag;
    // A missing outbounds key iterates an empty array, which then fails the no-proxy check below.
    for (const json &outbound : singBox.value("outbounds", json::array())) {
        const std::string type = text(outbound, "type");
        const std::string tag = text(outbound, "tag");
        if (type == "selector") {
            std::string pick = text(outbound, "default");
            // Without a default the selector takes its first member. With neither, the group maps
            // to an empty tag.
            if (pick.empty() && outbound.contains("outbounds") && !outbound["outbounds"].empty())
                pick = outbound["outbounds"][0].get<std::string>();
            groupPick[tag] = pick;
        } else if (type == "urltest") {
            const json members = outbound.value("outbounds", json::array());
            if (members.empty())
                refuse("outbound group \"" + tag + "\" is empty");
            // urltest members are not probed; the first listed member is taken.
            groupPick[tag] = members[0].get<std::string>();
        } else if (type == "direct") {
            // tls_fragment only shapes the DNS-over-HTTPS resolver, which this translation leaves out.
            outbounds.push_back({{"tag", tag}, {"protocol", "freedom"}});
        } else if (type == "dns") {
            outbounds.push_back({{"tag", tag}, {"protocol", "dns"}});
        } else if (type == "block") {
            outbounds.push_back({{"tag", tag}, {"protocol", "blackhole"}});
        } else {
            // Any type not handled above is treated as the proxy, so a second vless or trojan
            // outbound is refused here.
            if (!proxyTag.empty())
                refuse("more than one proxy outbound");
            outbounds.push_back(proxyOutbound(outbound));
            proxyTag = tag;
        }
    }
    if (proxyTag.empty())
        refuse("the configuration has no proxy outbound");
    // Only translated outbounds are compared. Group tags live in groupPick and are not part of
    // this check.
    std::set<std::string> seen;
    for (const json &outbound : outbounds) {
        // v2ray would pick one of two equal tags without a word.
        if (!seen.insert(outbound["tag"].get<std::string>()).second)
            refuse("two outbounds share the tag \"" + outbound["tag"].get<std::string>() + "\"");
    }

    // Follows group-to-member links for at most eight steps, so nested groups resolve. For
    // example, with "select" → "auto" and "auto" → "vpn", resolving "select" gives "vpn" after two
    // steps. A tag that is not a group comes back unchanged.
    auto resolve = [&](std::string tag) {
        for (int depth = 0; depth < 8 && groupPick.count(tag); ++depth)
            tag = groupPick[tag];
        return tag;
    };

    json inbounds = json::array();
    for (const json &inbound : singBox.value("inbounds", json::array())) {
        const std::string type = text(inbound, "type");
        json out;
        out["tag"] = text(inbound, "tag");
        out["listen"] = text(inbound, "listen", "127.0.0.1");
        out["port"] = number(inbound, "listen_port");
        if (type == "mixed") {
            // v2ray 4.34 has no mixed inbound: SOCKS on the same port (HTTP proxy requests are refused there).
            out["protocol"] = "socks";
            // Authentication is off and UDP is on. Sniffing is added only when both sniff and
            // sniff_override_destination are true.
            out["settings"] = {{"auth", "noauth"}, {"udp", true}};
            if (flag(inbound, "sniff") && flag(inbound, "sniff_override_destination"))
                out["sniffing"] = {{"enabled", true}, {"destOverride", json::array({"http", "tls"})}};
        } else if (type == "direct") {
            // The DNS listener: every query goes to the DNS outbound through the routing rules.
            out["protocol"] = "dokodemo-door";
            out["settings"] = {{"address", "1.1.1.1"}, {"port", 53}, {"network", "tcp,udp"}};
        } else {
            refuse("inbound type \"" + type + "\" is not supported");
        }
        inbounds.push_back(out);
    }

    json config;
    config["log"] = {{"loglevel", "warning"}};

    // DNS: plain resolvers in order; "local" is the system's resolver; DNS-over-HTTPS and rcode servers
    // are left out. The VPN server's own name needs no rule: v2ray's outbounds resolve their server
    // through the system, never through the tunnel.
    json servers = json::array();
    if (auto dns = singBox.find("dns"); dns != singBox.end()) {
        for (const json &server : dns->value("servers", json::array())) {
            std::string address = text(server, "address");
            if (address.rfind("udp://", 0) == 0)
                address = address.substr(6);
            if (address == "local")
                servers.push_back("localhost");
            else if (isIpAddress(address))
                servers.push_back(address);
        }
    }
    config["dns"] = {{"servers", servers}};

    json rules = json::array();
    // Runs only when experimental.v2ray_api exists. It adds a dokodemo-door inbound on the listen
    // address, the StatsService API, per-inbound traffic counters and a rule sending that inbound
    // to the api handler.
    if (auto api = singBox.find("experimental"); api != singBox.end() && api->contains("v2ray_api")) {
        const json &v2rayApi = (*api)["v2ray_api"];
        // A missing listen reads as empty and is refused for having no port.
        const auto [host, port] = hostPort(text(v2rayApi, "listen"));
        inbounds.push_back({{"tag", apiInboundTag},
                            {"listen", host},
                            {"port", port},
                            {"protocol", "dokodemo-door"},
                            {"settings", {{"address", host}}}});
        config["api"] = {{"tag", "api"}, {"services", json::array({"StatsService"})}};
        config["stats"] = json::object();
        config["policy"] = {{"system", {{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};
        // Pushed before any route rule, so API traffic matches first.
        rules.push_back({{"type", "field"}, {"inboundTag", json::array({apiInboundTag})}, {"outboundTag", "api"}});
    }
    config["inbounds"] = inbounds;

    // The proxy stays the final target when the route block or its final key is absent.
    std::string finalTag = proxyTag;
    if (auto route = singBox.find("route"); route != singBox.end()) {
        for (const json &rule : route->value("rules", json::array())) {
            // The clash API's mode switch does not exist here; in its default mode those rules never match.
            if (rule.contains("clash_mode"))
                continue;
            json out {{"type", "field"}};
            if (rule.contains("inbound")) {
                // A single inbound tag is wrapped into a one-element array, since inboundTag is
                // written as a list.
                json tags = rule["inbound"].is_array() ? rule["inbound"] : json::array({rule["inbound"]});
                out["inboundTag"] = tags;
            } else if (rule.contains("port")) {
                // A numeric port such as 53 becomes the string "53". A string such as "1000-2000"
                // passes through unchanged.
                out["port"] = rule["port"].is_number() ? std::to_string(rule["port"].get<int>()) : text(rule, "port");
            } else {
                refuse("a routing rule v2ray 4.34 cannot express");
            }
            // A group tag becomes its concrete member, so a rule aimed at a selector lands on that
            // selector's default.
            out["outboundTag"] = resolve(text(rule, "outbound"));
            rules.push_back(out);
        }
        finalTag = resolve(text(*route, "final", proxyTag));
    }
    config["routing"] = {{"domainStrategy", "AsIs"}, {"rules", rules}};

    // v2ray sends everything unmatched to its first outbound.
    std::stable_partition(outbounds.begin(), outbounds.end(), [&](const json &o) { return o["tag"] == finalTag; });
    // After the partition above, the final outbound comes first and the rest keep their order. For
    // example, [direct, vpn, block] with final vpn becomes [vpn, direct, block].
    config["outbounds"] = outbounds;
    return config;
}

} // namespace vu::standin
