#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# while from its seed corpus (fuzz/corpus/<target>/), keeping what it finds
# new in build-fuzz/corpus/<target>/.
#   scripts/fuzz.sh [SECONDS]    each target this long (default 60)
# A crash stops the run with libFuzzer's report and the input that caused
# it (crash-* in build-fuzz/), and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac
command -v clang++ >/dev/null || { echo "fuzz.sh: needs clang++ (./test.sh installs it)" >&2; exit 1; }
dir=build-fuzz
CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPR4EYE_FUZZ=ON \
  -DPR4EYE_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" --target fuzz_capture_text fuzz_shard
for target in fuzz_capture_text fuzz_shard; do
  mkdir -p "$dir/corpus/$target"
  echo "fuzz.sh: $target for ${seconds} s"
  (cd "$dir" && "./fuzz/$target" -max_total_time="$seconds" -max_len=8192 -timeout=20 -print_final_stats=1 \
     "corpus/$target" "../fuzz/corpus/$target" 2>&1 | tail -n 12)
done
