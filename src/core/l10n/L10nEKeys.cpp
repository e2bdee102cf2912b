/*
 * Derives each key's name from L10nTable.h in enum order, so a key's enum value is also the index
 * of its name. Name lookup goes through a hash built once from that same list.
 */
#include "core/l10n/L10nEKeys.h"

#include <QHash>

namespace vu {

namespace {

// A key's name is its identifier without the trailing underscore that keeps C++ keywords apart.
QString nameOf(const char *identifier)
{
    QString name = QString::fromLatin1(identifier);
    if (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    return name;
}

const QList<QString> &names()
{
    static const QList<QString> list {
#define VU_L10N(key, english, russian) nameOf(#key),
#include "core/l10n/L10nTable.h"
#undef VU_L10N
    };
    return list;
}

} // namespace

const QList<L10nEKeys> &allL10nKeys()
{
    static const QList<L10nEKeys> keys = [] {
        QList<L10nEKeys> all;
        for (int i = 0; i < kL10nKeyCount; ++i)
            all.append(static_cast<L10nEKeys>(i));
        return all;
    }();
    return keys;
}

QString keyName(L10nEKeys key)
{
    // Enum values run from 0 to kL10nKeyCount-1 in table order: delete_ is 19 and gives "delete".
    return names().at(static_cast<int>(key));
}

QString keyTextForm(L10nEKeys key)
{
    return QStringLiteral("L10nEKeys.") + keyName(key);
}

std::optional<L10nEKeys> keyFromName(QStringView name)
{
    // Built on first use, reused afterwards.
    static const QHash<QString, L10nEKeys> byName = [] {
        QHash<QString, L10nEKeys> map;
        for (int i = 0; i < kL10nKeyCount; ++i)
            map.insert(names().at(i), static_cast<L10nEKeys>(i));
        return map;
    }();
    // The match is exact and case-sensitive: "VpnError" or "L10nEKeys.vpnError" give nullopt.
    auto it = byName.constFind(name.toString());
    if (it == byName.constEnd())
        return std::nullopt;
    return it.value();
}

// Adding a row to the table or removing one breaks the build here until this count matches.
static_assert(kL10nKeyCount == 80);

} // namespace vu
