#!/usr/bin/env python3
"""Builds a boot image around a kernel.

Compresses the kernel as the image carries it (one XZ stream: one block,
CRC32 check, the ARM branch filter, LZMA2 with a 32 MiB dictionary), links it
behind the start-up and writes the raw image. Nothing is written unless the
whole build succeeds.

    build_image.py --config build/image/startup/image_builder.json \
                   --kernel KERNEL [--zero-fill BYTES] --out IMAGE

For tests of the image's own checks, --stream FILE --kernel-size N links a
ready-made stream (a corrupt one, say) with N as its kernel_size_word.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

# The UEFI road reserves 0x1FFB000 bytes from the kernel destination for the
# decompressed kernel and the zeroed memory it needs beyond it.
KERNEL_ROOM = 0x1FFB000
XZ_ARGUMENTS = ["--format=xz", "--check=crc32", "--threads=1", "--arm",
                "--lzma2=preset=9,dict=32MiB", "--stdout"]


class BuildError(Exception):
    pass


def run(command, what):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        detail = result.stderr.decode(errors="replace").strip()
        raise BuildError(f"{what} failed:\n{detail}")
    return result.stdout


def check_kernel(path, zero_fill):
    if not path:
        raise BuildError("no kernel given (KERNEL=path)")
    if not os.path.isfile(path):
        raise BuildError(f"kernel {path}: no such file")
    size = os.path.getsize(path)
    if size == 0:
        raise BuildError(f"kernel {path} is empty")
    if zero_fill < 0:
        raise BuildError(f"zero fill {zero_fill} is negative")
    if size + zero_fill > KERNEL_ROOM:
        raise BuildError(
            f"kernel {path}: {size} bytes plus {zero_fill} bytes of zero fill exceed the "
            f"{KERNEL_ROOM:#x} bytes ({KERNEL_ROOM}) that the UEFI road reserves for the kernel")
    return size


def compress(kernel, stream):
    with open(kernel, "rb") as source:
        data = source.read()
    compressed = subprocess.run(["xz"] + XZ_ARGUMENTS, input=data, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    if compressed.returncode != 0:
        raise BuildError("xz failed: " + compressed.stderr.decode(errors="replace"))
    with open(stream, "wb") as f:
        f.write(compressed.stdout)


def build(config, kernel, zero_fill, out, ready_stream=None, kernel_size=None):
    with tempfile.TemporaryDirectory(prefix="quarn-image-") as work:
        if ready_stream is None:
            size = check_kernel(kernel, zero_fill)
            stream = os.path.join(work, "kernel.xz")
            compress(kernel, stream)
        else:
            if not os.path.isfile(ready_stream):
                raise BuildError(f"stream {ready_stream}: no such file")
            if os.path.getsize(ready_stream) % 4:
                raise BuildError(f"stream {ready_stream}: its length is not a multiple of 4")
            stream, size = os.path.abspath(ready_stream), kernel_size
        stream_bytes = os.path.getsize(stream)

        payload_object = os.path.join(work, "kernel_payload.o")
        run([config["clang"], f"--target={config['target']}", "-c", config["payload_source"],
             f'-DKERNEL_PAYLOAD_FILE="{stream}"', f"-DKERNEL_SIZE={size}", "-o", payload_object],
            "assembling the payload")

        elf = os.path.join(work, "image.elf")
        objects = [o for o in config["objects"].split(";") if o]
        libraries = [l for l in config["libraries"].split(";") if l]
        run([config["lld"], "-T", config["linker_script"], "--no-undefined", "--gc-sections",
             "--emit-relocs", "-z", "norelro", "--build-id=none", "-static",
             f"--defsym=kernel_zero_fill_bytes={zero_fill}",
             "-Map", os.path.join(work, "image.map"), "-o", elf, payload_object]
            + objects + ["--start-group"] + libraries + ["--end-group"], "linking the image")
        run([sys.executable, config["check_relocations"], elf], "the relocation check")

        raw = os.path.join(work, "image.bin")
        run([config["objcopy"], "-O", "binary", elf, raw], "llvm-objcopy")

        out_dir = os.path.dirname(os.path.abspath(out))
        os.makedirs(out_dir, exist_ok=True)
        staged = os.path.join(out_dir, "." + os.path.basename(out) + ".partial")
        shutil.copyfile(raw, staged)
        os.replace(staged, out)
        if config.get("keep_elf", True):
            for suffix, path in ((".elf", elf), (".map", os.path.join(work, "image.map"))):
                shutil.copyfile(path, out + suffix)
    return size, stream_bytes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True)
    parser.add_argument("--kernel", default="")
    parser.add_argument("--zero-fill", default="0")
    parser.add_argument("--out", required=True)
    parser.add_argument("--stream", help="link this XZ stream as it is (tests of the image's checks)")
    parser.add_argument("--kernel-size", type=lambda v: int(v, 0), default=0,
                        help="kernel_size_word for --stream")
    args = parser.parse_args()
    try:
        try:
            zero_fill = int(args.zero_fill or "0", 0)
        except ValueError:
            raise BuildError(f"zero fill {args.zero_fill!r} is not a number")
        with open(args.config) as f:
            config = json.load(f)
        size, stream = build(config, args.kernel, zero_fill, args.out, args.stream, args.kernel_size)
    except BuildError as e:
        print(f"build_image: {e}", file=sys.stderr)
        print("build_image: no image written", file=sys.stderr)
        sys.exit(1)
    print(f"build_image: {args.out}: kernel {size} bytes, payload {stream} bytes, "
          f"image {os.path.getsize(args.out)} bytes")


if __name__ == "__main__":
    main()
