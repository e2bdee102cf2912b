#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client needs.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
    # toolchain
    g++ cmake ninja-build pkg-config
    # the Windows compile check (scripts/windows-check.py, CTest label windows)
    g++-mingw-w64-x86-64-posix python3
    # libraries
    qt6-base-dev qt6-svg-dev qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev libgl-dev
    libbenchmark-dev libssl-dev
    # the statistics reader: HTTP/2 and protobuf messages, generated from .proto at build time
    libnghttp2-dev libprotobuf-c-dev protobuf-c-compiler
    # the substitute account server
    qt6-httpserver-dev qt6-websockets-dev
    # the proxy core behind the stand-in (tests and the local demo)
    v2ray
    # running without a display, screenshots
    xvfb xauth x11-utils imagemagick
    # fonts so text renders in the offscreen and virtual displays
    fonts-dejavu-core
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
