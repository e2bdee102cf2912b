#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace vu::test {

// The loopback v2ray server of the demo (tools/demo-vpn-server/run.sh) on five free ports of its own, and
// share links to it. The port after its five is one nothing listens on: a server that is down.
class DemoVpnServer
{
public:
    ~DemoVpnServer() { stop(); }

    // Starts the server; false (with the script's output in `output`) when it cannot.
    bool start(QByteArray *output = nullptr)
    {
        _base = freePortRange();
        if (_base == 0)
            return false;
        _running = run({QStringLiteral("start"), _state.filePath(QStringLiteral("server")), QString::number(_base)}, output) == 0;
        return _running;
    }
    void stop()
    {
        if (_running)
            run({QStringLiteral("stop"), _state.filePath(QStringLiteral("server"))});
        _running = false;
    }
    bool isRunning() const { return _running; }
    quint16 firstPort() const { return _base; }
    quint16 downPort() const { return quint16(_base + 5); }

    // VLESS + TLS to `port` (the server's VLESS inbound by default).
    QString vlessLink(quint16 port = 0) const
    {
        return QStringLiteral("vless://5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10@localhost:%1?encryption=none&security=tls"
                              "&sni=localhost&allowInsecure=1&type=tcp#Demo")
            .arg(port ? port : _base);
    }

    // ShadowSocks to the server's ShadowSocks inbound (the fifth of its ports).
    QString shadowsocksLink() const { return QStringLiteral("ss://aes-256-gcm:demo-ss-pass@127.0.0.1:%1#SS").arg(_base + 4); }

    static bool portAccepts(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }

private:
    static QString script()
    {
        return QDir::cleanPath(QStringLiteral(VOVORURI_TEST_FIXTURES "/../../tools/demo-vpn-server/run.sh"));
    }
    static quint16 freePortRange()
    {
        for (quint16 base = 35000 + quint16(QCoreApplication::applicationPid() % 4000); base < 60000; base += 13) {
            bool free = true;
            for (quint16 p = base; p < base + 6 && free; ++p) {
                QTcpServer probe;
                free = probe.listen(QHostAddress::LocalHost, p);
            }
            if (free)
                return base;
        }
        return 0;
    }
    static int run(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList {script()} + arguments);
        if (!process.waitForFinished(30000))
            return -1;
        if (output)
            *output = process.readAll();
        return process.exitCode();
    }

    QTemporaryDir _state;
    quint16 _base = 0;
    bool _running = false;
};

} // namespace vu::test
