#!/usr/bin/env bash
# Installs what is missing, builds a Release and runs pr4eye's main job.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
pr4eye_install_dependencies

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build

# The headless snapshot: the eye after 64 frames of the first Run.
./build/tools/pr4eye-snapshot --frames 64 --output eye.png
