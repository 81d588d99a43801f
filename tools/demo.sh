#!/usr/bin/env bash
# The main job: build a boot image around the test kernel and boot it under QEMU.
set -euo pipefail
build=${1:-build}
tools=$(dirname "$0")
ninja -C "$build/image" image_parts test_kernel_bin >/dev/null
python3 "$tools/build_image.py" --config "$build/image/startup/image_builder.json" \
  --kernel "$build/image/tests/test_kernel/test_kernel.bin" --zero-fill 4096 --out "$build/demo.img"
python3 "$tools/inspect_image.py" --quiet "$build/demo.img"
python3 "$tools/demo_boot.py" "$build/demo.img"
