#pragma once

#include <QString>

namespace vu {

// Joins an origin and a sub-path with exactly one slash between them.
QString addOrigin(const QString &origin, const QString &subPath);

// The paths of the screens.
struct Routes
{
    static inline const QString root = QStringLiteral("/");
    static inline const QString authLoading = QStringLiteral("/auth-loading");
    static inline const QString login = QStringLiteral("/login");
    static inline const QString authorisationEmail = addOrigin(login, QStringLiteral("/email"));
    static inline const QString authorisationTelegram = addOrigin(login, QStringLiteral("/telegram"));
    static inline const QString vpn = QStringLiteral("/vpn");
    static inline const QString profile = QStringLiteral("/profile");
    static inline const QString information = QStringLiteral("/information");
    static inline const QString region = QStringLiteral("/region");
};

} // namespace vu
