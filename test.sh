#!/usr/bin/env bash
# Installs what is missing, builds pr4eye and runs every test with ctest.
#   ./test.sh             Release build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/ of the suites that run threads
#   ./test.sh --fuzz      the libFuzzer targets, a minute each, with clang in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
pr4eye_install_dependencies

case "${1:-}" in
  "")         dir=build;      config=(-DCMAKE_BUILD_TYPE=Release) ;;
  --sanitize) dir=build-asan; config=(-DCMAKE_BUILD_TYPE=Debug -DPR4EYE_SANITIZE=ON -DPR4EYE_BENCHMARKS=OFF) ;;
  --tsan)     dir=build-tsan; config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPR4EYE_TSAN=ON -DPR4EYE_BENCHMARKS=OFF) ;;
  --fuzz)     exec scripts/fuzz.sh 60 ;;
  *) echo "usage: ./test.sh [--sanitize | --tsan | --fuzz]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${config[@]}" >/dev/null
if [ "${1:-}" != --tsan ]; then
  cmake --build "$dir"
  export QT_QPA_PLATFORM=offscreen
  cd "$dir"
  ctest --output-on-failure -j "$(nproc)"
  exit
fi

# The suites whose code runs threads: the display core and its second tally,
# the fresh-data stream, the error-rate runs, live count and sweep, and the
# windows that drive them. A suite this tree does not have is left out.
suites=(live_display_test eye_display_test read_channel_test detect_test sam_test main_form_test error_rate_window_test)
targets=()
for suite in "${suites[@]}"; do
  if cut -f1 "$dir/target-graph.tsv" | grep -qxF "$suite"; then targets+=("$suite"); else echo "pr4eye: no $suite here, left out"; fi
done
cmake --build "$dir" --target "${targets[@]}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd "$dir"
# ctest runs the cases of those suites, chosen by number.
selected=$(ctest --show-only=json-v1 | python3 -c '
import json, os, sys
suites = set(sys.argv[1:])
tests = json.load(sys.stdin)["tests"]
print(",".join(["0", "0", "0"] + [str(i) for i, t in enumerate(tests, 1)
                                  if os.path.basename((t.get("command") or [""])[0]) in suites]))
' "${targets[@]}")
ctest --output-on-failure -j "$(nproc)" -I "$selected"
