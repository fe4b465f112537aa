#!/usr/bin/env bash
# Checks that links and includes point one way and that the core builds
# without Qt, with CMake's own target graph as the rule (scripts/check-layers.py
# says how). Prints every breach; exits 1 if there is one.
#   scripts/check-layers.sh [SOURCE_DIR [BUILD_DIR]]
# BUILD_DIR is a configured build tree; without one, the check configures a
# throwaway tree first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${1:-$here/..}

# The models and the display core: these never link Qt. Every other library
# that links no Qt is held to the same rule for its includes.
core=simd,raster,signal,measure,detect,capture,display,output

if [ -n "${2:-}" ]; then
  graph=$2/target-graph.tsv
else
  tree=$(mktemp -d "${TMPDIR:-/tmp}/pr4eye-layers.XXXXXX")
  trap 'rm -rf "$tree"' EXIT
  cmake -S "$source_dir" -B "$tree" -G Ninja >/dev/null
  graph=$tree/target-graph.tsv
fi
exec python3 "$here/check-layers.py" "$source_dir" "$graph" --qt-free "$core"
