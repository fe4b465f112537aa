#!/usr/bin/env bash
# Installs what is missing, builds pr4eye and runs every test with ctest.
#   ./test.sh             Release build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
pr4eye_install_dependencies

case "${1:-}" in
  "")         dir=build;      config=(-DCMAKE_BUILD_TYPE=Release) ;;
  --sanitize) dir=build-asan; config=(-DCMAKE_BUILD_TYPE=Debug -DPR4EYE_SANITIZE=ON -DPR4EYE_BENCHMARKS=OFF) ;;
  *) echo "usage: ./test.sh [--sanitize]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${config[@]}" >/dev/null
cmake --build "$dir"
export QT_QPA_PLATFORM=offscreen
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
