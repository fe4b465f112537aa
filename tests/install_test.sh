#!/usr/bin/env bash
# Installs the build into a temporary prefix, as `cmake --install` does for a
# user, and checks what lands there: the two programs and nothing else, the
# installed pr4eye-snapshot working from the prefix with an installed palette,
# a valid desktop entry whose program and icon are installed, the manual pages
# and the Designer plugin.
# Usage: install_test.sh CMAKE BUILD_DIR VERSION BINDIR DATADIR MANDIR PALETTE_SOURCE_DIR [PLUGIN]
#   the folders are relative to the prefix, as GNUInstallDirs gives them;
#   PLUGIN is the Designer plugin's path under the prefix, empty when not built.
set -euo pipefail
[ $# -ge 7 ] || { echo "usage: $0 CMAKE BUILD_DIR VERSION BINDIR DATADIR MANDIR PALETTE_SOURCE_DIR [PLUGIN]" >&2; exit 2; }
cmake=$1 build=$2 version=$3 bindir=$4 datadir=$5 mandir=$6 palettes=$7 plugin=${8:-}

# The tools the checks use, and the Debian packages that bring them.
for need in desktop-file-validate:desktop-file-utils groff:groff-base readelf:binutils; do
  command -v "${need%%:*}" >/dev/null ||
    { echo "FAIL: this test needs ${need%%:*}, from the package ${need#*:} (./test.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/pr4eye-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

# The programs, and no test, benchmark or probe beside them.
installed=$(find "$prefix/$bindir" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$installed" = "pr4eye pr4eye-ber pr4eye-snapshot " ] ||
  fail "$bindir holds '$installed', not just pr4eye, pr4eye-ber and pr4eye-snapshot"
for program in pr4eye pr4eye-ber pr4eye-snapshot; do
  # An installed binary must not find its libraries through the build tree.
  if readelf -d "$prefix/$bindir/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$program keeps a search path into the build folder"
  fi
done

# The installed tool, run from outside the build, with the build out of reach.
snapshot=$prefix/$bindir/pr4eye-snapshot
cd "$work"
"$snapshot" --help >help.txt || fail "pr4eye-snapshot --help exited with $?"
grep -q -- '--frames' help.txt || fail "pr4eye-snapshot --help does not list --frames"
shown=$("$snapshot" --version) || fail "pr4eye-snapshot --version exited with $?"
[ "$shown" = "pr4eye-snapshot $version" ] || fail "pr4eye-snapshot --version says '$shown', not 'pr4eye-snapshot $version'"

# The installed error-rate tool: a short sweep as a table and a plot.
ber=$prefix/$bindir/pr4eye-ber
"$ber" --snr 12:14:2 --max-bits 65536 --csv ber.csv --plot ber.png >run.txt 2>&1 ||
  { cat run.txt >&2; fail "pr4eye-ber --snr 12:14:2 exited non-zero"; }
[ "$(grep -c ',viterbi,' ber.csv)" = 2 ] || fail "pr4eye-ber's table does not hold two Viterbi rows"
[ "$(od -An -tx1 -N8 ber.png | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "pr4eye-ber --plot did not write a PNG"

# A palettised PNG, 500 x 400: the signature, then IHDR's width, height, bit
# depth 8 and colour type 3.
check_png() {
  local file=$1 header
  [ -s "$file" ] || { fail "$file was not written"; return; }
  header=$(od -An -tx1 -N26 "$file" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || { fail "$file is not a PNG"; return; }
  [ "${header:24:8}" = 49484452 ] || { fail "$file does not start with IHDR"; return; }
  [ "${header:32:20}" = 000001f4000001900803 ] || fail "$file is not a 500 x 400 palettised picture (IHDR ${header:32:20})"
}
"$snapshot" --frames 4 --output eye.png >run.txt 2>&1 || { cat run.txt >&2; fail "pr4eye-snapshot --frames 4 exited non-zero"; }
check_png eye.png

for name in amber.pal spectrum.pal; do
  cmp -s "$palettes/$name" "$prefix/$datadir/pr4eye/palettes/$name" || fail "palette $name is not installed as it is in the sources"
done
"$snapshot" --frames 4 --palette "$prefix/$datadir/pr4eye/palettes/amber.pal" --output amber.png >run.txt 2>&1 ||
  { cat run.txt >&2; fail "pr4eye-snapshot with the installed amber.pal exited non-zero"; }
check_png amber.png
cmp -s eye.png amber.png && fail "the installed amber.pal changed nothing in the picture"

# The desktop entry: valid, and what it names is installed.
entry=$prefix/$datadir/applications/pr4eye.desktop
if [ ! -f "$entry" ]; then
  fail "no desktop entry at $datadir/applications/pr4eye.desktop"
else
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects pr4eye.desktop"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ -x "$prefix/$bindir/${exec_line%% *}" ] || fail "the desktop entry runs '$exec_line', which is not in $bindir"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/$datadir/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon '$icon' is not in the hicolor theme"
fi

# Manual pages: compressed, and groff reads them without a warning.
for page in pr4eye pr4eye-snapshot pr4eye-ber; do
  man=$prefix/$mandir/man1/$page.1.gz
  if [ ! -f "$man" ]; then fail "no manual page $mandir/man1/$page.1.gz"; continue; fi
  text=$(gzip -dc "$man") || { fail "$page.1.gz is not a whole gzip file"; continue; }
  warnings=$(printf '%s\n' "$text" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff fails on $page.1"
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  [[ $text == *$'\n.TH '*"\"pr4eye $version\""* ]] || fail "$page.1 does not name version $version"
done

if [ -n "$plugin" ]; then
  [ -f "$prefix/$plugin" ] || fail "the Designer plugin is not at $plugin"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed on the installed tree" >&2; exit 1; }
echo "installed tree checked: $(cd "$prefix" && find . -type f | wc -l) files"
