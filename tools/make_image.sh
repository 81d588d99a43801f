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
# Quiet when the parts build; the whole output, compiler errors included,
# when they do not.
if ! log=$(ninja -C "$build/image" image_parts 2>&1); then
  printf '%s\n' "$log" >&2
  echo "make image: building the image's parts failed; no image written" >&2
  exit 1
fi
exec python3 "$(dirname "$0")/build_image.py" --config "$build/image/startup/image_builder.json" \
  --kernel "$kernel" --zero-fill "${zero_fill:-0}" --out "$out"
