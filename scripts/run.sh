#!/usr/bin/env bash
# Starts Tolva Studio. Without a display it starts on a virtual X display (Xvfb) and says so,
# so that `make run` works on a machine without a desktop too.
set -euo pipefail
cd "$(dirname "$0")/.."

app=build/tolva-studio
if [ -z "${DISPLAY:-}" ]; then
  echo "No display (DISPLAY is not set): starting Tolva Studio on a virtual X display (Xvfb)."
  echo "The window is not visible from here; stop it with Ctrl+C."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$app" "$@"
fi
exec "$app" "$@"
