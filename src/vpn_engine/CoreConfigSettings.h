/*
 * Gathers the core configuration values from the application settings into one plain value.
 */
#pragma once

#include <QString>
#include <QStringList>

#include "core/settings/AppSettings.h"

namespace vu {

// The five values of the core configuration supplied with the application.
struct CoreConfigSettings
{
    QString dohResolverUrl;
    QStringList dohResolverAddresses;
    QString connectivityCheckDomain;
    QString urlTestUrl;
    QString clashApiSecret;

    // Aggregate initialisation fills the fields in declaration order, so the braces must keep the
    // member order; only the resolver addresses are read as a list.
    static CoreConfigSettings fromSettings(const AppSettings &settings)
    {
        return {settings.text(AppSettings::Keys::dohResolverUrl), settings.textList(AppSettings::Keys::dohResolverAddresses),
                settings.text(AppSettings::Keys::connectivityCheckDomain), settings.text(AppSettings::Keys::urlTestUrl),
                settings.text(AppSettings::Keys::clashApiSecret)};
    }
};

} // namespace vu
