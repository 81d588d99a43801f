#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: a package that is already installed is not asked for again,
# and each foreign libfdt is unpacked only once.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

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
for arch in armhf armel; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    need_update=1
  fi
done
[ "${#missing[@]}" -eq 0 ] || need_update=1

if [ "$need_update" -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Installing a foreign libfdt package would drag in that architecture's libc,
# so the archives are only downloaded and unpacked:
#   armhf (Thumb-2, ARMv7) for the unit tests, which are armhf Linux programs;
#   armel (ARM state, ARMv5TE) and armhf for the image, whose build makes one
#   archive of both (support/CMakeLists.txt says which member comes from
#   which, and why).
unpack_libfdt() {
  local arch=$1 triplet=$2
  local sysroot="$top/build/$arch-libfdt"
  [ -f "$sysroot/usr/lib/$triplet/libfdt.a" ] && return 0
  (
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"
    cd "$work"
    apt-get download -qq "libfdt-dev:$arch" "libfdt1:$arch"
    mkdir -p "$sysroot"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
  )
  echo "setup: unpacked $arch libfdt into $sysroot"
}
unpack_libfdt armhf arm-linux-gnueabihf
unpack_libfdt armel arm-linux-gnueabi
