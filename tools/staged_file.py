"""Staged files: an output is written under a name beside its place and
renamed into it only when it is complete, and the staged name is created
exclusively, so that nothing another hand put there (a symbolic link above
all) is ever written through."""
import os
import stat

EXCLUSIVE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
KINDS = ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"),
         (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"), (stat.S_ISSOCK, "a socket"))


class NameTaken(Exception):
    """Something other than a plain file holds the staged name."""

    def __init__(self, path, kind):
        super().__init__(f"{path} is {kind}: no file is written through it; remove it")


def staged_name(destination, suffix=".partial"):
    folder, name = os.path.split(os.path.abspath(destination))
    return os.path.join(folder, "." + name + suffix)


def create(path):
    """The descriptor of a new file at path, opened for writing. A plain
    file there is what a run that died left behind: its name is removed
    (unlink never follows a link; a hard link's other names keep their
    bytes) and the file made anew. Anything else there raises NameTaken."""
    try:
        return os.open(path, EXCLUSIVE, 0o666)
    except FileExistsError:
        pass
    mode = os.lstat(path).st_mode
    if not stat.S_ISREG(mode):
        raise NameTaken(path, next((kind for test, kind in KINDS if test(mode)), "not a regular file"))
    os.unlink(path)
    return os.open(path, EXCLUSIVE, 0o666)
