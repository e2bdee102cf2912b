#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace vu {

// Every text a user reads, as message keys. Keys travel through the program as their names
// ("vpnError"); the screens translate them when they draw.
enum class L10nEKeys {
#define VU_L10N(key, english, russian) key,
#include "core/l10n/L10nTable.h"
#undef VU_L10N
};

inline constexpr int kL10nKeyCount = 0
#define VU_L10N(key, english, russian) +1
#include "core/l10n/L10nTable.h"
#undef VU_L10N
    ;

// All keys in their fixed order.
const QList<L10nEKeys> &allL10nKeys();

// The key's name exactly as written ("vpnError").
QString keyName(L10nEKeys key);

// Diagnostic text form ("L10nEKeys.vpnError").
QString keyTextForm(L10nEKeys key);

// The key whose name equals `name` exactly (case matters).
std::optional<L10nEKeys> keyFromName(QStringView name);

} // namespace vu
