#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: a package that is already installed is not asked for again,
# and the armhf libfdt is unpacked only once.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
sysroot="$top/build/armhf-libfdt"

packages=(
  clang-14 lld-14 llvm-14 libclang-rt-14-dev
  cmake ninja-build make python3
  g++-arm-linux-gnueabihf qemu-user googletest
  qemu-system-arm qemu-efi-arm u-boot-qemu u-boot-tools gdb-multiarch
  device-tree-compiler libfdt-dev xz-utils liblzma-dev
  mtools dosfstools swtpm swtpm-tools tpm2-tools sbsigntool
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo_cmd[@]}" dpkg --add-architecture armhf
  need_update=1
fi
[ "${#missing[@]}" -eq 0 ] || need_update=1

if [ "$need_update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The ARM image links Debian's armhf libfdt. Installing the armhf package would
# drag in the armhf libc, so the archive is only downloaded and unpacked.
if [ ! -f "$sysroot/usr/lib/arm-linux-gnueabihf/libfdt.a" ]; then
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  ( cd "$work" && apt-get download -qq libfdt-dev:armhf libfdt1:armhf )
  mkdir -p "$sysroot"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  echo "setup: unpacked armhf libfdt into $sysroot"
fi
