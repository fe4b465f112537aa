#!/usr/bin/env bash
# Builds the Debian package from a clean build in build-package/, checks it
# with lintian (any error fails), installs it with apt as a user would, runs
# the installed programs from PATH, then removes the package again unless it
# was installed before this script ran.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pr4eye_install_dependencies

say() { echo "package-check: $*"; }
die() { echo "package-check: $*" >&2; exit 1; }
asroot=()
[ "$(id -u)" -eq 0 ] || asroot=(sudo)

dir=build-package
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DPR4EYE_BENCHMARKS=OFF >/dev/null
cmake --build "$dir"
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; die "cpack -G DEB failed"; }

debs=("$dir"/pr4eye_*.deb)
{ [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]; } || die "expected one pr4eye_*.deb in $dir, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
say "built $deb, version $version, depends on: $(dpkg-deb -f "$deb" Depends)"

say "lintian $deb"
lintian --fail-on error "$deb" || die "lintian reports errors in $deb"

was_installed=false
dpkg-query -W -f='${Status}\n' pr4eye 2>/dev/null | grep -q '^install ok installed$' && was_installed=true

# apt wants a path that starts with ./ or / to take a file for a package name.
say "apt install ./$deb"
log=$dir/apt-install.log
"${asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >"$log" 2>&1 </dev/null ||
  { cat "$log" >&2; die "apt could not install $deb"; }

[ "$(command -v pr4eye-snapshot)" = /usr/bin/pr4eye-snapshot ] ||
  die "pr4eye-snapshot from PATH is '$(command -v pr4eye-snapshot)', not /usr/bin/pr4eye-snapshot"
for program in pr4eye pr4eye-snapshot; do
  shown=$("$program" --version) || die "$program --version failed"
  [ "$shown" = "$program $version" ] || die "$program --version says '$shown', not '$program $version'"
  say "$program --version: $shown"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && pr4eye-snapshot --frames 16 --palette /usr/share/pr4eye/palettes/spectrum.pal --output eye.png) ||
  die "pr4eye-snapshot from PATH failed"
kind=$(file -b "$work/eye.png")
[[ $kind == "PNG image data, 500 x 400, 8-bit colormap"* ]] || die "the snapshot is not a 500 x 400 palettised PNG: $kind"
say "pr4eye-snapshot from PATH wrote $kind"

if $was_installed; then
  say "pr4eye was installed before this check, so it stays installed (now version $version)"
else
  "${asroot[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q pr4eye >"$log" 2>&1 </dev/null ||
    { cat "$log" >&2; die "apt could not remove pr4eye"; }
  for left in /usr/bin/pr4eye /usr/bin/pr4eye-snapshot /usr/share/pr4eye /usr/share/applications/pr4eye.desktop; do
    [ ! -e "$left" ] || die "$left is still there after apt remove pr4eye"
  done
  say "apt remove pr4eye left none of its files"
fi
say "all checks passed"
