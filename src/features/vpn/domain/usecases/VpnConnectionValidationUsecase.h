#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace vu {

class VovorUriService;

// The fixed durations of the tunnel validation that follows a connection.
struct VpnValidationDurations
{
    // The whole validation, however many requests it makes: never longer than the pause it replaced.
    std::chrono::milliseconds overallLimit {std::chrono::seconds(6)};
    // The wait before the next request after one that got no usable answer.
    std::chrono::milliseconds retryInterval {200};

    static VpnValidationDurations production() { return {}; }
};

// Whether the tunnel just started carries traffic: a GET of the test page through the core's local SOCKS
// listener. A tunnel whose server is unreachable still accepts on the local port, so only an answer from
// the far side proves it.
class VpnConnectionValidationUsecase
{
public:
    // `urlTestUrl`: the page fetched through the tunnel. `proxyHost`/`proxyPort`: the core's SOCKS listener.
    VpnConnectionValidationUsecase(std::shared_ptr<VovorUriService> service, QString urlTestUrl,
                                   VpnValidationDurations durations = VpnValidationDurations::production(),
                                   QString proxyHost = defaultProxyHost(), quint16 proxyPort = defaultProxyPort());

    // True as soon as the page answers with a status below 400; requests are repeated until one does or the
    // overall limit has passed (false). A validation ended by dispose() answers false at once.
    QCoro::Task<bool> call();
    // Ends the validations under way (the user cancelled); later calls run normally.
    void dispose();

    // The core's local listener, as the driver points the system proxy at it.
    static QString defaultProxyHost();
    static quint16 defaultProxyPort();

    // What a validation in flight shares with dispose().
    struct State;

private:

    std::shared_ptr<VovorUriService> _service;
    QString _urlTestUrl;
    VpnValidationDurations _durations;
    QString _proxyHost;
    quint16 _proxyPort;
    std::shared_ptr<State> _state;
};

} // namespace vu
