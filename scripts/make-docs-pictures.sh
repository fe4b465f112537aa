#!/usr/bin/env bash
# Makes every picture that README.md and docs/manual/ show, with the programs
# of a build, so that a change that moves a picture is seen and the pictures
# can be made again after a change that means to.
#
#   scripts/make-docs-pictures.sh [BUILD_DIR]          writes them into docs/
#   scripts/make-docs-pictures.sh --windows [BUILD_DIR]  only the window shots
#   scripts/make-docs-pictures.sh --check [BUILD_DIR]  makes the reproducible
#       ones in a temporary folder and compares them with docs/ byte for byte;
#       exits 1 naming each that differs (the ctest test docs_pictures)
#
# BUILD_DIR is build/ unless given. Two kinds of picture:
#
# - Reproducible: everything pr4eye-snapshot draws, the offscreen window of
#   `pr4eye-snapshot --window` included. Their bytes depend only on the
#   options and the seed, so --check holds them to the committed files. The
#   error-rate plot and the capture's timing plot are made from data that are
#   reproducible too, but Qt Charts sets its text in the machine's default
#   sans-serif font, which differs between machines (a fresh Debian 12 with
#   only this project's packages has another than a desktop), so their bytes
#   are not checked. The captures need python3 for scripts/make-capture.py;
#   without it they are left out of the check, and the script says so.
# - Window shots: the running program in Xvfb, its tool windows open, stopped
#   after a second and saved with the end-to-end test's probe. The display
#   runs on the clock, so which traces a shot catches, and hence its bytes,
#   differ from one run to the next: these are made here but never checked.
#   They need Xvfb and xdotool (./test.sh installs both) and are skipped
#   without them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

check=0 windows_only=0
case "${1:-}" in
  --check) check=1; shift ;;
  --windows) windows_only=1; shift ;;
esac
build=$(cd "${1:-$root/build}" && pwd)
snapshot=$build/tools/pr4eye-snapshot
ber=$build/tools/pr4eye-ber
for program in "$snapshot" "$ber"; do
  [ -x "$program" ] || { echo "make-docs-pictures: $program is not built (run ./test.sh or ninja -C $build)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pr4eye-docs-pictures.XXXXXX")
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config
mkdir -m 700 "$work/runtime"
if [ "$check" -eq 1 ]; then out=$work/out; mkdir "$out"; else out=$root/docs; fi
made=()  # the reproducible pictures made, by file name

# snap NAME OPTION...: one picture of pr4eye-snapshot.
snap() {
  local name=$1
  shift
  "$snapshot" "$@" --output "$out/$name" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  made+=("$name")
}

cd "$work"

if [ "$windows_only" -eq 0 ]; then
# The window and the README's first picture: the first Run after 64 frames.
snap eye.png
snap window.png --window
snap scale-fit-e2pr4.png --window --target e2pr4 --scale fit --frames 64

# Display modes.
snap fade-every-8.png --fade-every 8 --frames 400
snap persistence-infinite.png --persistence infinite --frames 400
snap persistence-density.png --persistence density --snr 24 --frames 3000

# The channel explorer.
snap channel-pr4-20db.png --snr 20
snap channel-lorentzian-pr4.png --channel lorentzian --density 2.5 --snr 24
snap channel-lorentzian-epr4.png --channel lorentzian --density 2.5 --snr 24 --target epr4

# Margins: the BER contours over the density view.
snap contours.png --persistence density --snr 28 --frames 20000 --contours

# Palettes.
snap eye-spectrum.png --palette "$root/docs/palettes/spectrum.pal"

# Captures: a made-up read-back signal, tracked and on a fixed clock.
if command -v python3 >/dev/null; then
  python3 "$root/scripts/make-capture.py" readback.wav --noise 0.01 >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  snap capture-density.png --input readback.wav --persistence density --frames 2000
  snap capture-fixed.png --input readback.wav --timing fixed --persistence density --frames 2000
  # A head's read-back, not yet equalised: Lorentzian at Du 2.5 with PRBS15
  # data, preambles and a wander; its equalised eye, and its pulse (a Qt
  # Charts plot, made but not checked, as the error-rate plot).
  python3 "$root/scripts/make-capture.py" head.wav --pulse lorentzian --density 2.5 --pattern prbs15 \
          --preamble-bits 200 --sector-bits 4000 --wander 0.005 --bits 30000 >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; exit 1; }
  snap head-eye.png --input head.wav --equalise 15 --target epr4 --persistence density --frames 2000
  if [ "$check" -eq 0 ]; then
    "$snapshot" --input head.wav --equalise 15 --target epr4 --pulse-plot "$out/head-pulse.png" \
                --output "$work/head.png" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  fi
else
  echo "make-docs-pictures: no python3, so capture-density.png, capture-fixed.png and head-eye.png are left out"
fi

# Error rates: three targets on a Lorentzian channel, in one plot. Made, but
# not held to the committed file (its text is in the machine's font), so the
# check skips it.
if [ "$check" -eq 0 ]; then
  for target in pr4 epr4 e2pr4; do
    "$ber" --target "$target" --channel lorentzian --density 2.5 --taps 15 --snr 14:30:1 --max-bits 2e7 \
           --csv "$work/$target.csv" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  done
  "$ber" --overlay "$work/pr4.csv" "$work/epr4.csv" "$work/e2pr4.csv" --plot "$out/ber-lorentzian.png" \
         >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  # The Viterbi margins' prediction beyond what 1e7 bits can count: Qt Charts too.
  "$ber" --snr 14:24:1 --max-bits 1e7 --sam "$work/sam.csv" --plot "$out/sam-waterfall.png" \
         >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  # The bathtubs of the contours' picture: Qt Charts too.
  "$snapshot" --persistence density --snr 28 --frames 20000 --bathtub-plot "$out/bathtub.png" \
              --output "$work/unused.png" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  # The capture's timing loop: Qt Charts too.
  if [ -f readback.wav ]; then
    "$snapshot" --input readback.wav --frames 1 --output "$work/unused.png" \
                --timing-plot "$out/capture-timing.png" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  fi
fi

if [ "$check" -eq 1 ]; then
  differ=()
  for name in "${made[@]}"; do
    cmp -s "$out/$name" "$root/docs/$name" || differ+=("$name")
  done
  if [ ${#differ[@]} -gt 0 ]; then
    echo "FAIL: these pictures differ from the committed ones in docs/: ${differ[*]}" >&2
    echo "(if the change is meant, make them again with scripts/make-docs-pictures.sh and commit them)" >&2
    exit 1
  fi
  echo "${#made[@]} pictures are byte for byte the committed ones: ${made[*]}"
  exit 0
fi
echo "made ${#made[@]} reproducible pictures in $out"
fi

# Window shots: Lorentzian at Du 2.5 and 20 dB, where both PR4 eyes close.
pr4eye=$build/gui/pr4eye
probe=$build/tests/x11_probe
for need in Xvfb xdotool "$pr4eye" "$probe"; do
  command -v "$need" >/dev/null || { echo "make-docs-pictures: no $need, so the window shots are not made"; exit 0; }
done
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "make-docs-pictures: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# find_window NAME: the first window whose name matches, within 20 seconds.
find_window() {
  local found
  for _ in $(seq 200); do
    found=$(xdotool search --name "$1" 2>/dev/null | head -n1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  echo "make-docs-pictures: no window '$1' appeared" >&2
  return 1
}

# run_stopped INI: starts the program on the remembered settings INI (the
# probe reads what the screen shows, so no window may cover another), lets it
# run for a second and stops it with a click on Stop (client 376..450,
# 432..456); sets app and window.
run_stopped() {
  mkdir -p "$XDG_CONFIG_HOME/pr4eye"
  printf '%s\n' "$1" >"$XDG_CONFIG_HOME/pr4eye/pr4eye.ini"
  "$pr4eye" --channel lorentzian --density 2.5 --snr 20 --run >"$work/app.log" 2>&1 &
  app=$!
  window=$(find_window '^Eye Diagram for PR4$')
  sleep 1
  xdotool mousemove --window "$window" 413 444 click 1
  local _
  for _ in $(seq 40); do "$probe" still "$window" 500 >/dev/null && return 0; done
  echo "make-docs-pictures: the display did not stop" >&2
  return 1
}

close_app() {
  "$probe" close "$window" >/dev/null
  wait "$app" || true
  app=
}

# The eye-height markers over the closed eyes.
run_stopped $'[display]\neyeHeight=true\n[windows]\nmain=@Point(0 0)'
"$probe" shot "$window" "$out/closed-eye.png" >/dev/null
close_app

# The Channel and Measurements windows beside the picture. The Measurements
# window is made tall enough for its tables without scroll bars.
run_stopped $'[windows]\nmain=@Point(0 0)\nchannel=@Point(640 0)\nmeasurements=@Point(0 540)\nchannelOpen=true\nmeasurementsOpen=true'
channel=$(find_window '^Channel$')
measurements=$(find_window '^Measurements$')
xdotool windowsize --sync "$measurements" 860 590 2>/dev/null || xdotool windowsize "$measurements" 860 590
sleep 0.5
"$probe" shot "$channel" "$out/channel-window.png" >/dev/null
"$probe" shot "$measurements" "$out/measurements.png" >/dev/null
close_app
echo "made the window shots closed-eye.png, channel-window.png and measurements.png in $out"
