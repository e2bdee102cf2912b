/*
 * Defines the VPN domain's failure types on AppException. Each subclass passes a fixed message to
 * the base and reports its own class name as typeName. The base makes the text form the message
 * alone; the validation error passes an empty message and overrides that again.
 */
#pragma once

#include "core/errors/AppException.h"

namespace vu {

// Failure kinds of the VPN domain. Each is its own type; its text form is its message.
class VpnDomainError : public AppException
{
public:
    using AppException::AppException;
    // Applies to every subclass below that does not override toString itself.
    QString toString() const override { return message(); }
};

class VpnServerConnectionError : public VpnDomainError
{
public:
    VpnServerConnectionError()
        : VpnDomainError(QStringLiteral("Failed to connect to VPN server"))
    {
    }
    QString typeName() const override { return QStringLiteral("VpnServerConnectionError"); }
};

// Carries no message: its text form is its name.
class VpnConnectionValidationError : public VpnDomainError
{
public:
    VpnConnectionValidationError()
        : VpnDomainError(QString())
    {
    }
    QString typeName() const override { return QStringLiteral("VpnConnectionValidationError"); }
    // Without this override the text form would be the empty message.
    QString toString() const override { return typeName(); }
};

class VpnDisconnectionError : public VpnDomainError
{
public:
    VpnDisconnectionError()
        : VpnDomainError(QStringLiteral("Failed to disconnect from VPN"))
    {
    }
    QString typeName() const override { return QStringLiteral("VpnDisconnectionError"); }
};

class VpnSubscriptionNotExistsError : public VpnDomainError
{
public:
    VpnSubscriptionNotExistsError()
        : VpnDomainError(QStringLiteral("No active VPN subscription"))
    {
    }
    QString typeName() const override { return QStringLiteral("VpnSubscriptionNotExistsError"); }
};

class GettingKeyTimeoutError : public VpnDomainError
{
public:
    GettingKeyTimeoutError()
        : VpnDomainError(QStringLiteral("Timeout exception while getting vpn key"))
    {
    }
    QString typeName() const override { return QStringLiteral("GettingKeyTimeoutError"); }
};

} // namespace vu
