/*
 * Defines the connection service's two vocabularies: the coarse state it publishes on its stream,
 * and a finer status variant passed to its status handler. Each has a toString that returns a
 * fixed tag. State tags carry the "VpnConnectionState." prefix. Status tags are the bare type
 * names, and the error adds its message in parentheses.
 */
#pragma once

#include <QString>

#include <variant>

namespace vu {

// What the connection service publishes on its state stream.
enum class VpnConnectionState { disconnected, connected, error, cancelled };

inline QString toString(VpnConnectionState state)
{
    switch (state) {
    case VpnConnectionState::disconnected:
        return QStringLiteral("VpnConnectionState.disconnected");
    case VpnConnectionState::connected:
        return QStringLiteral("VpnConnectionState.connected");
    case VpnConnectionState::error:
        return QStringLiteral("VpnConnectionState.error");
    case VpnConnectionState::cancelled:
        return QStringLiteral("VpnConnectionState.cancelled");
    }
    // Reached only with a value outside the four enumerators, such as one made by a cast, and then
    // gives an empty string.
    return {};
}

// Statuses handed to VpnConnectionService::handleOnStatusChanged; only the error carries data.
struct VpnConnectionConnecting
{
};
struct VpnConnectionConnected
{
};
struct VpnConnectionDisconnecting
{
};
struct VpnConnectionDisconnected
{
};
struct VpnConnectionError
{
    QString message;
};

using VpnConnectionStatus = std::variant<VpnConnectionConnecting, VpnConnectionConnected, VpnConnectionDisconnecting,
                                         VpnConnectionDisconnected, VpnConnectionError>;

inline QString toString(const VpnConnectionStatus &status)
{
    struct Text
    {
        QString operator()(const VpnConnectionConnecting &) const { return QStringLiteral("VpnConnectionConnecting"); }
        QString operator()(const VpnConnectionConnected &) const { return QStringLiteral("VpnConnectionConnected"); }
        QString operator()(const VpnConnectionDisconnecting &) const { return QStringLiteral("VpnConnectionDisconnecting"); }
        QString operator()(const VpnConnectionDisconnected &) const { return QStringLiteral("VpnConnectionDisconnected"); }
        // A message "timeout" gives "VpnConnectionError(timeout)", and an empty message gives
        // "VpnConnectionError()".
        QString operator()(const VpnConnectionError &e) const { return QStringLiteral("VpnConnectionError(") + e.message + u')'; }
    };
    // std::visit calls the overload for whichever alternative is held. If an alternative is added
    // to the variant without an overload here, this line stops compiling.
    return std::visit(Text {}, status);
}

// The platform kind the connection service runs on; the desktop is the only one.
enum class DeviceType { desktop };

} // namespace vu
