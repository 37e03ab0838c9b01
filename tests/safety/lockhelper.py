"""Another process on the user base, as a board is: takes a lock of one
kind on a byte range, optionally changes a byte of every record under it,
and holds it until told to let go.

    lockhelper.py PATH KIND START LENGTH [--go] [--mark OFFSET VALUE] [--hold SECONDS]

KIND is lockf (a process-associated fcntl lock, what lockf and DOS
emulators that map DOS locks take), ofd (an open-file-description fcntl
lock), flock (the whole file; START and LENGTH are ignored), none (the file
kept open without a lock, as a board in an emulator that takes no host lock
does) or readlease (the file open for reading under a read lease, as a file
server keeps it for a client; the lease is not given back when asked for). LENGTH 0 reaches to the end of
the file. With --go it waits for a line on stdin before it opens the file
and goes for the lock, so that it can be started ahead of the moment. The lock is waited
for. Prints "locked" once it is held (after the
marking, if any), then lets go at end of input on stdin, or after SECONDS,
and prints "released"."""

import argparse
import fcntl
import os
import signal
import struct
import sys
import time

RECORD = 1016


def lock(fd, kind, start, length, take):
    if kind == "none":
        return
    if kind == "readlease":
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK if take else fcntl.F_UNLCK)
    elif kind == "flock":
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
    parser.add_argument("kind", choices=("lockf", "ofd", "flock", "none", "readlease"))
    parser.add_argument("start", type=int)
    parser.add_argument("length", type=int)
    parser.add_argument("--mark", type=int, nargs=2, metavar=("OFFSET", "VALUE"))
    parser.add_argument("--hold", type=float)
    parser.add_argument("--go", action="store_true")
    args = parser.parse_args()
    # A board opens the file when it goes for it: an open made earlier would
    # keep a pass of ours from its lease the whole time.
    if args.go:
        sys.stdin.readline()
    if args.kind == "readlease":
        # Asked for the lease back, it keeps it until it lets go.
        signal.signal(signal.SIGIO, signal.SIG_IGN)
        fd = os.open(args.path, os.O_RDONLY)
    else:
        fd = os.open(args.path, os.O_RDWR)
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
