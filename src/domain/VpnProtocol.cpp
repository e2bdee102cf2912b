/*
 * Maps each protocol to its selector label and to its request name. The reverse lookup walks
 * kVpnProtocols in order and compares each displayName.
 */
#include "domain/VpnProtocol.h"

namespace vu {

QString displayName(VpnProtocol protocol)
{
    switch (protocol) {
    case VpnProtocol::vless:
        return QStringLiteral("VLESS");
    case VpnProtocol::shadowsocks:
        return QStringLiteral("ShadowSocks");
    case VpnProtocol::trojan:
        return QStringLiteral("Trojan");
    }
    return {};
}

QString apiName(VpnProtocol protocol)
{
    switch (protocol) {
    case VpnProtocol::vless:
        return QStringLiteral("vless");
    case VpnProtocol::shadowsocks:
        return QStringLiteral("shadowsocks");
    case VpnProtocol::trojan:
        return QStringLiteral("trojan");
    }
    return {};
}

// A linear search over the three protocols with exact comparison, so "VLESS" matches but "vless"
// and "Vless" do not.
std::optional<VpnProtocol> vpnProtocolFromDisplayName(const QString &name)
{
    for (VpnProtocol protocol : kVpnProtocols) {
        if (displayName(protocol) == name)
            return protocol;
    }
    return std::nullopt;
}

} // namespace vu
