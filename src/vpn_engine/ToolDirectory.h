#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vu {

// The directory of the companion executables ("xray", "parser", "v2ray-stats-reader"), or none.
using ToolDirectoryQuery = std::function<std::optional<QString>()>;

// The directory that holds the running executable, resolved to the real file; none when it cannot be
// determined.
std::optional<QString> applicationToolDirectory();

} // namespace vu
