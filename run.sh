#!/usr/bin/env bash
# Installs what is missing, builds a Release and runs pr4eye: the window when
# a display is available, otherwise the headless snapshot.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
pr4eye_install_dependencies

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/gui/pr4eye
fi
echo "pr4eye: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so rendering the eye to a file instead"
./build/tools/pr4eye-snapshot --frames 64 --output eye.png
