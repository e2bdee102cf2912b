#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vu::standin {

// A configuration v2ray 4.34 cannot run faithfully. Refused rather than translated: v2ray would
// silently ignore the feature and the tunnel would behave differently from what the client asked for.
class UnsupportedFeature : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The tag of the statistics API inbound the translation adds; the statistics reader skips its counters.
inline constexpr const char *apiInboundTag = "api";

// The client's sing-box configuration as the equivalent v2ray 4.34 configuration.
nlohmann::ordered_json translate(const nlohmann::ordered_json &singBox);

} // namespace vu::standin
