# Shared by the tests that use the program as a person would (sourced, not run): a private folder
# and settings, a private virtual display, and the small waits and window queries they need.
# Functions other than begin_session expect `work` and `fail`, which begin_session sets up.

# Makes the private folder `work` (removed on exit, with the program, the display and a JACK
# server the script started: app_pid, xvfb_pid, jack_pid), defines `fail`, and gives the program
# a home there with the settings name $1; `settings` is its settings file.
begin_session() {
  work=$(mktemp -d)
  trap end_session EXIT
  export HOME=$work/home
  export TOLVA_SETTINGS_NAME=$1
  unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
  settings=$HOME/.config/$TOLVA_SETTINGS_NAME/$TOLVA_SETTINGS_NAME.settings
}

end_session() {
  [ -n "${app_pid:-}" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}

fail() { echo "FAIL: $*"; [ -f "$work/app.log" ] && tail -20 "$work/app.log"; exit 1; }

# Starts Xvfb on a free display number and exports DISPLAY; sets xvfb_pid.
start_display() {
  exec 3>"$work/display"
  # -noreset: the server must not start over when its last client goes (a program restarted by a
  # test would find no display meanwhile).
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
}

# Polls (at most ~10 s) until the command succeeds.
wait_for() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

size_of() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}'; }
has_size() { [ "$(size_of "$1")" = "$2" ]; }

# The first window whose title matches the pattern (fails when there is none).
window_named() { xdotool search --name "$1" 2>/dev/null | head -n 1 | grep .; }

# The main window at its first size, 900 x 810.
main_window_at_first_size() {
  for id in $(xdotool search --name '^Tolva Studio' 2>/dev/null); do
    has_size "$id" 900x810 && { echo "$id"; return 0; }
  done
  return 1
}

# A picture of window $1 as $artifacts/$2.png.
shot() { import -display "$DISPLAY" -window "$1" "$artifacts/$2.png" && echo "screenshot: $artifacts/$2.png"; }
