"""A pass-through file system that fails on demand, for disk_test.py.

    failfs.py BACKING MOUNTPOINT [--direct-io] [--fail WHAT:ERRNO ...]
                                    [--slow-fsync MS]

Mounts BACKING at MOUNTPOINT with FUSE (python3-fusepy) in the foreground
until it is unmounted. Every call goes through to BACKING, except the ones
named by --fail, which answer with the errno given instead (EIO, ENOSPC):

    write        every write of file data
    fsync        every fsync and fdatasync
    read@N       every read that reaches past byte N

With --direct-io the kernel's page cache is bypassed, so that the file
cannot be mapped shared and every read and write comes here at once. With
--slow-fsync every fsync and fdatasync takes MS milliseconds before it goes
through, as on a slow memory card.
"""

import argparse
import errno
import os
import sys
import time

import fusepy


class FailingPassThrough(fusepy.Operations):
    def __init__(self, root, failures, slow_fsync=0):
        self.root = root
        self.failures = failures
        self.slow_fsync = slow_fsync

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _fail(self, what):
        error = self.failures.get(what)
        if error is not None:
            raise fusepy.FuseOSError(error)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        return {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size", "st_atime",
            "st_mtime", "st_ctime", "st_blocks")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise fusepy.FuseOSError(errno.EACCES)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
            "f_files", "f_flag", "f_frsize", "f_namemax")}

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_NONBLOCK)

    def read(self, path, size, offset, fh):
        limit = self.failures.get("read_from")
        if limit is not None and offset + size > limit:
            raise fusepy.FuseOSError(self.failures["read"])
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._fail("write")
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        self._fail("fsync")
        time.sleep(self.slow_fsync / 1000)
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def unlink(self, path):
        os.unlink(self._path(path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    parser.add_argument("--direct-io", action="store_true")
    parser.add_argument("--fail", action="append", default=[])
    parser.add_argument("--slow-fsync", type=int, default=0)
    args = parser.parse_args()
    failures = {}
    for item in args.fail:
        what, name = item.split(":")
        code = getattr(errno, name)
        if what.startswith("read@"):
            failures["read_from"] = int(what[5:])
            failures["read"] = code
        else:
            failures[what] = code
    options = {"foreground": True, "nothreads": True, "allow_other": True}
    if args.direct_io:
        options["direct_io"] = True
    fusepy.FUSE(FailingPassThrough(os.path.abspath(args.backing), failures,
                                   args.slow_fsync),
                args.mountpoint, **options)


if __name__ == "__main__":
    sys.exit(main())
