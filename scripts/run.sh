#!/usr/bin/env bash
# Sets up, builds and runs the client. Without a display the client runs on a virtual one (Xvfb) and
# a screenshot of its window is written once it has started.
#   VOVORURI_SCREENSHOT   where the screenshot goes (default: build/vovoruri-screenshot.png)
#   VOVORURI_EXIT_AFTER_SCREENSHOT=1   stop the client after the screenshot (headless checks)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
client="$root/build/release/bin/VovorUri"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$client"
fi

display=99
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
echo "run: no display found; starting a virtual one (Xvfb :$display)"
Xvfb ":$display" -screen 0 1024x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
client_pid=""
cleanup() {
    [[ -n "$client_pid" ]] && kill "$client_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export DISPLAY=":$display"
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

"$client" &
client_pid=$!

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
sleep 1 # let the first frame settle
import -window "$window" "$shot"
echo "run: screenshot of the window written to $shot"

if [[ "${VOVORURI_EXIT_AFTER_SCREENSHOT:-0}" == "1" ]]; then
    exit 0
fi
echo "run: the client is running on the virtual display; press Ctrl+C to stop it"
wait "$client_pid"
