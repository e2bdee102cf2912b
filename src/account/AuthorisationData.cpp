/*
 * Converts the stored session record to and from JSON. toJson writes all five members as strings,
 * and fromJson reads them back, so a record written by toJson reads back equal under operator==.
 * fromJson accepts missing or null members as empty texts but rejects any other type.
 */
#include "account/AuthorisationData.h"

#include "domain/JsonText.h"

namespace vu {

nlohmann::ordered_json AuthorisationData::toJson() const
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["email"] = email.toStdString();
    record["refreshToken"] = refreshToken.toStdString();
    record["id"] = id.toStdString();
    record["username"] = username.toStdString();
    record["telegramId"] = telegramId.toStdString();
    return record;
}

std::optional<AuthorisationData> AuthorisationData::fromJson(const nlohmann::ordered_json &value)
{
    if (!value.is_object())
        return std::nullopt;
    // The lambda has three outcomes: an empty text for a missing or null member, std::nullopt for
    // a member of the wrong type, and the text otherwise.
    const auto member = [&value](const char *name) -> std::optional<QString> {
        auto it = value.find(name);
        if (it == value.end() || it->is_null())
            return QString();
        if (!it->is_string())
            return std::nullopt;
        return json::toQString(*it);
    };
    auto email = member("email");
    auto refreshToken = member("refreshToken");
    auto id = member("id");
    auto username = member("username");
    auto telegramId = member("telegramId");
    // One badly typed member rejects the whole record instead of leaving that member empty.
    if (!email || !refreshToken || !id || !username || !telegramId)
        return std::nullopt;
    return AuthorisationData {*email, *refreshToken, *id, *username, *telegramId};
}

} // namespace vu
