#!/usr/bin/env bash
# Sets up, builds and runs the client. Unless the repository holds a vovoruri.settings.json of your own
# (copied beside the executable), the client runs against local demo services: a loopback VPN server
# (v2ray) and the substitute account server with its demo data (sign in as demo@vovoruri.test; the
# e-mail code is printed to build/demo/account-server.log). Without a display the client runs on a
# virtual one (Xvfb) and a screenshot of its window is written once it has started.
#   VOVORURI_SCREENSHOT   where the screenshot goes (default: build/vovoruri-screenshot.png)
#   VOVORURI_EXIT_AFTER_SCREENSHOT=1   stop everything after the screenshot (headless checks)
#   VOVORURI_DEMO_SESSION=<e-mail>     sign in to that demo account first (the start screen then takes
#                                      the way in with a stored session); =none removes a stored session
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bindir="$root/build/release/bin"
client="$bindir/VovorUri"
demo="$root/build/demo"

xvfb_pid=""
client_pid=""
account_server_pid=""
vpn_server_started=0
cleanup() {
    [[ -n "$client_pid" ]] && kill "$client_pid" 2>/dev/null || true
    [[ -n "$account_server_pid" ]] && kill "$account_server_pid" 2>/dev/null || true
    [[ "$vpn_server_started" == 1 ]] && bash "$root/tools/demo-vpn-server/run.sh" stop "$demo/vpn-server" >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -f "$root/vovoruri.settings.json" ]]; then
    echo "run: using your vovoruri.settings.json"
    cp "$root/vovoruri.settings.json" "$bindir/vovoruri.settings.json"
else
    mkdir -p "$demo"
    bash tools/demo-vpn-server/run.sh start "$demo/vpn-server"
    vpn_server_started=1
    "$bindir/vovoruri-account-server" --fixture "$bindir/account-server-demo-fixture.json" --port 24480 \
        >"$demo/account-server.log" 2>&1 &
    account_server_pid=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$demo/account-server.log" 2>/dev/null && break
        kill -0 "$account_server_pid" 2>/dev/null || { cat "$demo/account-server.log" >&2; exit 1; }
        sleep 0.1
    done
    # The account server's home page doubles as the cabinet probe and as the page the client fetches
    # through a new tunnel to prove it works (the demo VPN server's outbound reaches loopback).
    printf '%s\n' '{"baseUrl": "http://127.0.0.1:24480", "probeUrlCabinet": "http://127.0.0.1:24480/",' \
        ' "urlTestUrl": "http://127.0.0.1:24480/"}' >"$bindir/vovoruri.settings.json"
    echo "run: demo services up (account server http://127.0.0.1:24480, VPN server on 127.0.0.1:24431-24435);"
    echo "run: sign in as demo@vovoruri.test, the code is printed to $demo/account-server.log"
    case "${VOVORURI_DEMO_SESSION:-}" in
        "") ;;
        none) "$bindir/vovoruri-demo-session" sign-out ;;
        *) "$bindir/vovoruri-demo-session" sign-in "http://127.0.0.1:24480" "$VOVORURI_DEMO_SESSION" ;;
    esac
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    "$client" &
    client_pid=$!
    wait "$client_pid"
    exit $?
fi

display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
echo "run: no display found; starting a virtual one (Xvfb :$display)"
Xvfb ":$display" -screen 0 1024x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

mkdir -p "$demo"
client_log="$demo/client.log"
"$client" >"$client_log" 2>&1 &
client_pid=$!
echo "run: the client's log goes to $client_log"

# The client's top-level window: the one whose class is the application's.
window_id() {
    xwininfo -root -tree 2>/dev/null | awk '/"VovorUri": \("VovorUri" "VovorUri"\)/ { print $1; exit }'
}

shot="${VOVORURI_SCREENSHOT:-$root/build/vovoruri-screenshot.png}"
window=""
for _ in $(seq 150); do
    if ! kill -0 "$client_pid" 2>/dev/null; then
        wait "$client_pid" && status=0 || status=$?
        client_pid=""
        echo "run: the client ended during start-up (exit code $status)" >&2
        exit "${status:-1}"
    fi
    window=$(window_id)
    [[ -n "$window" ]] && break
    sleep 0.2
done
if [[ -z "$window" ]]; then
    echo "run: the client's window did not appear" >&2
    exit 1
fi
# The start screen has settled (signed in, sign-in offered, no network, or an error), and its layer has faded in.
for _ in $(seq 150); do
    grep -Eq "Start screen.*: (Authorized|Unauthorized|NoInternetConnection|Error)" "$client_log" && break
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.2
done
sleep 2
import -window "$window" "$shot"
echo "run: screenshot of the window written to $shot"

if [[ "${VOVORURI_EXIT_AFTER_SCREENSHOT:-0}" == "1" ]]; then
    exit 0
fi
echo "run: the client is running on the virtual display; press Ctrl+C to stop it"
wait "$client_pid"
