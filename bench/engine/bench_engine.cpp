// Figures of the connection engine, with the real companion executables from the build's bin directory:
//   BM_ConfigBuild          share link -> complete core configuration text (converter process included)
//   BM_StatusPoll           one status poll against a running core: reader process + parsing (wall and CPU)
//   BM_ConnectUntilSocks    connect() until the SOCKS port accepts on loopback, then disconnect
// Run: build/bench/bin/bench_engine (the SOCKS figure needs the ports 10315/16450/8194 free).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>
#include <stdexcept>

#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "vpn_engine/V2raySingParser.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;

namespace {

template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T> *v, std::exception_ptr *e, bool *d) -> QCoro::Task<void> {
        try {
            v->emplace(co_await t);
        } catch (...) {
            *e = std::current_exception();
        }
        *d = true;
    }(std::move(task), &value, &error, &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

void awaitVoid(QCoro::Task<void> task)
{
    await([](QCoro::Task<void> t) -> QCoro::Task<int> {
        co_await t;
        co_return 0;
    }(std::move(task)));
}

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

void BM_ConnectUntilSocks(benchmark::State &state)
{
    ToolDirectory tools;
    VpnConnectionService::Dependencies d;
    d.processes = std::make_shared<QtProcessRunner>();
    d.systemProxy = std::make_shared<NoSystemProxy>();
    d.coreSettings = settings();
    d.toolDirectory = tools.query();
    d.coreOutlivesService = false;
    VpnConnectionService service(std::move(d));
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
