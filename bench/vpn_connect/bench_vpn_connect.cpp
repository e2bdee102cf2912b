// Connect until connected, side by side with the bare core:
//   flow   the VPN screen's flow from the press of connect until VpnConnected: internet check against
//          loopback probe sites, key request to the substitute account server, converter, core stand-in and
//          v2ray, and the real tunnel validation (a GET of the test page through the tunnel), with the
//          program's own durations;
//   bare   the same core configuration started by hand: from exec of the core stand-in until an HTTP
//          request through its SOCKS port comes back from the same page.
// Both tunnels go to the loopback demo VPN server (tools/demo-vpn-server). Rounds alternate; the medians
// and their ratio are printed (goal: flow / bare at most 1.5; the validation pause it replaced was 6 s).
// Needs the core's fixed ports (10315, 16450, 8194) free. Run: build/bench/bin/bench_vpn_connect [rounds]
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "../common/BenchAwait.h"
#include "AccountServer.h"
#include "account/AuthorisationDataStorageService.h"
#include "account/CachedSelectionDataStorageService.h"
#include "account/VovorUriService.h"
#include "core/platform/DataProtection.h"
#include "core/platform/JsonPreferencesStore.h"
#include "core/platform/NetworkInterfaces.h"
#include "core/platform/QtProcessRunner.h"
#include "core/platform/SystemProxy.h"
#include "features/region/domain/usecases/GetSelectedRegionUsecase.h"
#include "features/vpn/domain/usecases/ConnectToVpnNewUsecase.h"
#include "features/vpn/domain/usecases/ConnectionValidationUsecase.h"
#include "features/vpn/domain/usecases/DisconnectFromVpnNewUsecase.h"
#include "features/vpn/domain/usecases/GetConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/GetVpnKeyUsecase.h"
#include "features/vpn/domain/usecases/GetVpnStatusUsecase.h"
#include "features/vpn/domain/usecases/InitializeVpnUsecase.h"
#include "features/vpn/domain/usecases/SaveConnectionTimeUsecase.h"
#include "features/vpn/domain/usecases/VpnConnectionValidationUsecase.h"
#include "features/vpn/presentation/bloc/VpnScreenBloc.h"
#include "vpn_engine/ConnectionTimeStorageService.h"
#include "vpn_engine/VpnConnectionService.h"

using namespace vu;
using Json = nlohmann::ordered_json;

namespace {

using bench::await;
using bench::awaitVoid;

// Prints the message with the program's prefix to stderr and exits with status 1. Every check in
// the run ends here, so one failed round stops the whole run before any median is printed.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_vpn_connect: %s\n", what);
    std::exit(1);
}

// Runs the event loop in waits of at most 2 ms until done returns true. done is checked before the
// deadline, so a condition that is already true returns at once. The flow's signals, replies and
// process output only arrive while this loop runs.
void spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit, const char *what)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    }
}

// Returns true when something accepts a loopback connection on the port within 50 ms. It is used
// to check that the port is free before the run and to wait for each core to release it; the
// socket is closed when it goes out of scope.
bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(50);
}

// The page behind the tunnels: 204 to every request.
class TestPage : public QObject
{
public:
    TestPage()
    {
        // Port 0 lets the system pick a free port, and url reads back the chosen port.
        if (!_server.listen(QHostAddress::LocalHost, 0))
            fail("cannot listen for the test page");
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            // The loop drains every pending connection, because one newConnection signal can stand
            // for several.
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The 204 is sent once a read contains the blank line that ends the headers;
                    // any body is ignored, and every path and method gets the same answer.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                // Each socket is freed once either side has closed it.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(_server.serverPort()); }

private:
    QTcpServer _server;
};

// The demo VPN server on five free ports.
class DemoServer
{
public:
    DemoServer()
    {
        // Bases 41000, 41017, 41034 and so on are tried below 60000 until five consecutive
        // loopback ports can be bound. If 41002 is taken, the base 41000 fails there and 41017 is
        // tried next. Each probe closes at the end of its loop step, so the ports are free again
        // when the script starts.
        for (quint16 base = 41000; base < 60000 && !_base; base += 17) {
            bool free = true;
            for (quint16 p = base; p < base + 5 && free; ++p) {
                QTcpServer probe;
                free = probe.listen(QHostAddress::LocalHost, p);
            }
            if (free)
                _base = base;
        }
        // The script gets a path inside the temporary state directory and the base port. A
        // non-zero exit code, or an abnormal end, stops the run.
        if (run({QStringLiteral("start"), _state.filePath(QStringLiteral("server")), QString::number(_base)}) != 0)
            fail("the demo VPN server did not start (is v2ray installed?)");
    }
    // The destructor body runs before the members are destroyed, so the server is stopped while
    // its state directory still exists.
    ~DemoServer() { run({QStringLiteral("stop"), _state.filePath(QStringLiteral("server"))}); }
    // The share link points at the chosen base port on localhost; main stores it in the fixture as
    // the key the account server hands out.
    QString link() const
    {
        return QStringLiteral("vless://5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10@localhost:%1?encryption=none&security=tls"
                              "&sni=localhost&allowInsecure=1&type=tcp#Bench")
            .arg(_base);
    }

private:
    // Runs bash on the demo server script with stderr forwarded and waits up to 30 s. It returns
    // the exit code after a normal exit and -1 after a crash.
    static int run(const QStringList &arguments)
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("bash"), QStringList {QStringLiteral(VOVORURI_SOURCE_DIR "/tools/demo-vpn-server/run.sh")} + arguments);
        script.waitForFinished(30000);
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }
    QTemporaryDir _state;
    quint16 _base = 0;
};

// One GET of `url` through the SOCKS port: the status code, or 0 without an answer.
int getThroughSocks(const QString &url)
{
    // The reply is declared after the manager, so it is deleted first. A reply without an HTTP
    // answer has no status attribute, and toInt turns that into 0.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 10315));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest {QUrl(url)}));
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The vector is taken by value, so sorting does not reorder the caller's timings. An odd count
// gives the middle value; an even count gives the mean of the two middle values, so {3, 1, 2, 4}
// gives 2.5. rounds is at least 1, so the vector is never empty here.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // atoi gives 0 for a non-number, so anything but a positive count runs one round; with no
    // argument, 7 rounds run.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (portAccepts(10315))
        fail("port 10315 is taken");

    TestPage page;
    DemoServer vpnServer;
    QTemporaryDir home;
    QTemporaryDir tools;
    // The three tools are linked into a temporary directory that the engine uses as its tool
    // directory. The flow writes config.json there, and the bare core reads it later.
    for (const char *name : {"parser", "xray", "v2ray-stats-reader"})
        QFile::link(QStringLiteral(VOVORURI_BIN_DIR "/") + QLatin1String(name), tools.filePath(QLatin1String(name)));

    // The account server and a signed-in account client.
    Json fixture = accountserver::AccountServer::loadFixtureFile(QStringLiteral(VOVORURI_SOURCE_DIR "/tools/account-server/demo-fixture.json"));
    // This replaces the fixture's vless "fastest" key, so the key request in the flow returns the
    // demo server's link.
    fixture["keys"]["vless"]["fastest"] = vpnServer.link().toStdString();
    accountserver::AccountServer server(fixture);
    const quint16 serverPort = server.listen(QHostAddress::LocalHost, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(serverPort);
    auto preferences = std::make_shared<JsonPreferencesStore>(home.filePath(QStringLiteral("preferences.json")));
    awaitVoid(preferences->load());
    auto cache = std::make_shared<CachedSelectionDataStorageService>(preferences);
    auto authorisation = std::make_shared<AuthorisationDataStorageService>(
        preferences, std::make_shared<AesGcmDataProtection>(std::make_shared<KeyFileKeySource>(home.filePath(QStringLiteral("key")))));
    auto account = std::make_shared<VovorUriService>(authorisation, cache, base);
    // The code is read back through the server's test route by calling handle directly, not over
    // the network, and its JSON body's "code" is used to sign in.
    awaitVoid(account->requestEmailCode(QStringLiteral("demo@vovoruri.test")));
    const auto code = server.handle("GET", "/_test/email-code?email=demo%40vovoruri.test", {}, {}, QHostAddress::LocalHost);
    awaitVoid(account->loginWithCode(QString::fromStdString(Json::parse(code.body.toStdString())["code"].get<std::string>())));

    // The engine and the flow, with the program's own durations.
    VpnConnectionService::Dependencies engine;
    engine.processes = std::make_shared<QtProcessRunner>();
    engine.systemProxy = std::make_shared<NoSystemProxy>();
    engine.networkInterfaces = std::make_shared<SystemNetworkInterfaces>();
    // The core's URL test points at the test page, the same page the flow's tunnel validation
    // fetches.
    engine.coreSettings = CoreConfigSettings::fromSettings(AppSettings::load({}).with(AppSettings::Keys::urlTestUrl, page.url().toStdString()));
    const QString toolPath = tools.path();
    engine.toolDirectory = [toolPath] { return std::optional<QString>(toolPath); };
    engine.coreOutlivesService = false;
    auto service = std::make_shared<VpnConnectionService>(std::move(engine));
    auto times = std::make_shared<ConnectionTimeStorageService>(preferences);
    VpnScreenBloc::Dependencies d;
    d.connectToVpn = std::make_shared<ConnectToVpnNewUsecase>(service);
    d.disconnectFromVpn = std::make_shared<DisconnectFromVpnNewUsecase>(service);
    d.getVpnStatus = std::make_shared<GetVpnStatusUsecase>(service);
    d.initializeVpn = std::make_shared<InitializeVpnUsecase>(service);
    d.connectionValidation = std::make_shared<ConnectionValidationUsecase>(
        std::make_shared<InternetValidationService>(),
        QStringList {QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/"), base + QStringLiteral("/")});
    d.vpnConnectionValidation = std::make_shared<VpnConnectionValidationUsecase>(account, page.url());
    d.getVpnKey = std::make_shared<GetVpnKeyUsecase>(account);
    d.getSelectedRegion = std::make_shared<GetSelectedRegionUsecase>(account);
    // Each call creates a fresh usecase, but all of them share the one time store.
    d.getConnectionTime = [times] { return std::make_shared<GetConnectionTimeUsecase>(times); };
    d.saveConnectionTime = [times] { return std::make_shared<SaveConnectionTimeUsecase>(times); };
    d.connectionService = service;

    std::vector<double> flow;
    std::vector<double> bare;
    std::printf("%-6s %26s %26s\n", "round", "flow: press -> connected", "bare: exec -> page answers");
    for (int round = 1; round <= rounds; ++round) {
        // The flow.
        const std::unique_ptr<VpnScreenBloc> made = VpnScreenBloc::create<VpnScreenBloc>(d);
        VpnScreenBloc &bloc = *made;
        bool connected = false;
        bool failed = false;
        // Both flags latch: once a VpnConnected state or a state with exceptions has been seen,
        // later states cannot clear it.
        bloc.listen(nullptr, [&](const std::shared_ptr<VpnScreenState> &state) {
            connected = connected || std::dynamic_pointer_cast<VpnConnected>(state) != nullptr;
            failed = failed || state->hasExceptions();
        });
        QElapsedTimer timer;
        // The timer starts just before the connect event is added, and the measured time includes
        // up to 2 ms of loop wait granularity.
        timer.start();
        bloc.addNew<ConnectVpnEvent>(QStringLiteral("VovorUri"));
        spinUntil([&] { return connected || failed; }, std::chrono::seconds(60), "the flow did not finish");
        if (failed)
            fail("the flow failed to connect");
        flow.push_back(double(timer.nsecsElapsed()) / 1e6);
        bloc.close();
        // The service is passed as a parameter, so the coroutine frame keeps its own shared
        // pointer until disconnect completes.
        awaitVoid([](std::shared_ptr<VpnConnectionService> s) -> QCoro::Task<void> { co_await s->disconnect(); }(service));
        // Waiting for the core to release 10315 lets the bare core bind the same port.
        spinUntil([] { return !portAccepts(10315); }, std::chrono::seconds(10), "the flow's core kept its port");

        // The bare core on the configuration the flow just wrote.
        QProcess core;
        core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The timer is restarted before the process starts, so process launch counts toward the
        // bare time.
        timer.restart();
        core.start(tools.filePath(QStringLiteral("xray")),
                   {QStringLiteral("run"), QStringLiteral("-c"), tools.filePath(QStringLiteral("config.json")), QStringLiteral("--disable-color")});
        QDeadlineTimer deadline(std::chrono::seconds(20));
        // Requests are retried without a pause until one returns 204; a failed attempt returns 0.
        // The loop also stops early if the core process exits.
        while (getThroughSocks(page.url()) != 204) {
            if (deadline.hasExpired() || core.state() == QProcess::NotRunning)
                fail("the bare core did not carry the request");
        }
        bare.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Kill, wait for the exit, then wait for the port to close, so the next round's flow can
        // bind the core's port.
        core.kill();
        core.waitForFinished();
        spinUntil([] { return !portAccepts(10315); }, std::chrono::seconds(10), "the bare core kept its port");

        std::printf("%-6d %23.1f ms %23.1f ms\n", round, flow.back(), bare.back());
        std::fflush(stdout);
    }
    const double flowMedian = median(flow);
    const double bareMedian = median(bare);
    std::printf("median %23.1f ms %23.1f ms\n", flowMedian, bareMedian);
    // The ratio is printed and compared with 1.5; it is reported as met or missed, and the exit
    // code stays 0 either way.
    std::printf("flow / bare = %.2f (goal: at most 1.50) -> %s\n", flowMedian / bareMedian,
                flowMedian / bareMedian <= 1.5 ? "met" : "missed");
    return 0;
}
