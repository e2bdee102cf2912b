#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace vu {

// The session as it is kept across restarts. The access token is never part of it.
enum class AuthStatus { none, authorisationInProcess, authorised, notAuthorised };

struct AuthorisationData
{
    QString email;
    QString refreshToken;
    QString id;
    QString username;
    QString telegramId;

    // {"email", "refreshToken", "id", "username", "telegramId"} in this order.
    nlohmann::ordered_json toJson() const;
    // Missing and null members read as ""; a member of another type, or a value that is not an object,
    // makes the record unreadable (empty).
    static std::optional<AuthorisationData> fromJson(const nlohmann::ordered_json &value);

    bool operator==(const AuthorisationData &) const = default;
};

} // namespace vu
