#pragma once

#include "core/errors/AppException.h"

namespace vu {

// The failures of the region domain. Each carries a message key (the name of an L10nEKeys entry), which
// is also its text form: the region screen shows it translated.
class DomainError : public AppException
{
public:
    using AppException::AppException;
    QString typeName() const override { return QStringLiteral("DomainError"); }
    QString toString() const override { return message(); }
};

// The account has no VPN subscription: nothing to load regions for.
class NoActiveSubscriptionError : public DomainError
{
public:
    NoActiveSubscriptionError()
        : DomainError(QStringLiteral("vpnSubscriptionNotExistsError"))
    {
    }
    QString typeName() const override { return QStringLiteral("NoActiveSubscriptionError"); }
};

// The tunnel did not stop before a new region was to be stored: the region is not stored, so the running
// tunnel is never shown under a region it does not use.
class TunnelNotStoppedError : public DomainError
{
public:
    TunnelNotStoppedError()
        : DomainError(QStringLiteral("vpnDisconnectionError"))
    {
    }
    QString typeName() const override { return QStringLiteral("TunnelNotStoppedError"); }
};

} // namespace vu
