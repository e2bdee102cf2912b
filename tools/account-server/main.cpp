// The substitute account API server for tests and the local demo.
//   vovoruri-account-server [--fixture FILE] [--host ADDRESS] [--port PORT]
// Defaults: the demo fixture beside the executable, 127.0.0.1, port 24480.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>

#include <cstdio>
#include <memory>

#include "AccountServer.h"

// Parses the command line, loads and checks the fixture, binds the server and then runs the Qt
// event loop until the process is stopped. Setup failures exit before the loop starts. Exit code 2
// covers a host that is not an IP literal, a port outside 0 to 65535 and a rejected fixture. Exit
// code 3 means the address cannot be bound. The listening line on stdout appears only after a
// successful bind.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vovoruri-account-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Substitute VovorUri account API server (loopback by default)"));
    parser.addHelpOption();
    const QCommandLineOption fixtureOption(QStringLiteral("fixture"), QStringLiteral("Fixture JSON file."),
                                           QStringLiteral("file"),
                                           QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("account-server-demo-fixture.json")));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to bind."), QStringLiteral("address"),
                                       QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("port"),
                                        QStringLiteral("24480"));
    parser.addOptions({fixtureOption, hostOption, portOption});
    parser.process(app);

    // Only IP literals are accepted here; a host name such as localhost gives a null address and
    // exit code 2.
    const QHostAddress address(parser.value(hostOption));
    if (address.isNull()) {
        std::fprintf(stderr, "account-server: \"%s\" is not an IP address\n", qPrintable(parser.value(hostOption)));
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The upper bound matters because the value is narrowed to quint16 for listen, so 70000 would
    // otherwise wrap to 4464.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "account-server: \"%s\" is not a port number\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    std::unique_ptr<vu::accountserver::AccountServer> server;
    try {
        const auto fixture = vu::accountserver::AccountServer::loadFixtureFile(parser.value(fixtureOption));
        server = std::make_unique<vu::accountserver::AccountServer>(fixture);
    } catch (const vu::accountserver::FixtureError &e) {
        std::fprintf(stderr, "account-server: bad fixture: %s\n", e.what());
        return 2;
    }
    const quint16 bound = server->listen(address, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "account-server: cannot listen on %s:%u: %s\n", qPrintable(address.toString()), port,
                     qPrintable(server->errorString()));
        return 3;
    }
    if (!address.isLoopback())
        std::fprintf(stderr, "account-server: warning: listening beyond loopback; test endpoints still answer loopback only\n");
    std::fprintf(stdout, "account-server: listening on http://%s:%u\n", qPrintable(address.toString()), unsigned(bound));
    // Flushed at once because stdout is usually block-buffered when piped, so a process waiting
    // for this line would otherwise see nothing until exit.
    std::fflush(stdout);
    return app.exec();
}
