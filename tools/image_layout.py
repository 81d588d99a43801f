"""Rules of the boot image that the builder applies and the inspector checks,
kept in one place so that the two cannot drift apart."""

# The UEFI road reserves this many bytes from the kernel destination for the
# decompressed kernel and the zero-filled memory it needs directly after it
# (uefi_stub/kernel_region.h; the stub refuses an image that does not fit).
KERNEL_ROOM = 0x1FFB000

# The payload's one block: the ARM branch filter (no properties), then LZMA2
# with dictionary-size byte 26, a 32 MiB dictionary.
ARM_FILTER_ID = 0x07
LZMA2_FILTER_ID = 0x21
LZMA2_DICTIONARY_BYTE = 26
LZMA2_DICTIONARY_BYTES = 32 << 20


def kernel_fits(kernel_bytes, zero_fill_bytes):
    """Whether a kernel and the zero fill it needs fit the reserved room."""
    return kernel_bytes + zero_fill_bytes <= KERNEL_ROOM


def room_exceeded(kernel_bytes, zero_fill_bytes):
    """The text for a kernel that does not fit."""
    return (f"{kernel_bytes} bytes plus {zero_fill_bytes} bytes of zero fill exceed the "
            f"{KERNEL_ROOM:#x} bytes ({KERNEL_ROOM}) that the UEFI road reserves for the kernel")
