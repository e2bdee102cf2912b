#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "core/errors/AppException.h"

namespace vu {

// The deployment values supplied with the application: compiled in, and optionally overridden by a
// JSON file beside the executable (tests and the local demo point the client at loopback services
// that way).
class AppSettings
{
public:
    // Names of the settings.
    struct Keys
    {
        static constexpr const char *baseUrl = "baseUrl";
        static constexpr const char *probeUrlInternational = "probeUrlInternational";
        static constexpr const char *probeUrlDomestic = "probeUrlDomestic";
        static constexpr const char *probeUrlCabinet = "probeUrlCabinet";
        static constexpr const char *dohResolverUrl = "dohResolverUrl";
        static constexpr const char *dohResolverAddresses = "dohResolverAddresses";
        static constexpr const char *connectivityCheckDomain = "connectivityCheckDomain";
        static constexpr const char *urlTestUrl = "urlTestUrl";
        static constexpr const char *clashApiSecret = "clashApiSecret";
        static constexpr const char *telegramBotUrl = "telegramBotUrl";
        static constexpr const char *webCabinetUrl = "webCabinetUrl";
        static constexpr const char *salesBotUrl = "salesBotUrl";
        static constexpr const char *salesBotPageUrl = "salesBotPageUrl";
        static constexpr const char *channelUrl = "channelUrl";
        static constexpr const char *channelHandle = "channelHandle";
        static constexpr const char *supportBotUrl = "supportBotUrl";
        static constexpr const char *supportBotHandle = "supportBotHandle";
        static constexpr const char *webSiteUrl = "webSiteUrl";
        static constexpr const char *documentsSiteUrl = "documentsSiteUrl";
    };

    // The name of the override file looked for beside the executable.
    static QString overrideFileName() { return QStringLiteral("vovoruri.settings.json"); }

    // Compiled-in values, then the override file at `overridePath` when it exists. A malformed override
    // file, a setting of the wrong type or an unknown name throws: a broken deployment must not
    // silently fall back to other servers.
    static AppSettings load(const QString &overridePath);
    // The override file beside the running executable.
    static AppSettings loadForApplication();

    QString text(const char *key) const;
    QStringList textList(const char *key) const;

    // A copy with one value replaced (tests).
    AppSettings with(const char *key, nlohmann::ordered_json value) const;

private:
    explicit AppSettings(nlohmann::ordered_json values)
        : _values(std::move(values))
    {
    }
    nlohmann::ordered_json _values;
};

} // namespace vu
