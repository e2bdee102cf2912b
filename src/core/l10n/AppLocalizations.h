#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "core/l10n/L10nEKeys.h"

namespace vu {

// The texts of one language.
class AppLocalizations
{
public:
    virtual ~AppLocalizations() = default;

    const QString &localeName() const { return _localeName; }
    virtual QString text(L10nEKeys key) const = 0;

    // The language variant of the running application. Asking before the application has chosen its
    // language is a programming error and throws.
    static const AppLocalizations &of();
    static void setCurrent(std::shared_ptr<const AppLocalizations> localizations);
    static bool hasCurrent();

protected:
    explicit AppLocalizations(QString localeName)
        : _localeName(std::move(localeName))
    {
    }

private:
    QString _localeName;
};

class AppLocalizationsEn : public AppLocalizations
{
public:
    AppLocalizationsEn();
    QString text(L10nEKeys key) const override;
};

class AppLocalizationsRu : public AppLocalizations
{
public:
    AppLocalizationsRu();
    QString text(L10nEKeys key) const override;
};

// Language codes the application supports, in order of preference.
QStringList supportedLanguages();

// The language for the operating system's preferred languages ("de-DE", "en_US", ...): the first whose
// language code is supported; none → the first supported language. Region and script are ignored.
QString resolveLanguage(const QStringList &preferredLanguages);

// The variant for a supported language code, created at once.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QString &languageCode);

// The Russian text when the variant is Russian, the English text otherwise.
QString translate(L10nEKeys key, const AppLocalizations &localizations);

// The text of a key in the current language: what screens call for their own texts.
QString tr(L10nEKeys key);

// The text of a key name in the given (or current) language; any other text passes through unchanged.
// For texts that travel as names (failures carry a key name or a ready message).
QString tr(const QString &text, const AppLocalizations &localizations);
QString tr(const QString &text);

} // namespace vu
