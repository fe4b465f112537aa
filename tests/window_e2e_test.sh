#!/usr/bin/env bash
# End to end in a real X server: start pr4eye under Xvfb, press Run with a
# real mouse click and Stop with the keyboard, check the screen, close the
# window and expect exit status 0; then the tool windows, Save picture and a
# scale change through the picture's menu.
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

# Every wait below polls for the state it needs, with a bounded timeout, so
# that the test is quick on an idle machine and still passes on a loaded one.
kTimeout=20  # seconds

# within SECONDS COMMAND...: whether COMMAND succeeds within SECONDS, tried
# every 0.1 s.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# poll WHAT COMMAND...: waits for COMMAND to succeed, or fails the test with
# "WHAT" after kTimeout seconds.
poll() {
  local what=$1
  shift
  within "$kTimeout" "$@" || fail "$what (waited $kTimeout s)"
}

# The picture changes within 300 ms, or stands still over 500 ms.
running() { ! "$probe" still "$window" 300; }
stopped() { "$probe" still "$window" 500; }

# The picture's context menu: a visible window of pr4eye's other than the eye
# window and the tool windows found so far. Sets menu to its id.
menu_shown() {
  menu=$(xdotool search --onlyvisible --pid "$app" |
         grep -vxF -e "$window" -e "${tool:-none}" -e "${measurements:-none}" | head -n1)
  [ -n "$menu" ]
}
menu_closed() { ! xdotool search --onlyvisible --pid "$app" | grep -qxF "$menu"; }

# open_menu_item KEY: opens the picture's context menu with a real right-click,
# picks the item with access key KEY once the menu is shown, and waits for
# the menu to close, which it does as it triggers the item. A window that
# becomes active just after the click (a tool window opened by the item
# before) closes the menu again, so the click is repeated until it stays.
open_menu_item() {
  local end=$((SECONDS + kTimeout))
  until xdotool mousemove --window "$window" 300 220 click 3 && within 2 menu_shown; do
    [ $SECONDS -lt $end ] || fail "the picture's context menu did not open (waited $kTimeout s)"
  done
  xdotool key "$1"
  poll "the picture's context menu did not close after key $1" menu_closed
}

# find_window NAME: prints the first window whose name matches NAME, waiting
# up to kTimeout seconds for it. A search that meets a window being destroyed
# (a context menu closing) ends with BadWindow; it is simply tried again.
find_window() {
  local end=$((SECONDS + kTimeout)) found
  while :; do
    found=$(xdotool search --name "$1" 2>/dev/null | head -n1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# start_app LOG [TARGET [OPTION...]]: starts pr4eye with the options and sets
# app and window, whose caption names TARGET (default PR4).
start_app() {
  local log=$1 target=${2:-PR4}
  shift; [ $# -gt 0 ] && shift
  "$pr4eye" "$@" >"$log" 2>&1 &
  app=$!
  window=$(find_window "^Eye Diagram for $target\$")
  [ -n "$window" ] || fail "no window 'Eye Diagram for $target' appeared: $(cat "$log")"
  poll "the window was not drawn" "$probe" painted "$window"
  echo "window $window on $DISPLAY"
}

# click_run: a real click in the middle of the Run button (client 160..234, 432..456).
click_run() { xdotool mousemove --window "$window" 197 444 click 1; }

# close_and_expect_zero LOG WHEN: closes the window as a window manager's close
# button does; pr4eye must end within kTimeout seconds with status 0.
close_and_expect_zero() {
  "$probe" close "$window"
  poll "pr4eye did not exit after closing its window $2" eval '! kill -0 "$app"'
  wait "$app"
  local status=$?
  app=
  [ "$status" -eq 0 ] || fail "pr4eye exited with status $status $2: $(tail -c 3000 "$1")"
}

start_app "$work/app.log"

# Before Run: no axis, no traces.
"$probe" check "$window" >"$work/before.txt"
grep -q 'FAIL: axis' "$work/before.txt" || fail "an axis was shown before Run"
grep -q 'FAIL: traces' "$work/before.txt" || fail "traces were shown before Run"

click_run
poll "the display did not run after clicking Run" running

# Stop: Alt+S through the keyboard (the pointer is over the window, so it has the focus).
xdotool key alt+s
poll "the display did not stop after Alt+S" stopped
"$probe" check "$window" || { "$probe" shot "$window" window-e2e-failed.png; fail "the stopped picture is wrong (window-e2e-failed.png)"; }

close_and_expect_zero "$work/app.log" "after Stop"
echo "ok: pr4eye ran, stopped and exited with status 0"

# Closing the window while the display runs ends the program at once, with 0.
start_app "$work/app2.log"
click_run
poll "the display did not run the second time" running
close_and_expect_zero "$work/app2.log" "during Run"
echo "ok: closing the window during Run ended pr4eye with status 0"

# Channel options on the command line, and the Channel tool window reached
# from the picture's context menu with a real right-click and its access key.
start_app "$work/app3.log" EPR4 --target epr4 --channel lorentzian --density 2.5 --snr 30
click_run
poll "the display did not run with the channel options" running
open_menu_item c
tool=$(find_window '^Channel$')
[ -n "$tool" ] || fail "the Channel window did not open from the picture's context menu"
# Tool windows open over the picture; moved beside it, they leave it free for
# the next right-click.
xdotool windowmove --sync "$tool" 620 0
running || fail "the display stopped while the Channel window opened"
# The Measurements window and the eye-height markers, from the same menu.
open_menu_item m
measurements=$(find_window '^Measurements$')
[ -n "$measurements" ] || fail "the Measurements window did not open from the picture's context menu"
# On this small screen it may not fit beside the picture: closed (hidden),
# so that the picture can be watched.
"$probe" close "$measurements"
poll "the Measurements window did not close" bash -c "! xdotool search --onlyvisible --pid $app | grep -qxF $measurements"
measurements=
open_menu_item h
running || fail "the display stopped when the eye-height markers were turned on"
# Save picture: Ctrl+S, a name typed into the file dialog, Enter.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool key alt+s
poll "the display did not stop before Save picture" stopped
xdotool key ctrl+s
dialog=$(find_window '^Save picture$')
[ -n "$dialog" ] || fail "Ctrl+S opened no Save picture dialog"
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$work/saved.png"
xdotool key Return
within "$kTimeout" test -s "$work/saved.png" || fail "Save picture wrote no file"
[ "$(head -c 8 "$work/saved.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the saved picture is not a PNG"
# Scale, "Fit the target", through the menu's keys: the axis then ticks the
# EPR4 levels in the middle of their rows (+1 in row 360, client y 59) and no
# longer the default's +1.0 (client y 120).
scale_fit() {
  xdotool mousemove --window "$window" 300 220 click 3 && within 2 menu_shown || return 1
  xdotool key l
  sleep 0.3
  xdotool key f
  within 5 menu_closed
}
poll "the Scale menu did not take Fit the target" scale_fit
pixel_is() { [ "$("$probe" pixel "$window" "$1" "$2")" = "$3" ]; }
poll "the axis does not tick EPR4's +1 after Fit the target" pixel_is 33 59 000000
pixel_is 33 120 000000 && fail "the default axis's +1.0 tick stayed after Fit the target"
# Closed before the window, so that the next start, which restores the
# windows left open, does not put it back over the picture the probe looks at.
"$probe" close "$tool"
close_and_expect_zero "$work/app3.log" "with the Channel window opened and closed again"
[ -s "$work/config/pr4eye/pr4eye.ini" ] || fail "closing the window remembered no settings"
echo "ok: the channel options, the Channel and Measurements windows, the markers and Save picture work in a real X server"

# Remembered: a start without options comes back as the last one closed
# (EPR4, at Fit the target), and --defaults starts as a first start does (PR4).
start_app "$work/app4.log" EPR4
grep -q '^scale=fit' "$work/config/pr4eye/pr4eye.ini" || fail "the scale was not remembered"
close_and_expect_zero "$work/app4.log" "after a start with remembered settings"
start_app "$work/app5.log" PR4 --defaults
close_and_expect_zero "$work/app5.log" "after a start with --defaults"
echo "ok: settings are remembered between starts, and --defaults sets them aside"
