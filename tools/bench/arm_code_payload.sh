#!/usr/bin/env bash
# Makes the benchmarks' realistic kernel-sized input: 25,799,444 bytes of
# ARM-mode code, the .text of Debian's armel build of libLLVM 14.
#   arm_code_payload.sh OUT_FILE
set -euo pipefail
out=$1
size=25799444
[ -f "$out" ] && [ "$(stat -c %s "$out")" -eq "$size" ] && exit 0
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture armel
  "${sudo_cmd[@]}" apt-get update -qq
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
( cd "$work" && apt-get download -qq libllvm14:armel )
dpkg-deb -x "$work"/libllvm14_*_armel.deb "$work/root"
library=$(find "$work/root" -name 'libLLVM-14.so*' -type f | head -n 1)
llvm-objcopy-14 -O binary --only-section=.text "$library" "$work/text.bin"
mkdir -p "$(dirname "$out")"
# rm takes away whatever was left at the staged name (a link itself, never its
# target); noclobber then creates the name with O_EXCL, so that a link planted
# after it, to a file or to nothing, stops the write instead of taking it.
rm -f -- "$out.partial"
( set -o noclobber; head -c "$size" "$work/text.bin" > "$out.partial" )
[ "$(stat -c %s "$out.partial")" -eq "$size" ] || { echo "arm_code_payload: .text is too short" >&2; exit 1; }
mv "$out.partial" "$out"
