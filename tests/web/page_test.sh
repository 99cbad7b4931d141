#!/usr/bin/env bash
# Runs the remote page's browser test in a network namespace of its own (loopback only).
#   page_test.sh FIXTURE SONG_MAKER
# FIXTURE is the web-fixture program, SONG_MAKER the program that writes the test song.
# TOLVA_NODE_MODULES may name the node_modules folder that holds playwright-core.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 FIXTURE SONG_MAKER" >&2
  exit 2
fi

# Loopback only, in a network namespace of its own.
if [ "${TOLVA_PRIVATE_NETWORK:-}" != "1" ]; then
  exec bash "$(dirname "$0")/in_private_network.sh" bash "$0" "$@"
fi

fixture=$(realpath "$1")
song_maker=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-page-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$song_maker" "$work/web.mid"
# Chromium keeps its profile and caches under HOME.
HOME="$work" timeout --kill-after=5 90 node "$here/page_test.mjs" --fixture "$fixture" --song "$work/web.mid"
