#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "core/platform/ProcessRunner.h"
#include "vpn_engine/CoreConfigSettings.h"
#include "vpn_engine/ToolDirectory.h"
#include "vpn_engine/V2rayParserError.h"

namespace vu {

// Turns one share link into the whole core configuration: the converter tool ("parser") gives the
// proxy outbound, everything around it is fixed. One builder per connection attempt, used once.
class V2raySingParser
{
public:
    using Json = nlohmann::ordered_json;

    V2raySingParser(std::shared_ptr<ProcessRunner> processes, CoreConfigSettings settings,
                    ToolDirectoryQuery toolDirectory = applicationToolDirectory);

    // Builds the whole configuration around the link's outbound. Must stay alive until it completes.
    QCoro::Task<void> parse(QString link);
    // The converter's first outbound for `link`.
    QCoro::Task<Json> linkToOutbound(QString link);
    // Appends unless an outbound with an equal tag exists (two absent tags are equal): then V2rayParserError
    // tagIsExist.
    void addOutbound(Json outbound);
    std::optional<int> getTagIndex(const Json &tag) const;

    Json config() const;
    // The configuration as JSON text, two spaces per level, non-ASCII written as is.
    QString json() const;
    const QString &tag() const { return _tag; }

private:
    std::shared_ptr<ProcessRunner> _processes;
    CoreConfigSettings _settings;
    ToolDirectoryQuery _toolDirectory;

    Json _log = Json::object();
    Json _dns = Json::object();
    Json _ntp = Json::object();
    Json _inbounds = Json::array();
    Json _outbounds = Json::array();
    Json _route = Json::object();
    Json _experimental = Json::object();
    QString _tag;
};

} // namespace vu
