#!/usr/bin/env bash
# Web server load, in a private network namespace on loopback:
#  1. wrk, 50 connections for 10 s: /api/state from our server (web-fixture with a song) and a
#     300-byte static file from Debian's nginx, side by side (requests per second and latency
#     percentiles; both close the connection after every answer, as our server does).
#  2. Reliability: 100 clients polling /api/state at 10 Hz for 60 s while one client connects and
#     sends nothing (bench/web_pollers.py).
#
#   bench/web_load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-10}
if [ "${TOLVA_PRIVATE_NETWORK:-}" != "1" ]; then
  exec bash tests/web/in_private_network.sh bash "$0" "$build" "$seconds"
fi
for tool in wrk nginx; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "$tool is not installed"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$build/tests/web/make_web_song" "$work/web.mid"
"$build/web-fixture" --port 18080 --key bench "$work/web.mid" >"$work/fixture.log" &
pids+=($!)

mkdir -p "$work/nginx/html" "$work/nginx/logs"
chmod 755 "$work"  # nginx workers read as an unprivileged user
head -c 300 /dev/zero | tr '\0' 'x' >"$work/nginx/html/static.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:18081;
    root $work/nginx/html;
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
sleep 1

run_wrk() { wrk -t"${WRK_THREADS:-1}" -c50 -d"${seconds}s" --latency "$1" 2>&1; }
ours=$(run_wrk "http://127.0.0.1:18080/api/state")
theirs=$(run_wrk "http://127.0.0.1:18081/static.json")
rate() { echo "$1" | awk '/Requests\/sec/ { print $2 }'; }
pct() { echo "$1" | awk -v p="$2" '$1 == p { print $2 }'; }
errors() { echo "$1" | grep -E "Socket errors|Non-2xx" || echo "no errors"; }
printf 'wrk, 50 connections, %s s, one connection per request\n' "$seconds"
printf '  tolva /api/state : %8.0f req/s  p50 %s  p90 %s  p99 %s  (%s)\n' "$(rate "$ours")" "$(pct "$ours" 50%)" \
  "$(pct "$ours" 90%)" "$(pct "$ours" 99%)" "$(errors "$ours")"
printf '  nginx 300 B file : %8.0f req/s  p50 %s  p90 %s  p99 %s  (%s)\n' "$(rate "$theirs")" "$(pct "$theirs" 50%)" \
  "$(pct "$theirs" 90%)" "$(pct "$theirs" 99%)" "$(errors "$theirs")"
printf '  ratio tolva / nginx: %.2f (goal: at least 0.5; p99 goal: under 5 ms)\n' \
  "$(echo "$(rate "$ours") / $(rate "$theirs")" | bc -l)"

echo "reliability: 100 clients at 10 Hz for 60 s, one client connected and silent"
/usr/bin/python3 bench/web_pollers.py --port 18080 --clients 100 --rate 10 --seconds "${RELIABILITY_SECONDS:-60}" --stalled 1
