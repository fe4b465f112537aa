#!/usr/bin/env bash
# End to end in a real X server: start pr4eye under Xvfb, press Run with a
# real mouse click and Stop with the keyboard, check the screen, close the
# window and expect exit status 0.
#   window_e2e_test.sh PR4EYE X11_PROBE
set -u
pr4eye=$1
probe=$2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (./test.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Xvfb picks a free display and writes its number to fd 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# The program remembers its settings per user: here in the test's own folder.
export XDG_CONFIG_HOME="$work/config"

# start_app LOG [TARGET [OPTION...]]: starts pr4eye with the options and sets
# app and window, whose caption names TARGET (default PR4).
start_app() {
  local log=$1 target=${2:-PR4}
  shift; [ $# -gt 0 ] && shift
  "$pr4eye" "$@" >"$log" 2>&1 &
  app=$!
  window=$(timeout 20 xdotool search --sync --name "^Eye Diagram for $target\$" | head -n1)
  [ -n "$window" ] || fail "no window 'Eye Diagram for $target' appeared: $(cat "$log")"
  echo "window $window on $DISPLAY"
}

# click_run: a real click in the middle of the Run button (client 160..234, 432..456).
click_run() { xdotool mousemove --window "$window" 197 444 click 1; }

# close_and_expect_zero LOG WHEN: closes the window as a window manager's close
# button does; pr4eye must end within 5 s with status 0.
close_and_expect_zero() {
  "$probe" close "$window"
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "pr4eye did not exit within 5 s of closing its window $2"
  wait "$app"
  local status=$?
  app=
  [ "$status" -eq 0 ] || fail "pr4eye exited with status $status $2: $(tail -c 3000 "$1")"
}

start_app "$work/app.log"

# Before Run: no axis, no traces.
sleep 0.5
"$probe" check "$window" >"$work/before.txt"
grep -q 'FAIL: axis' "$work/before.txt" || fail "an axis was shown before Run"
grep -q 'FAIL: traces' "$work/before.txt" || fail "traces were shown before Run"

click_run
sleep 1.5
"$probe" still "$window" 300 >/dev/null && fail "the display did not run after clicking Run"

# Stop: Alt+S through the keyboard (the pointer is over the window, so it has the focus).
xdotool key alt+s
sleep 0.5
"$probe" still "$window" 500 || fail "the display did not stop after Alt+S"
"$probe" check "$window" || { "$probe" shot "$window" window-e2e-failed.png; fail "the stopped picture is wrong (window-e2e-failed.png)"; }

close_and_expect_zero "$work/app.log" "after Stop"
echo "ok: pr4eye ran, stopped and exited with status 0"

# Closing the window while the display runs ends the program at once, with 0.
start_app "$work/app2.log"
sleep 0.5
click_run
sleep 1
"$probe" still "$window" 300 >/dev/null && fail "the display did not run the second time"
close_and_expect_zero "$work/app2.log" "during Run"
echo "ok: closing the window during Run ended pr4eye with status 0"

# Channel options on the command line, and the Channel tool window reached
# from the picture's context menu with a real right-click and its access key.
start_app "$work/app3.log" EPR4 --target epr4 --channel lorentzian --density 2.5 --snr 30
sleep 0.5
click_run
sleep 1
"$probe" still "$window" 300 >/dev/null && fail "the display did not run with the channel options"
xdotool mousemove --window "$window" 300 220 click 3
sleep 0.5
xdotool key c
tool=$(timeout 10 xdotool search --sync --name '^Channel$' | head -n1)
[ -n "$tool" ] || fail "the Channel window did not open from the picture's context menu"
"$probe" still "$window" 300 >/dev/null && fail "the display stopped while the Channel window opened"
# The Measurements window and the eye-height markers, from the same menu.
xdotool mousemove --window "$window" 300 220 click 3
sleep 0.5
xdotool key m
measurements=$(timeout 10 xdotool search --sync --name '^Measurements$' | head -n1)
[ -n "$measurements" ] || fail "the Measurements window did not open from the picture's context menu"
# On this small screen it cannot open beside the picture: closed (hidden),
# so that the picture can be watched.
"$probe" close "$measurements"
sleep 0.3
xdotool mousemove --window "$window" 300 220 click 3
sleep 0.5
xdotool key h
sleep 0.5
"$probe" still "$window" 300 >/dev/null && fail "the display stopped when the eye-height markers were turned on"
# Save picture: Ctrl+S, a name typed into the file dialog, Enter.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key alt+s
sleep 0.5
xdotool key ctrl+s
dialog=$(timeout 10 xdotool search --sync --name '^Save picture$' | head -n1)
[ -n "$dialog" ] || fail "Ctrl+S opened no Save picture dialog"
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$work/saved.png"
xdotool key Return
for _ in $(seq 50); do [ -s "$work/saved.png" ] && break; sleep 0.1; done
[ -s "$work/saved.png" ] || fail "Save picture wrote no file"
[ "$(head -c 8 "$work/saved.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the saved picture is not a PNG"
close_and_expect_zero "$work/app3.log" "with the Channel and Measurements windows open"
[ -s "$work/config/pr4eye/pr4eye.ini" ] || fail "closing the window remembered no settings"
echo "ok: the channel options, the Channel and Measurements windows, the markers and Save picture work in a real X server"

# Remembered: a start without options comes back as the last one closed
# (EPR4), and --defaults starts as a first start does (PR4).
start_app "$work/app4.log" EPR4
close_and_expect_zero "$work/app4.log" "after a start with remembered settings"
start_app "$work/app5.log" PR4 --defaults
close_and_expect_zero "$work/app5.log" "after a start with --defaults"
echo "ok: settings are remembered between starts, and --defaults sets them aside"
