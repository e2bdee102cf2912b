// v2ray-stats-reader -e <host:port> -t <seconds>
// Reads the traffic counters and the uptime from v2ray's statistics API and prints to standard error, the
// last word of each line being the number:
//   upload total: <bytes>
//   download total: <bytes>
//   duration seconds: <whole seconds>
// The totals add up every inbound's counters except the statistics API's own; a counter v2ray has not
// created yet counts as 0. When the API does not answer within the -t seconds, or answers with an error
// or something that is not a reply, one line that ends in no number goes to standard error and the exit
// code is 1. Usage errors exit with 2.
//
// The client starts it once a second for as long as it is connected, so it talks gRPC itself (both calls
// side by side over one HTTP/2 connection) instead of starting a helper, and links no Qt.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GrpcCalls.h"
#include "stats_command.pb-c.h"

namespace {

using namespace statsreader;

constexpr std::string_view apiInboundTag = "api"; // the tag the core stand-in gives the API's own inbound

using QueryStatsRequest = V2ray__Core__App__Stats__Command__QueryStatsRequest;
using QueryStatsResponse = V2ray__Core__App__Stats__Command__QueryStatsResponse;
using SysStatsRequest = V2ray__Core__App__Stats__Command__SysStatsRequest;
using SysStatsResponse = V2ray__Core__App__Stats__Command__SysStatsResponse;

int usage()
{
    std::fputs("v2ray-stats-reader: usage: v2ray-stats-reader -e <host:port> -t <seconds>\n", stderr);
    return 2;
}

// A decimal int as the reader has always taken it: white space around it and a sign allowed, nothing else.
std::optional<int> parseInt(std::string_view text)
{
    auto space = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

// "host:port", the host possibly a bracketed IPv6 literal.
bool splitEndpoint(const std::string &endpoint, std::string &host, std::string &port)
{
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == endpoint.size())
        return false;
    host = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto number = parseInt(port);
    return port.find_first_not_of("0123456789") == std::string::npos && number && *number > 0
        && *number <= 65535;
}

std::string methodPath(const char *method)
{
    return std::string("/") + v2ray__core__app__stats__command__stats_service__descriptor.name + "/" + method;
}

std::string packed(const ProtobufCMessage *message)
{
    std::string bytes(protobuf_c_message_get_packed_size(message), '\0');
    protobuf_c_message_pack(message, reinterpret_cast<std::uint8_t *>(bytes.data()));
    return bytes;
}

// "inbound>>>TAG>>>traffic>>>uplink" or "...>>>downlink"; other counters (outbounds, users) are not ours.
void addCounter(std::string_view name, std::int64_t value, long long &upload, long long &download)
{
    constexpr std::string_view prefix = "inbound>>>";
    constexpr std::string_view uplink = ">>>traffic>>>uplink";
    constexpr std::string_view downlink = ">>>traffic>>>downlink";
    if (name.substr(0, prefix.size()) != prefix)
        return;
    name.remove_prefix(prefix.size());
    long long *total = nullptr;
    if (name.size() >= uplink.size() && name.substr(name.size() - uplink.size()) == uplink) {
        name.remove_suffix(uplink.size());
        total = &upload;
    } else if (name.size() >= downlink.size() && name.substr(name.size() - downlink.size()) == downlink) {
        name.remove_suffix(downlink.size());
        total = &download;
    }
    if (!total || name == apiInboundTag)
        return;
    if (value > 0) // a counter only grows; anything else carries nothing
        *total += value;
}

int fail(const std::string &endpoint, const std::string &why)
{
    std::fprintf(stderr, "v2ray-stats-reader: the statistics API at %s %s.\n", endpoint.c_str(), why.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string endpoint;
    int seconds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-e" && i + 1 < argc) {
            endpoint = argv[++i];
        } else if (arg == "-t" && i + 1 < argc) {
            const auto value = parseInt(argv[++i]);
            if (!value || *value <= 0) {
                std::fputs("v2ray-stats-reader: -t takes a positive number of seconds\n", stderr);
                return 2;
            }
            seconds = *value;
        } else {
            return usage();
        }
    }
    if (endpoint.empty())
        return usage();

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string host, port;
    Connection connection;
    if (!splitEndpoint(endpoint, host, port) || !connection.open(host, port, deadline))
        return fail(endpoint, noAnswer);

    QueryStatsRequest query = V2RAY__CORE__APP__STATS__COMMAND__QUERY_STATS_REQUEST__INIT;
    query.pattern = const_cast<char *>(""); // every counter
    query.reset = 0;
    SysStatsRequest system = V2RAY__CORE__APP__STATS__COMMAND__SYS_STATS_REQUEST__INIT;
    std::vector<UnaryCall> calls(2);
    calls[0].path = methodPath("QueryStats");
    calls[0].request = packed(&query.base);
    calls[1].path = methodPath("GetSysStats");
    calls[1].request = packed(&system.base);
    runUnaryCalls(connection, endpoint, calls, deadline);
    for (const UnaryCall &call : calls) {
        if (!call.failure.empty())
            return fail(endpoint, call.failure);
    }

    QueryStatsResponse *stats = v2ray__core__app__stats__command__query_stats_response__unpack(
        nullptr, calls[0].reply.size(), reinterpret_cast<const std::uint8_t *>(calls[0].reply.data()));
    if (!stats)
        return fail(endpoint, "answered QueryStats with a message that does not decode");
    long long upload = 0;
    long long download = 0;
    for (std::size_t i = 0; i < stats->n_stat; ++i) {
        if (stats->stat[i] && stats->stat[i]->name)
            addCounter(stats->stat[i]->name, stats->stat[i]->value, upload, download);
    }
    v2ray__core__app__stats__command__query_stats_response__free_unpacked(stats, nullptr);

    SysStatsResponse *sys = v2ray__core__app__stats__command__sys_stats_response__unpack(
        nullptr, calls[1].reply.size(), reinterpret_cast<const std::uint8_t *>(calls[1].reply.data()));
    if (!sys)
        return fail(endpoint, "answered GetSysStats with a message that does not decode");
    const long long duration = sys->uptime;
    v2ray__core__app__stats__command__sys_stats_response__free_unpacked(sys, nullptr);

    std::fprintf(stderr, "upload total: %lld\ndownload total: %lld\nduration seconds: %lld\n", upload,
        download, duration);
    return 0;
}
