#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback interface up, so that
# whatever it listens on or sends stays inside (and ports such as 80 are free).
#   in_private_network.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${TOLVA_PRIVATE_NETWORK:-}" != "1" ]; then
  exec env TOLVA_PRIVATE_NETWORK=1 unshare --net -- "$0" "$@"
fi
ip link set lo up
exec "$@"
