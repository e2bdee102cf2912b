// v2ray-stats-reader -e <host:port> -t <seconds>
// Reads the traffic counters and the uptime from v2ray's statistics API (through v2ctl) and prints to
// standard error, the last word of each line being the number:
//   upload total: <bytes>
//   download total: <bytes>
//   duration seconds: <whole seconds>
// The totals add up every inbound's counters except the statistics API's own; a counter v2ray has not
// created yet counts as 0. When the API does not answer within the -t seconds, one line that ends in no
// number goes to standard error and the exit code is 1.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

constexpr const char *apiInboundTag = "api"; // the tag the core stand-in gives the API's own inbound

std::optional<QString> callApi(const QString &server, const QString &method, const QString &request,
                               const QDeadlineTimer &deadline)
{
    QProcess v2ctl;
    v2ctl.setProgram(QStringLiteral("v2ctl"));
    v2ctl.setArguments({QStringLiteral("api"), QStringLiteral("--server=") + server, method, request});
    v2ctl.setStandardInputFile(QProcess::nullDevice());
    v2ctl.start();
    if (!v2ctl.waitForStarted(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        std::fprintf(stderr, "v2ray-stats-reader: cannot start v2ctl\n");
        return std::nullopt;
    }
    if (!v2ctl.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        v2ctl.kill();
        v2ctl.waitForFinished(1000);
        return std::nullopt;
    }
    if (v2ctl.exitStatus() != QProcess::NormalExit || v2ctl.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(v2ctl.readAllStandardOutput());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString endpoint;
    int seconds = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-e") && i + 1 < args.size()) {
            endpoint = args[++i];
        } else if (args[i] == QLatin1String("-t") && i + 1 < args.size()) {
            bool ok = false;
            seconds = args[++i].toInt(&ok);
            if (!ok || seconds <= 0) {
                std::fputs("v2ray-stats-reader: -t takes a positive number of seconds\n", stderr);
                return 2;
            }
        } else {
            std::fputs("v2ray-stats-reader: usage: v2ray-stats-reader -e <host:port> -t <seconds>\n", stderr);
            return 2;
        }
    }
    if (endpoint.isEmpty()) {
        std::fputs("v2ray-stats-reader: usage: v2ray-stats-reader -e <host:port> -t <seconds>\n", stderr);
        return 2;
    }

    const QDeadlineTimer deadline {std::chrono::seconds(seconds)};
    const auto stats = callApi(endpoint, QStringLiteral("StatsService.QueryStats"),
                               QStringLiteral("pattern: \"\" reset: false"), deadline);
    const auto system = stats ? callApi(endpoint, QStringLiteral("StatsService.GetSysStats"), QString(), deadline)
                              : std::nullopt;
    if (!stats || !system) {
        std::fprintf(stderr, "v2ray-stats-reader: the statistics API at %s did not answer.\n", qPrintable(endpoint));
        return 1;
    }

    // stat: < name: "inbound>>>mixed-in>>>traffic>>>uplink" value: 93 >   (no value line when zero)
    qint64 upload = 0;
    qint64 download = 0;
    static const QRegularExpression statPattern(
        QStringLiteral("name:\\s*\"inbound>>>([^\"]*)>>>traffic>>>(uplink|downlink)\"(?:\\s*value:\\s*(\\d+))?"));
    for (auto it = statPattern.globalMatch(*stats); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(1) == QLatin1String(apiInboundTag))
            continue;
        const qint64 value = match.captured(3).toLongLong();
        (match.captured(2) == QLatin1String("uplink") ? upload : download) += value;
    }
    static const QRegularExpression uptimePattern(QStringLiteral("Uptime:\\s*(\\d+)"));
    const auto uptime = uptimePattern.match(*system);
    const qint64 duration = uptime.hasMatch() ? uptime.captured(1).toLongLong() : 0;

    std::fprintf(stderr, "upload total: %lld\ndownload total: %lld\nduration seconds: %lld\n",
                 static_cast<long long>(upload), static_cast<long long>(download), static_cast<long long>(duration));
    return 0;
}
