#!/usr/bin/env python3
"""Builds a boot image around a kernel.

Compresses the kernel as the image carries it (one XZ stream: one block,
CRC32 check, the ARM branch filter, LZMA2 with a 32 MiB dictionary), links it
behind the start-up and writes the raw image, with IMAGE.elf and IMAGE.map
beside it. Nothing is written unless the whole build succeeds: every file is
staged beside its place and renamed into it only when all of them are
complete, and a failure removes what was staged. Every failure, an operating
system's included, is one line and a non-zero exit.

    build_image.py --config build/image/startup/image_builder.json \
                   --kernel KERNEL [--zero-fill BYTES] --out IMAGE

For tests of the image's own checks, --stream FILE --kernel-size N links a
ready-made stream (a corrupt one, say) with N as its kernel_size_word.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import staged_file
from image_layout import LZMA2_DICTIONARY_BYTES, kernel_fits, room_exceeded

XZ_ARGUMENTS = ["--format=xz", "--check=crc32", "--threads=1", "--arm",
                f"--lzma2=preset=9,dict={LZMA2_DICTIONARY_BYTES}", "--stdout"]
CONFIG_ENTRIES = ("clang", "target", "payload_source", "objects", "libraries", "lld", "linker_script",
                  "check_relocations", "objcopy")
NOT_REGULAR = ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a character device"),
               (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


class BuildError(Exception):
    pass


def run(command, what):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        detail = result.stderr.decode(errors="replace").strip()
        raise BuildError(f"{what} failed:\n{detail}")
    return result.stdout


def os_error(e):
    """An operating system's refusal as one line: what, on which file."""
    what = e.strerror or str(e)
    return f"{e.filename}: {what}" if e.filename else what


def refuse_unless_regular(path, what, status):
    for test, kind in NOT_REGULAR:
        if test(status.st_mode):
            raise BuildError(f"{what} {path} is {kind}, not a regular file")
    if not stat.S_ISREG(status.st_mode):
        raise BuildError(f"{what} {path} is not a regular file")


def regular_file(path, what):
    """The status of a regular file, or a refusal that says what the path is."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        raise BuildError(f"{what} {path}: no such file")
    except OSError as e:
        raise BuildError(f"{what} {path}: {e.strerror}")
    refuse_unless_regular(path, what, status)
    return status


def read_config(path):
    try:
        with open(path) as f:
            config = json.load(f)
    except OSError as e:
        raise BuildError(f"config {path}: {e.strerror}")
    except (ValueError, UnicodeDecodeError) as e:
        raise BuildError(f"config {path} is not JSON: {e}")
    if not isinstance(config, dict):
        raise BuildError(f"config {path} is not a JSON object")
    missing = [k for k in CONFIG_ENTRIES if k not in config]
    if missing:
        raise BuildError(f"config {path} lacks {', '.join(missing)}")
    return config


def check_kernel(path, zero_fill):
    if not path:
        raise BuildError("no kernel given (KERNEL=path)")
    size = regular_file(path, "kernel").st_size
    if size == 0:
        raise BuildError(f"kernel {path} is empty")
    if zero_fill < 0:
        raise BuildError(f"zero fill {zero_fill} is negative")
    if not kernel_fits(size, zero_fill):
        raise BuildError(f"kernel {path}: {room_exceeded(size, zero_fill)}")
    return size


def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def destinations(out, keep_elf):
    """The files a build writes: the image, then its side files."""
    return [out] + ([out + ".elf", out + ".map"] if keep_elf else [])


def check_destinations(out, kernel, keep_elf):
    """Refuses before any work a place that cannot take the image: one that
    is not a regular file (the rename would put the image in place of a
    device), or the kernel itself, which the image would overwrite."""
    parent = os.path.dirname(os.path.abspath(out))
    if os.path.exists(parent) and not os.path.isdir(parent):
        raise BuildError(f"output {out}: {parent} is not a directory")
    for path in destinations(out, keep_elf):
        if kernel and same_file(path, kernel):
            raise BuildError(f"output {path} is the kernel {kernel}")
        try:
            status = os.stat(path)
        except OSError:
            continue  # not there yet, or unreachable: staging it will tell
        refuse_unless_regular(path, "output", status)


def install(files):
    """Copies each (built file, destination) to a staged file beside its
    destination, then renames all of them into place; removes every staged
    file that is left when anything fails."""
    staged = []  # created by this build and not yet renamed
    made = []  # folders this build made, the deepest first
    destination = files[0][1]
    try:
        for built, destination in files:
            folder = os.path.dirname(os.path.abspath(destination))
            missing = folder
            while not os.path.lexists(missing):
                made.append(missing)
                missing = os.path.dirname(missing)
            os.makedirs(folder, exist_ok=True)
            stage = staged_file.staged_name(destination)
            try:
                fd = staged_file.create(stage)
            except staged_file.NameTaken as e:
                raise BuildError(f"output {destination}: its staged name {e}")
            staged.append(stage)
            with os.fdopen(fd, "wb") as target, open(built, "rb") as source:
                shutil.copyfileobj(source, target)
        # The image goes last: once it is in place, so are its side files.
        for stage, (_, destination) in reversed(list(zip(staged, files))):
            os.replace(stage, destination)
            staged.remove(stage)
        made = []
    except OSError as e:
        raise BuildError(f"output {destination}: {e.strerror or e}")
    finally:
        for path in staged:
            try:
                os.unlink(path)
            except OSError:
                pass
        for path in made:
            try:
                os.rmdir(path)
            except OSError:
                pass


def compress(kernel, stream):
    try:
        with open(kernel, "rb") as source:
            data = source.read()
    except OSError as e:
        raise BuildError(f"kernel {kernel}: {e.strerror}")
    compressed = subprocess.run(["xz"] + XZ_ARGUMENTS, input=data, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
    if compressed.returncode != 0:
        raise BuildError("xz failed: " + compressed.stderr.decode(errors="replace"))
    with open(stream, "wb") as f:
        f.write(compressed.stdout)


def build(config, kernel, zero_fill, out, ready_stream=None, kernel_size=None):
    keep_elf = config.get("keep_elf", True)
    if ready_stream is None:
        size = check_kernel(kernel, zero_fill)
    check_destinations(out, kernel if ready_stream is None else ready_stream, keep_elf)
    # xz, the linker and llvm-objcopy write only into this folder of the
    # build's own (made exclusively, mode 0700), where nothing else can have
    # put a name; install() stages beside OUT.
    with tempfile.TemporaryDirectory(prefix="quarn-image-") as work:
        if ready_stream is None:
            stream = os.path.join(work, "kernel.xz")
            compress(kernel, stream)
        else:
            if regular_file(ready_stream, "stream").st_size % 4:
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
        # Nothing relocates the image at run time, so a veneer the linker may
        # add between ARM and Thumb code (the stub is Thumb-2) must be
        # position-independent too; the relocation check cannot see one.
        run([config["lld"], "-T", config["linker_script"], "--no-undefined", "--gc-sections",
             "--emit-relocs", "--pic-veneer", "-z", "norelro", "--build-id=none", "-static",
             f"--defsym=kernel_zero_fill_bytes={zero_fill}",
             "-Map", os.path.join(work, "image.map"), "-o", elf, payload_object]
            + objects + ["--start-group"] + libraries + ["--end-group"], "linking the image")
        run([sys.executable, config["check_relocations"], elf], "the relocation check")

        raw = os.path.join(work, "image.bin")
        run([config["objcopy"], "-O", "binary", elf, raw], "llvm-objcopy")

        install(list(zip((raw, elf, os.path.join(work, "image.map")), destinations(out, keep_elf))))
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
        config = read_config(args.config)
        size, stream = build(config, args.kernel, zero_fill, args.out, args.stream, args.kernel_size)
    except (BuildError, OSError) as e:
        print(f"build_image: {os_error(e) if isinstance(e, OSError) else e}", file=sys.stderr)
        print("build_image: no image written", file=sys.stderr)
        sys.exit(1)
    print(f"build_image: {args.out}: kernel {size} bytes, payload {stream} bytes, "
          f"image {os.path.getsize(args.out)} bytes")


if __name__ == "__main__":
    main()
