#!/usr/bin/env bash
# Checks that includes point one way: each library folder includes only its
# own headers and those of the folders it may use, and the Qt-free core never
# includes Qt. Prints every include that breaks the rule; exits 1 if any does.
#   scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder: the folders below it that it may include from.
declare -A uses=(
  [simd]=""
  [raster]="simd"
  [signal]="simd"
  [measure]="signal"
  [detect]="signal simd"
  [capture]="signal"
  [display]="signal measure raster"
  [output]=""
  [platform]="simd"
  [image]="platform"
  [plot]="detect signal"
  [cli]="signal display capture"
  [gui]="cli display measure signal detect capture raster image platform plot output"
  [tools]="gui cli display measure signal detect capture raster image platform plot output"
)
qt_free=(simd raster signal measure detect capture display output)

status=0
for folder in "${!uses[@]}"; do
  [ -d "$folder" ] || continue
  allowed=" $folder ${uses[$folder]} "
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file:$line: $folder may not include $target: $text"
      status=1
    fi
  done < <(grep -rnE '^\s*#\s*include "[^/"]+/' "$folder" --include='*.h' --include='*.cpp' || true)
done
for folder in "${qt_free[@]}"; do
  [ -d "$folder" ] || continue
  if grep -rnE '^\s*#\s*include <Q' "$folder" --include='*.h' --include='*.cpp'; then
    echo "the folders ${qt_free[*]} build without Qt; the includes above break that"
    status=1
  fi
done
[ $status -eq 0 ] && echo "includes point one way: ${!uses[*]}"
exit $status
