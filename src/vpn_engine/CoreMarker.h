#pragma once

#include <QString>

#include <optional>

#include "core/platform/ProcessInspector.h"

namespace vu {

// What the driver leaves on disk while a core it started runs: the core's identity and whether the system
// proxy points at it. A later run of the program reads it to adopt that core, or to switch off a proxy that
// a dead core left behind. A normal stop removes it.
struct CoreMarker
{
    ProcessIdentity core;
    bool proxyOn = false;

    bool operator==(const CoreMarker &) const = default;

    // None when the file is missing or not a marker (a damaged one is treated as absent).
    static std::optional<CoreMarker> read(const QString &path);
    // Replaces the file whole (write, then rename), readable by the user only. False when it cannot be written.
    bool write(const QString &path) const;
    static void remove(const QString &path);
};

} // namespace vu
