#!/usr/bin/env bash
# A loopback VPN server for the local demo and the tunnel tests: Debian's v2ray on 127.0.0.1 with a
# self-signed certificate for "localhost" made on first start.
#
#   run.sh start <state-dir> [first-port]   start in the background (waits until every port accepts)
#   run.sh stop <state-dir>                 stop it
#   run.sh status <state-dir>               exit 0 while it runs
#
# Inbounds (first-port defaults to 24431; the demo account data issues links for these):
#   first-port     VLESS + TLS              uuid 5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10
#   first-port+1   Trojan + TLS             password demo-trojan-pass
#   first-port+2   Trojan + WebSocket + TLS password demo-trojan-pass, path /ws
#   first-port+3   Shadowsocks chacha20-ietf-poly1305, password demo-ss-pass
#   first-port+4   Shadowsocks aes-256-gcm,            password demo-ss-pass
#
# Its one outbound is direct and may reach loopback: a page on 127.0.0.1 fetched through a client's tunnel
# (the run command points the client's tunnel check, urlTestUrl, at the account server's home page) comes
# back only while this server carries the traffic.
set -euo pipefail

VLESS_UUID=5f8c1f7e-2b0a-4c7d-9a51-3c2e8d4b6a10
TROJAN_PASSWORD=demo-trojan-pass
SS_PASSWORD=demo-ss-pass

usage() {
    echo "usage: $0 start <state-dir> [first-port] | stop <state-dir> | status <state-dir>" >&2
    exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
state=$2
pidfile="$state/v2ray.pid"

running() {
    [[ -f "$pidfile" ]] && kill -0 "$(cat "$pidfile")" 2>/dev/null
}

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

case "$command" in
start)
    first=${3:-24431}
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
    pidfile="$state/v2ray.pid"
    if running; then
        echo "demo-vpn-server: already running (pid $(cat "$pidfile"))"
        exit 0
    fi
    command -v v2ray >/dev/null || { echo "demo-vpn-server: v2ray is not installed (bash scripts/setup.sh)" >&2; exit 1; }
    for offset in 0 1 2 3 4; do
        if port_open $((first + offset)); then
            echo "demo-vpn-server: port $((first + offset)) is already in use" >&2
            exit 1
        fi
    done
    if [[ ! -s "$state/server.crt" || ! -s "$state/server.key" ]]; then
        openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
            -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
            -keyout "$state/server.key" -out "$state/server.crt" >/dev/null 2>&1
        chmod 600 "$state/server.key"
    fi
    tls="\"security\": \"tls\", \"tlsSettings\": {\"certificates\": [{\"certificateFile\": \"$state/server.crt\", \"keyFile\": \"$state/server.key\"}]}"
    cat >"$state/server.json" <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [
    {"tag": "vless-tls", "listen": "127.0.0.1", "port": $first, "protocol": "vless",
     "settings": {"clients": [{"id": "$VLESS_UUID"}], "decryption": "none"},
     "streamSettings": {"network": "tcp", $tls}},
    {"tag": "trojan-tls", "listen": "127.0.0.1", "port": $((first + 1)), "protocol": "trojan",
     "settings": {"clients": [{"password": "$TROJAN_PASSWORD"}]},
     "streamSettings": {"network": "tcp", $tls}},
    {"tag": "trojan-ws-tls", "listen": "127.0.0.1", "port": $((first + 2)), "protocol": "trojan",
     "settings": {"clients": [{"password": "$TROJAN_PASSWORD"}]},
     "streamSettings": {"network": "ws", "wsSettings": {"path": "/ws"}, $tls}},
    {"tag": "ss-chacha20", "listen": "127.0.0.1", "port": $((first + 3)), "protocol": "shadowsocks",
     "settings": {"method": "chacha20-ietf-poly1305", "password": "$SS_PASSWORD", "network": "tcp,udp"}},
    {"tag": "ss-aes256", "listen": "127.0.0.1", "port": $((first + 4)), "protocol": "shadowsocks",
     "settings": {"method": "aes-256-gcm", "password": "$SS_PASSWORD", "network": "tcp,udp"}}
  ],
  "outbounds": [{"tag": "direct", "protocol": "freedom"}]
}
EOF
    # Its own session: a Ctrl+C in the terminal that started it does not stop it.
    setsid v2ray -config "$state/server.json" >"$state/server.log" 2>&1 </dev/null &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
        if ! running; then
            echo "demo-vpn-server: v2ray ended during start-up; see $state/server.log" >&2
            exit 1
        fi
        all=1
        for offset in 0 1 2 3 4; do port_open $((first + offset)) || { all=0; break; }; done
        if ((all)); then
            echo "demo-vpn-server: running (pid $(cat "$pidfile")) on 127.0.0.1 ports $first-$((first + 4))"
            exit 0
        fi
        sleep 0.1
    done
    echo "demo-vpn-server: the ports did not open in time; see $state/server.log" >&2
    kill "$(cat "$pidfile")" 2>/dev/null || true
    exit 1
    ;;
stop)
    if running; then
        pid=$(cat "$pidfile")
        kill "$pid"
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        echo "demo-vpn-server: stopped"
    fi
    rm -f "$pidfile"
    ;;
status)
    running
    ;;
*)
    usage
    ;;
esac
