#!/usr/bin/env bash
# Runs the mDNS responder fixture against a client built on python3-zeroconf, inside a private
# network namespace: loopback plus a veth pair (10.77.0.1/24 and 10.77.0.2/24) with multicast on,
# so no packet can leave this machine.
#   mdns_test.sh FIXTURE_BINARY
set -euo pipefail
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

if [ "${TOLVA_MDNS_NETNS:-}" != 1 ]; then
  exec timeout -k 5 50 unshare -n env TOLVA_MDNS_NETNS=1 bash "$here/mdns_test.sh" "$fixture"
fi

# A fresh namespace holds nothing but the loopback device; anywhere else, do nothing.
if [ "$(ip -o link show | wc -l)" -ne 1 ]; then
  echo "mdns_test.sh: not inside a fresh network namespace; refusing to run" >&2
  exit 1
fi
if ! "$python" -c "import zeroconf" 2>/dev/null; then
  echo "mdns_test.sh: $python cannot import zeroconf (Debian package python3-zeroconf)" >&2
  exit 1
fi

ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.77.0.1/24 dev v0
ip addr add 10.77.0.2/24 dev v1
ip link set v0 up multicast on
ip link set v1 up multicast on
ip route add 224.0.0.0/4 dev v0

log=$(mktemp)
"$fixture" "Tolva Test.Stage" >"$log" 2>&1 &
responder=$!
exited() {
  for _ in $(seq 50); do
    kill -0 "$responder" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
cleanup() {
  if kill -TERM "$responder" 2>/dev/null && ! exited; then
    kill -KILL "$responder" 2>/dev/null || true
  fi
  wait "$responder" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

for _ in $(seq 50); do
  grep -q '^ready$' "$log" && break
  if ! kill -0 "$responder" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if ! grep -q '^ready$' "$log"; then
  echo "mdns_test.sh: the fixture did not start:" >&2
  cat "$log" >&2
  exit 1
fi

# The client ends by sending SIGTERM to the fixture and checking its goodbye.
if ! timeout -k 5 30 "$python" "$here/mdns_client.py" "$responder"; then
  echo "--- fixture output:" >&2
  cat "$log" >&2
  exit 1
fi

if ! exited; then
  echo "mdns_test.sh: the fixture did not exit within 5 s of SIGTERM" >&2
  exit 1
fi
status=0
wait "$responder" || status=$?
if [ "$status" -ne 0 ]; then
  echo "mdns_test.sh: the fixture exited with status $status after SIGTERM" >&2
  cat "$log" >&2
  exit 1
fi
echo "mdns_test.sh: passed"
