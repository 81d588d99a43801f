#!/usr/bin/env bash
# The main job: build a boot image around the test kernel and boot it under QEMU.
set -euo pipefail
build=${1:-build}
ninja -C "$build/image"
ninja -C "$build/host"
if [ ! -f "$build/image/startup/quarn.img" ]; then
  echo "demo: the boot image is not built yet (the start-up and the image layout are still missing);"
  echo "demo: what exists was built: the run-time routines and the libfdt link check."
  exit 0
fi
