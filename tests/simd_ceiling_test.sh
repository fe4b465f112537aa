#!/usr/bin/env bash
# The programs give the same bytes whichever SIMD variants run: pr4eye-snapshot
# (picture, counts and synthesised waveform) and pr4eye-ber (table and error
# events) under PR4EYE_SIMD=generic, avx2 and avx512, against the run that
# picks from the CPU alone. On a CPU without a level the switch changes
# nothing, and the comparison still holds.
#   simd_ceiling_test.sh PR4EYE_SNAPSHOT PR4EYE_BER
set -euo pipefail
snapshot=$1 ber=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

snapshots=(
  "--frames 40"
  "--frames 40 --snr 20"
  "--frames 40 --jitter 30"
  "--frames 40 --channel lorentzian --density 2.5 --taps 63 --snr 20"
  "--frames 40 --channel lorentzian --target epr4 --density 3.0 --taps 31 --snr 18 --jitter 10"
  "--frames 300 --persistence density --channel lorentzian --target e2pr4 --snr 16 --jitter 5"
)
bers=(
  "--max-bits 2e6 --min-errors 1000000 --snr 8:12:2 --threads 2"
  "--max-bits 1e6 --min-errors 1000000 --target epr4 --channel lorentzian --taps 31 --jitter 5 --snr 14 --threads 1"
  "--max-bits 1e6 --min-errors 1000000 --target e2pr4 --snr 12 --jitter 8 --threads 2"
)

run_all() {  # run_all DIR: every setting's outputs into DIR
  mkdir -p "$1"
  local i=0
  for s in "${snapshots[@]}"; do
    i=$((i + 1))
    extra=()
    [[ $s == *"--persistence density"* ]] && extra=(--counts "$1/counts$i.png")
    # shellcheck disable=SC2086
    "$snapshot" $s --output "$1/eye$i.png" --waveform "$1/wave$i.csv" "${extra[@]}" >>"$1.log" 2>&1
  done
  i=0
  for s in "${bers[@]}"; do
    i=$((i + 1))
    # shellcheck disable=SC2086
    "$ber" $s --csv "$1/ber$i.csv" --events "$1/events$i.csv" >"$1/ber$i.out" 2>>"$1.log"
  done
}

(unset PR4EYE_SIMD; run_all "$work/cpu")
status=0
for level in generic avx2 avx512; do
  (export PR4EYE_SIMD=$level; run_all "$work/$level")
  if ! diff -r "$work/cpu" "$work/$level" >/dev/null; then
    echo "PR4EYE_SIMD=$level changes the outputs:"
    diff -rq "$work/cpu" "$work/$level" || true
    status=1
  fi
done
[ $status -eq 0 ] && echo "the same outputs with PR4EYE_SIMD=generic, avx2 and avx512"
exit $status
