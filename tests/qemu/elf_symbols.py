"""Symbol addresses of an ELF file, through llvm-nm."""
import shutil
import subprocess


def llvm_nm():
    for name in ("llvm-nm-14", "llvm-nm"):
        if shutil.which(name):
            return name
    raise FileNotFoundError("neither llvm-nm-14 nor llvm-nm is installed")


def symbol_addresses(elf):
    """Every defined symbol of `elf`: name -> link-time address."""
    output = subprocess.run([llvm_nm(), "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    return symbols


def symbol_address(elf, name):
    symbols = symbol_addresses(elf)
    if name not in symbols:
        raise KeyError(f"{elf} defines no symbol {name}")
    return symbols[name]
