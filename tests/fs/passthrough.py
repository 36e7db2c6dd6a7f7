#!/usr/bin/python3
"""A pass-through file system over a backing directory, for the placement
tests: it can refuse what removable-media file systems refuse. Like
exfat-fuse and fusefat it serves paths through libfuse 2's high-level
interface (fusepy), which keeps a file renamed over or removed while held
for its holder, and whose kernel protocol has no rename flags: the kernel itself answers renameat2 with
RENAME_EXCHANGE or RENAME_NOREPLACE with EINVAL, as it does for exfat-fuse
and fusefat.

    passthrough.py BACKING MOUNTPOINT [--refuse WHAT,...] [--modes kept|fixed|refused]
                   [--subtype NAME]

--refuse: link (EPERM), replace (a rename onto an existing name: EPERM),
  xattr (EOPNOTSUPP, so no access lists).
--modes fixed: chmod succeeds but is not kept; files show 0777, as exfat-fuse
  shows them. --modes refused: chmod fails with EPERM.
"""

import argparse
import ctypes
import errno
import os
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

class Passthrough(Operations):
    use_ns = True

    def __init__(self, backing, refuse, modes):
        self.backing = os.path.realpath(backing)
        self.refuse = refuse
        self.modes = modes

    def _real(self, path):
        return self.backing + path

    def _io(self, call, *args):
        try:
            return call(*args)
        except OSError as e:
            raise FuseOSError(e.errno) from None

    # Attributes and directories.
    def getattr(self, path, fh=None):
        st = self._io(os.fstat, fh) if fh is not None else self._io(os.lstat, self._real(path))
        attrs = {key: getattr(st, key) for key in (
            "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime_ns", "st_mtime_ns", "st_ctime_ns")}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            attrs[key] = attrs.pop(key + "_ns")
        if self.modes == "fixed" and not stat.S_ISLNK(st.st_mode):
            attrs["st_mode"] = stat.S_IFMT(st.st_mode) | 0o777
        return attrs

    def access(self, path, amode):
        self._io(os.lstat, self._real(path))

    def readdir(self, path, fh):
        return [".", ".."] + self._io(os.listdir, self._real(path))

    def readlink(self, path):
        return self._io(os.readlink, self._real(path))

    def statfs(self, path):
        sv = self._io(os.statvfs, self._real(path))
        return {key: getattr(sv, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
            "f_files", "f_flag", "f_frsize", "f_namemax")}

    def utimens(self, path, times=None):
        if times:
            self._io(os.utime, self._real(path), ns=times, follow_symlinks=False)
        else:
            self._io(os.utime, self._real(path), follow_symlinks=False)

    def chown(self, path, uid, gid):
        self._io(os.lchown, self._real(path), uid, gid)

    def chmod(self, path, mode):
        if self.modes == "refused":
            raise FuseOSError(errno.EPERM)
        if self.modes == "fixed":
            return
        self._io(os.chmod, self._real(path), mode)

    # Names.
    def mkdir(self, path, mode):
        self._io(os.mkdir, self._real(path), mode)

    def rmdir(self, path):
        self._io(os.rmdir, self._real(path))

    def symlink(self, target, source):
        self._io(os.symlink, source, self._real(target))

    def create(self, path, mode, fi=None):
        # The kernel looked the name up and found nothing: it must still be free.
        return self._io(os.open, self._real(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def unlink(self, path):
        self._io(os.unlink, self._real(path))

    def link(self, target, source):
        if "link" in self.refuse:
            raise FuseOSError(errno.EPERM)
        self._io(os.link, self._real(source), self._real(target))

    def rename(self, old, new):
        if "replace" in self.refuse and os.path.lexists(self._real(new)):
            raise FuseOSError(errno.EPERM)
        self._io(os.rename, self._real(old), self._real(new))

    # Contents, through the descriptor each open gave.
    def open(self, path, flags):
        return self._io(os.open, self._real(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        return self._io(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        return self._io(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            self._io(os.ftruncate, fh, length)
        else:
            self._io(os.truncate, self._real(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        self._io(os.fdatasync if datasync else os.fsync, fh)

    def release(self, path, fh):
        self._io(os.close, fh)

    # Extended attributes, which carry access lists.
    def _xattr(self, call, *args):
        if "xattr" in self.refuse:
            raise FuseOSError(errno.EOPNOTSUPP)
        return self._io(lambda: call(*args, follow_symlinks=False))

    def getxattr(self, path, name, position=0):
        return self._xattr(os.getxattr, self._real(path), name)

    def listxattr(self, path):
        return self._xattr(os.listxattr, self._real(path))

    def setxattr(self, path, name, value, options, position=0):
        self._xattr(os.setxattr, self._real(path), name, value, options)

    def removexattr(self, path, name):
        self._xattr(os.removexattr, self._real(path), name)


def unmount_when_orphaned(mountpoint):
    """A test that dies without its teardown leaves no mount behind: once the
    process that started this one is gone, the mount is detached."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        libc = ctypes.CDLL(None, use_errno=True)
        libc.umount2(os.fsencode(mountpoint), 2)  # MNT_DETACH
        os._exit(1)

    threading.Thread(target=watch, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--refuse", default="")
    parser.add_argument("--modes", choices=("kept", "fixed", "refused"), default="kept")
    parser.add_argument("--subtype", default="corvexantest")
    args = parser.parse_args()
    refuse = set(filter(None, args.refuse.split(",")))
    unknown = refuse - {"link", "replace", "xattr"}
    if unknown:
        parser.error("cannot refuse " + ",".join(sorted(unknown)))
    unmount_when_orphaned(os.path.realpath(args.mountpoint))
    ops = Passthrough(args.backing, refuse, args.modes)
    # No caching of names or attributes: what the backing directory holds is
    # what every call sees, also right after a test changed it directly.
    FUSE(ops, args.mountpoint, foreground=True, nothreads=False, allow_other=True,
         default_permissions=True, use_ino=True, big_writes=True, max_write=131072,
         entry_timeout=0, attr_timeout=0, negative_timeout=0, subtype=args.subtype,
         fsname="corvexantest")


if __name__ == "__main__":
    sys.exit(main())
