/*
 * Converts the cached subscription record to an ordered JSON object and back. toJson writes the
 * three strings and then the country list under fixed keys, in that order. fromJsonText reads the
 * same keys, so a record written by toJson parses back with the same fields, except that country
 * elements that are not objects are dropped. A parse failure, a missing key or a wrong type gives
 * an empty optional instead of an exception.
 */
#include "domain/SubscriptionCachedData.h"

#include "domain/JsonText.h"

namespace vu {

nlohmann::ordered_json SubscriptionCachedData::toJson() const
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["lastSelectedSubscriptionPlanId"] = lastSelectedSubscriptionPlanId.toStdString();
    record["lastSelectedSubscriptionPlanName"] = lastSelectedSubscriptionPlanName.toStdString();
    record["lastSelectedSubscriptionExpiryDate"] = lastSelectedSubscriptionExpiryDate.toStdString();
    nlohmann::ordered_json countries = nlohmann::ordered_json::array();
    for (const auto &country : availableCountries)
        countries.push_back(country);
    record["availableCountries"] = std::move(countries);
    return record;
}

std::optional<SubscriptionCachedData> SubscriptionCachedData::fromJsonText(const QString &text)
{
    try {
        // json::parse can throw on malformed text; the catch-all below turns that, and any other
        // exception in this body, into nullopt.
        const nlohmann::ordered_json record = json::parse(text);
        if (!record.is_object())
            return std::nullopt;
        // Returns the member only when it is present and is a string, so a number or null under
        // the key counts as missing.
        const auto member = [&record](const char *name) -> std::optional<QString> {
            auto it = record.find(name);
            if (it == record.end() || !it->is_string())
                return std::nullopt;
            return json::toQString(*it);
        };
        auto planId = member("lastSelectedSubscriptionPlanId");
        auto planName = member("lastSelectedSubscriptionPlanName");
        auto expiry = member("lastSelectedSubscriptionExpiryDate");
        auto countries = record.find("availableCountries");
        // All four members are required. An empty string passes, but a missing key or a countries
        // value that is not an array rejects the whole record.
        if (!planId || !planName || !expiry || countries == record.end() || !countries->is_array())
            return std::nullopt;
        SubscriptionCachedData data {*planId, *planName, *expiry, {}};
        for (const auto &country : *countries) {
            if (country.is_object())
                data.availableCountries.append(country);
        }
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vu
