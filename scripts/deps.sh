# Sourced by run.sh and test.sh: the one list of Debian 12 packages that
# building, running and testing pr4eye need, and the step that installs the
# missing ones. Safe to run again: it installs nothing when all are present.

PR4EYE_PACKAGES=(
  g++ cmake ninja-build         # toolchain
  libeigen3-dev                 # linear algebra for the equaliser design
  libsndfile1-dev pkgconf       # reading captured waveforms from audio files
  librandom123-dev              # counter-based random numbers for the error-rate runs
  qt6-charts-dev                # the error-rate plots
  qt6-base-dev                  # Qt 6 Core, Gui, Widgets
  qt6-tools-dev libqt6opengl6-dev # Qt Designer, for the TXImage3 widget-box plugin
  libgtest-dev libbenchmark-dev # tests and benchmarks
  fonts-liberation2             # Arial's metrics: the axis labels fit their places
  xvfb xdotool libx11-dev       # the end-to-end test in a real X server
  desktop-file-utils groff-base # the install test: desktop entry and manual pages
  help2man                      # the manual pages, made from each program's --help
  dpkg-dev file lintian         # the Debian package: dpkg-shlibdeps, and its check
  python3                       # the layer check (scripts/check-layers.py)
  clang libclang-rt-14-dev      # the fuzz targets (./test.sh --fuzz, scripts/fuzz.sh)
)

pr4eye_missing_packages() {
  local p
  for p in "${PR4EYE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

pr4eye_install_dependencies() {
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "pr4eye: this script installs its dependencies with apt-get on Debian 12; install these by hand: ${PR4EYE_PACKAGES[*]}" >&2
    return 1
  fi
  local missing
  missing=$(pr4eye_missing_packages | tr '\n' ' ')
  [ -z "${missing// /}" ] && return 0

  local -a asroot=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      asroot=(sudo)
    else
      echo "pr4eye: these packages are missing and installing them needs root, but sudo is not available: $missing" >&2
      echo "pr4eye: as root, run: apt-get update && apt-get install $missing" >&2
      return 1
    fi
  fi
  # apt's own output goes to a log that is shown only when the install fails.
  local log dir=
  if [ -n "${XDG_CACHE_HOME:-}" ]; then dir=$XDG_CACHE_HOME/pr4eye; elif [ -n "${HOME:-}" ]; then dir=$HOME/.cache/pr4eye; fi
  if [ -n "$dir" ] && mkdir -p "$dir" 2>/dev/null && : 2>/dev/null >"$dir/apt.log"; then
    log=$dir/apt.log
  else
    log=$(mktemp "${TMPDIR:-/tmp}/pr4eye-apt.XXXXXX")
  fi
  # Ask for sudo's password now, while the terminal is still ours.
  [ ${#asroot[@]} -eq 0 ] || sudo -v || return 1

  echo "pr4eye: installing missing packages: $missing(apt's output: $log)"
  local -a apt=("${asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q)
  # A fresh machine's package lists may be empty, so update first.
  # shellcheck disable=SC2086
  if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends $missing; } >"$log" 2>&1 </dev/null; then
    echo "pr4eye: installing the packages failed; apt-get said:" >&2
    cat "$log" >&2
    return 1
  fi
}
