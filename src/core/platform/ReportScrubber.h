#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

namespace vu {

// Takes credentials out of what goes into a crash report: share links, tokens, codes, passwords,
// Authorization headers and URL queries (deep links carry the token pair there).
// Pure functions; errs on the side of filtering too much.
struct ReportScrubber
{
    static const QString filtered; // "[Filtered]"

    // True for member, parameter and header names that hold credentials: accessToken, refresh_token,
    // code, key, password, secret, authorization, share link, ... (any spelling, any case).
    static bool isSensitiveKey(QStringView name);

    // The text with every credential it carries replaced.
    static QString text(const QString &input);

    // Scrubs in place: every string, and the value of every member with a sensitive name.
    static void json(nlohmann::ordered_json &value);
};

} // namespace vu
