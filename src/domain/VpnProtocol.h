#pragma once

#include <QString>

#include <array>
#include <optional>

namespace vu {

// The tunnelling protocols, in the order every walk over them follows.
enum class VpnProtocol { vless, shadowsocks, trojan };

inline constexpr std::array<VpnProtocol, 3> kVpnProtocols { VpnProtocol::vless, VpnProtocol::shadowsocks,
                                                            VpnProtocol::trojan };

// The name shown in the selector and used as the key of every stored record: "VLESS", "ShadowSocks", "Trojan".
QString displayName(VpnProtocol protocol);
// The value's own name, sent as "protocol" of a key request: "vless", "shadowsocks", "trojan".
QString apiName(VpnProtocol protocol);
// The protocol with exactly this display name (case-sensitive).
std::optional<VpnProtocol> vpnProtocolFromDisplayName(const QString &name);

} // namespace vu
