#!/usr/bin/env bash
# Benchmark of the decoder against liblzma on the image's kind of payload:
# 25,799,444 bytes of ARM code (the .text of Debian's armel libLLVM-14),
# compressed as the image compresses its kernel. Not part of `make test`.
#   xz/bench/run.sh [RUNS]
# Needs the armel architecture in dpkg to download the package (added here,
# with an apt-get update, if missing). Everything goes under build/bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-7}
work="$top/build/bench"
payload="$work/payload.bin"
stream="$work/payload.xz"
size=25799444
mkdir -p "$work"

if [ ! -f "$stream" ]; then
  if [ ! -f "$payload" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx armel; then
      dpkg --add-architecture armel
      apt-get update -qq
    fi
    rm -rf "$work/deb" && mkdir -p "$work/deb"
    chmod 777 "$work/deb"
    ( cd "$work/deb" && apt-get download -qq libllvm14:armel )
    dpkg-deb -x "$work"/deb/libllvm14_*_armel.deb "$work/deb/root"
    library=$(find "$work/deb/root" -name 'libLLVM-14.so*' -type f | head -n 1)
    llvm-objcopy-14 -O binary --only-section=.text "$library" "$work/text.bin"
    head -c "$size" "$work/text.bin" > "$payload"
    rm -rf "$work/deb" "$work/text.bin"
  fi
  xz --format=xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB -T1 -c "$payload" > "$stream"
fi

make -C "$top" --no-print-directory build/host/build.ninja >/dev/null
ninja -C "$top/build/host" xz_bench >/dev/null
"$top/build/host/xz/xz_bench" "$stream" "$runs"
