#!/usr/bin/env bash
# make image KERNEL=path [ZERO_FILL=bytes] [OUT=path]: builds the image's
# parts, then the image around the given kernel.
set -euo pipefail
build=$1 kernel=$2 zero_fill=${3:-0} out=${4:-}
if [ -z "$kernel" ]; then
  echo "make image: say which kernel: make image KERNEL=path [ZERO_FILL=bytes] [OUT=path]" >&2
  exit 2
fi
[ -n "$out" ] || out=$build/boot.img
ninja -C "$build/image" image_parts >/dev/null
exec python3 "$(dirname "$0")/build_image.py" --config "$build/image/startup/image_builder.json" \
  --kernel "$kernel" --zero-fill "${zero_fill:-0}" --out "$out"
