#!/usr/bin/env bash
# Runs every test of the three builds; fails if any test fails.
set -uo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
status=0
for c in armtest host image; do
  echo "== tests of the $c build"
  ctest --test-dir "$build/$c" --output-on-failure -j "$jobs" || status=1
done
exit $status
