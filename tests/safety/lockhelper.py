"""Another process on the user base, as a board is: takes a lock of one
kind on a byte range, optionally changes a byte of every record under it,
and holds it until told to let go.

    lockhelper.py PATH KIND START LENGTH [--go] [--mark OFFSET VALUE] [--hold SECONDS]

KIND is lockf (a process-associated fcntl lock, what lockf and most DOS
emulators take), ofd (an open-file-description fcntl lock) or flock (the
whole file; START and LENGTH are ignored). LENGTH 0 reaches to the end of
the file. With --go it waits for a line on stdin before it goes for the
lock, so that it can be started ahead of the moment. The lock is waited
for. Prints "locked" once it is held (after the
marking, if any), then lets go at end of input on stdin, or after SECONDS,
and prints "released"."""

import argparse
import fcntl
import os
import struct
import sys
import time

RECORD = 1016


def lock(fd, kind, start, length, take):
    if kind == "flock":
        fcntl.flock(fd, fcntl.LOCK_EX if take else fcntl.LOCK_UN)
    elif kind == "lockf":
        fcntl.lockf(fd, fcntl.LOCK_EX if take else fcntl.LOCK_UN, length, start, os.SEEK_SET)
    else:
        kind_ = fcntl.F_WRLCK if take else fcntl.F_UNLCK
        # struct flock: l_type, l_whence, l_start, l_len, l_pid (native layout)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLKW, struct.pack("hhqqi4x", kind_, os.SEEK_SET, start, length, 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("kind", choices=("lockf", "ofd", "flock"))
    parser.add_argument("start", type=int)
    parser.add_argument("length", type=int)
    parser.add_argument("--mark", type=int, nargs=2, metavar=("OFFSET", "VALUE"))
    parser.add_argument("--hold", type=float)
    parser.add_argument("--go", action="store_true")
    args = parser.parse_args()
    fd = os.open(args.path, os.O_RDWR)
    if args.go:
        sys.stdin.readline()
    lock(fd, args.kind, args.start, args.length, True)
    if args.mark:
        offset, value = args.mark
        size = os.fstat(fd).st_size
        data = bytearray(os.pread(fd, size, 0))
        data[offset:size - size % RECORD:RECORD] = bytes([value]) * (size // RECORD)
        os.pwrite(fd, data, 0)
    print("locked", flush=True)
    if args.hold is None:
        sys.stdin.read()
    else:
        time.sleep(args.hold)
    lock(fd, args.kind, args.start, args.length, False)
    print("released", flush=True)
    os.close(fd)


if __name__ == "__main__":
    main()
