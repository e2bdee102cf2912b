// Any input either converts to an outbound that serialises as strict UTF-8 JSON or fails with
// ConversionError; anything else (crash, hang, other exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "LinkParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view link(reinterpret_cast<const char *>(data), size);
    try {
        const auto outbound = vu::links::linkToOutbound(link);
        // Strict: throws on invalid UTF-8, which the converter must never produce.
        const auto text = outbound.dump();
        if (!outbound.contains("tag") || !outbound.contains("server") || text.empty())
            __builtin_trap();
    } catch (const vu::links::ConversionError &) {
    }
    return 0;
}
