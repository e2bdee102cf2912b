/*
 * Keeps the process-wide current language variant and maps the system's preferred languages to a
 * supported code, a code to its variant, and keys or key names to text. Functions that use the
 * current variant need setCurrent to have run first; of() throws until then. Each tr for a key
 * name turns that name into a key first and only then into text.
 */
#include "core/l10n/AppLocalizations.h"

#include <QRegularExpression>

#include "core/errors/AppException.h"

namespace vu {

namespace {

std::shared_ptr<const AppLocalizations> &currentSlot()
{
    static std::shared_ptr<const AppLocalizations> current;
    return current;
}

QString languageCodeOf(const QString &locale)
{
    // Cuts at the first '-', '_', '.' or '@', so "en_US.UTF-8" gives "en" and "pt-BR" gives "pt";
    // lower-casing lets "EN" match too.
    const qsizetype cut = locale.indexOf(QRegularExpression(QStringLiteral("[-_.@]")));
    return (cut < 0 ? locale : locale.left(cut)).toLower();
}

} // namespace

const AppLocalizations &AppLocalizations::of()
{
    const auto &current = currentSlot();
    if (!current)
        throw AppException(QStringLiteral("No language has been chosen for the application yet"));
    return *current;
}

void AppLocalizations::setCurrent(std::shared_ptr<const AppLocalizations> localizations)
{
    currentSlot() = std::move(localizations);
}

bool AppLocalizations::hasCurrent()
{
    return currentSlot() != nullptr;
}

QStringList supportedLanguages()
{
    return {QStringLiteral("ru"), QStringLiteral("en")};
}

QString resolveLanguage(const QStringList &preferredLanguages)
{
    const QStringList supported = supportedLanguages();
    for (const QString &preferred : preferredLanguages) {
        const QString code = languageCodeOf(preferred);
        if (supported.contains(code))
            return code;
    }
    // Reached when nothing matched or the list was empty: "ru", since it comes first in the
    // supported list.
    return supported.first();
}

std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QString &languageCode)
{
    if (languageCode == QLatin1String("ru"))
        return std::make_shared<AppLocalizationsRu>();
    if (languageCode == QLatin1String("en"))
        return std::make_shared<AppLocalizationsEn>();
    throw AppException(QStringLiteral("Unsupported language: ") + languageCode);
}

QString translate(L10nEKeys key, const AppLocalizations &localizations)
{
    static const AppLocalizationsRu russian;
    static const AppLocalizationsEn english;
    // Only the dynamic type decides: a variant that is not Russian gets English. The text comes
    // from these static instances, not from the variant passed in.
    if (dynamic_cast<const AppLocalizationsRu *>(&localizations))
        return russian.text(key);
    return english.text(key);
}

QString tr(L10nEKeys key)
{
    return translate(key, AppLocalizations::of());
}

QString tr(const QString &text, const AppLocalizations &localizations)
{
    const auto key = keyFromName(text);
    if (!key)
        return text;
    return translate(*key, localizations);
}

QString tr(const QString &text)
{
    // Checked before of(), so a ready message passes through unchanged even while no language is
    // current.
    if (!keyFromName(text))
        return text;
    return tr(text, AppLocalizations::of());
}

} // namespace vu
