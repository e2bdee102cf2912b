// Texts of one language, one per message key, in key order.
#include "core/l10n/AppLocalizations.h"

namespace vu {

AppLocalizationsRu::AppLocalizationsRu()
    : AppLocalizations(QStringLiteral("ru"))
{
}

QString AppLocalizationsRu::text(L10nEKeys key) const
{
    static const QString texts[kL10nKeyCount] = {
#define VU_L10N(key, english, russian) QStringLiteral(russian),
#include "core/l10n/L10nTable.h"
#undef VU_L10N
    };
    return texts[static_cast<int>(key)];
}

} // namespace vu
