#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vu {

// A configurable request client: base URL, connect time-out and the interceptors it runs, in order.
struct InterceptingRequestClient
{
    QString baseUrl;
    std::chrono::milliseconds connectTimeout { 0 };
    QStringList interceptors;
};

// Built and registered at start-up; nothing sends through it. It keeps the client it was built with
// so that a later user finds the same set-up.
class InterceptingHttpService
{
public:
    static constexpr std::chrono::seconds kConnectTimeout { 30 };

    InterceptingHttpService();

    const InterceptingRequestClient &client() const { return *_client; }

    // The client is set once; a second set is a programming error and throws.
    void setClient(InterceptingRequestClient client);

private:
    std::optional<InterceptingRequestClient> _client;
};

} // namespace vu
