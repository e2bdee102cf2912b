// Figures of the connection engine, with the real companion executables from the build's bin directory:
//   BM_ConfigBuild          share link -> complete core configuration text (converter process included)
//   BM_StatusPoll           one status poll against a running core: reader process + parsing (wall and CPU)
//   BM_ConnectUntilSocks    connect() until the SOCKS port accepts on loopback, then disconnect
// After the benchmarks, two side-by-side figures with goals:
//   connect until SOCKS accepts  vs  the bare core stand-in from exec until its SOCKS port accepts, in turns
//     (goal: at most 1.5x); "before" emulates the fixed 500 ms start-up check the driver used to wait
//   a connected engine's CPU (its own plus every statistics reader it starts) over --connected-seconds=N
//     (default 60) with a real core and no traffic (goal: at most 0.5 % of one core); --reader=<path> runs
//     the same with another reader build, for a before figure
// Run: build/bench/bin/bench_engine [--connected-seconds=N] [--reader=<path>] [benchmark flags]
// (the SOCKS figures need the ports 10315/16450/8194 free).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "../common/BenchAwait.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "vpn_engine/V2raySingParser.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;

namespace {

using bench::await;
using bench::awaitVoid;

// The real executables, seen from a directory of our own (the configuration is written there).
struct ToolDirectory
{
    QTemporaryDir dir;
    ToolDirectory()
    {
        for (const char *name : {"parser", "xray", "v2ray-stats-reader"})
            QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/") + QLatin1String(name), dir.filePath(QLatin1String(name)));
    }
    ToolDirectoryQuery query() const
    {
        const QString p = dir.path();
        return [p] { return std::optional<QString>(p); };
    }
};

CoreConfigSettings settings()
{
    return CoreConfigSettings::fromSettings(AppSettings::load({}));
}

// A link to nowhere: the core starts and serves its local ports without reaching a server.
const QString link = QStringLiteral("ss://aes-256-gcm:bench-pass@127.0.0.1:9#Bench");

bool socksAccepts()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 10315);
    return socket.waitForConnected(50);
}

void BM_ConfigBuild(benchmark::State &state)
{
    ToolDirectory tools;
    auto runner = std::make_shared<QtProcessRunner>();
    for (auto _ : state) {
        V2raySingParser builder(runner, settings(), tools.query());
        awaitVoid(builder.parse(link));
        benchmark::DoNotOptimize(builder.json());
    }
}
BENCHMARK(BM_ConfigBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

void BM_StatusPoll(benchmark::State &state)
{
    ToolDirectory tools;
    auto runner = std::make_shared<QtProcessRunner>();
    V2raySingParser builder(runner, settings(), tools.query());
    awaitVoid(builder.parse(link));
    V2rayDesktop::Environment environment;
    environment.processes = runner;
    environment.systemProxy = std::make_shared<NoSystemProxy>();
    environment.toolDirectory = tools.query();
    environment.durations.statusStartDelay = std::chrono::hours(1); // the benchmark polls by itself
    environment.coreOutlivesDriver = false;
    V2rayDesktop driver([](const QString &) {}, [](const V2rayStatus &) {}, environment);
    awaitVoid(driver.startV2Ray(builder.json()));
    const QString reader = QDir(tools.dir.path()).filePath(QStringLiteral("v2ray-stats-reader"));
    const QStringList arguments {"-e", V2rayDesktop::statisticsAddress(), "-t", "3"};
    for (auto _ : state) {
        const ProcessResult result = await(runner->run(reader, arguments));
        if (!V2rayDesktop::parseReaderOutput(result.standardError))
            state.SkipWithError("the statistics reader gave no figures");
    }
    awaitVoid(driver.stopV2Ray());
}
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

std::unique_ptr<VpnConnectionService> engine(const ToolDirectory &tools, bool emulateFixedPause)
{
    VpnConnectionService::Dependencies d;
    d.processes = std::make_shared<QtProcessRunner>();
    d.systemProxy = std::make_shared<NoSystemProxy>();
    d.coreSettings = settings();
    d.toolDirectory = tools.query();
    d.coreOutlivesService = false;
    if (emulateFixedPause) {
        // What the driver did before: no look at the port, a fixed 500 ms after the start.
        auto probes = std::make_shared<int>(0);
        d.coreListening = [probes]() -> QCoro::Task<bool> {
            if ((*probes)++ % 2 == 0)
                co_return false; // the check before the start: nothing listens yet
            co_await QCoro::sleepFor(std::chrono::milliseconds(500));
            co_return true;
        };
    }
    return std::make_unique<VpnConnectionService>(std::move(d));
}

void BM_ConnectUntilSocks(benchmark::State &state)
{
    ToolDirectory tools;
    auto connecting = engine(tools, false);
    VpnConnectionService &service = *connecting;
    for (auto _ : state) {
        if (!await(service.connect(link, QString()))) {
            state.SkipWithError("connect failed");
            break;
        }
        while (!socksAccepts())
            QCoreApplication::processEvents();
        state.PauseTiming();
        await(service.disconnect());
        QDeadlineTimer portFree(std::chrono::seconds(5));
        while (socksAccepts() && !portFree.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectUntilSocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void waitUntilSocksIsFree()
{
    QDeadlineTimer portFree(std::chrono::seconds(5));
    while (socksAccepts() && !portFree.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Milliseconds from `begin` until the SOCKS port accepts, asked every millisecond.
double untilSocksAccepts(const QElapsedTimer &begin)
{
    QDeadlineTimer limit(std::chrono::seconds(10));
    while (!socksAccepts() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return double(begin.nsecsElapsed()) / 1e6;
}

void reportConnectRatio(int rounds)
{
    ToolDirectory tools;
    auto runner = std::make_shared<QtProcessRunner>();
    V2raySingParser builder(runner, settings(), tools.query());
    awaitVoid(builder.parse(link));
    const QString configPath = tools.dir.filePath(QStringLiteral("bare.json"));
    {
        QFile file(configPath);
        file.open(QIODevice::WriteOnly);
        file.write(builder.json().toUtf8());
    }
    auto now = engine(tools, false);
    auto before = engine(tools, true);
    std::vector<double> bare, after, fixedPause;
    for (int i = 0; i < rounds; ++i) {
        {
            QProcess core;
            QElapsedTimer begin;
            begin.start();
            core.start(QStringLiteral(VOVORURI_BIN_DIR "/xray"), {QStringLiteral("run"), QStringLiteral("-c"), configPath});
            bare.push_back(untilSocksAccepts(begin));
            core.kill();
            core.waitForFinished();
            waitUntilSocksIsFree();
        }
        for (auto [service, figures] : {std::pair {now.get(), &after}, std::pair {before.get(), &fixedPause}}) {
            QElapsedTimer begin;
            begin.start();
            if (!await(service->connect(link, QString()))) {
                std::fprintf(stderr, "connect failed\n");
                return;
            }
            figures->push_back(untilSocksAccepts(begin));
            await(service->disconnect());
            waitUntilSocksIsFree();
        }
    }
    const double b = medianOf(bare), a = medianOf(after), f = medianOf(fixedPause);
    std::printf("\nconnect until SOCKS accepts (median of %d, in turns):\n"
                "  bare core stand-in, exec until accepting: %8.1f ms\n"
                "  connect, readiness check (now):           %8.1f ms  ratio %.2f (goal <= 1.5)\n"
                "  connect, fixed 500 ms check (before):     %8.1f ms  ratio %.2f\n",
                rounds, b, a, a / b, f, f / b);
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void reportConnectedCost(int seconds, const QString &reader)
{
    ToolDirectory tools;
    if (!reader.isEmpty()) {
        QFile::remove(tools.dir.filePath(QStringLiteral("v2ray-stats-reader")));
        QFile::link(reader, tools.dir.filePath(QStringLiteral("v2ray-stats-reader")));
    }
    auto connected = engine(tools, false); // production durations: one poll a second
    VpnConnectionService &service = *connected;
    if (!await(service.connect(link, QString()))) {
        std::fprintf(stderr, "connect failed\n");
        return;
    }
    int polls = 0;
    auto counting = service.vpnStateStream().listen([&polls](const VpnConnectionState &s) {
        if (s == VpnConnectionState::connected)
            ++polls;
    });
    // Children's time counts once they are reaped: the core is still running, so only the readers count.
    const double selfBefore = cpuSeconds(RUSAGE_SELF), childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    QEventLoop idle; // the process sleeps between its own events, as the client does
    QTimer::singleShot(std::chrono::seconds(seconds), &idle, &QEventLoop::quit);
    idle.exec();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double self = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double children = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf("\nconnected, no traffic, %.0f s (%d polls answered), reader %s:\n"
                "  engine process %.3f s CPU, readers %.3f s CPU: %.2f %% of one core (goal <= 0.5 %%)\n",
                elapsed, polls, reader.isEmpty() ? "of this build" : qPrintable(reader), self, children,
                100.0 * (self + children) / elapsed);
    await(service.disconnect());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int connectedSeconds = 60;
    QString reader;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--connected-seconds=", 0) == 0)
            connectedSeconds = std::stoi(argument.substr(20));
        else if (argument.rfind("--reader=", 0) == 0)
            reader = QString::fromStdString(argument.substr(9));
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    reportConnectRatio(7);
    if (connectedSeconds > 0)
        reportConnectedCost(connectedSeconds, reader);
    return 0;
}
