#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vu::links {

// A link that cannot be turned into an outbound. The message never quotes the link: links carry
// credentials.
class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The tag given to an outbound whose link has no display name.
inline constexpr const char *fallbackTag = "proxy";

// One share link (vless://, trojan://, ss://) as a sing-box outbound object, keys in sing-box order.
// Throws ConversionError for anything it cannot carry faithfully.
nlohmann::ordered_json linkToOutbound(std::string_view link);

// What the converter prints: {"outbounds":[<outbound>]}.
nlohmann::ordered_json outboundsDocument(std::string_view link);

} // namespace vu::links
