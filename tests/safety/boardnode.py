"""One node of a board beside a pass, for traffic_test.py: it updates its
own records of USERS.BBS over and over, as a board's node does, and logs
every update it makes.

    boardnode.py BASE LOG KIND HOLD_MS NODE NODES [--seed N] [--gap MS]

KIND says how the node opens and writes (none but `lock` takes a lock):

    rdwr     one O_RDWR open: pread the record, change the node's byte,
             pwrite the whole record back, close
    reopen   a read-only open and pread, close, then a second open
             (O_RDWR) to pwrite the whole record back, close
    seek     one O_RDWR open: lseek and read, lseek and write the whole
             record back (as a DOS program's calls come), close
    mmap     one O_RDWR open: the record's pages mapped shared, the whole
             record copied out, changed and stored back through the
             mapping, unmapped, close
    lock     rdwr with a process-associated fcntl write lock on the
             record's bytes from before the read to after the write
    reader   opens the base read-only once and keeps it open, reading a
             record now and then; it writes nothing

HOLD_MS is the time the node holds its copy of the record between the
read and the write (for reopen, between the two opens); GAP is a pause after each update (none unless given), which
keeps the log within bounds over a long soak. The node's records are those whose number is NODE modulo
NODES, taken in a shuffled cycle; its byte is at BYTE_BASE + NODE, outside
the three fields, and takes the next value at each update.

The node also reads its byte before each update: a value other than the
one it wrote last is an update lost, counted in the log.

The log is a file the node maps shared, so that it survives a SIGSTOP or a
SIGKILL at any moment with no write of its own: a header (the count of
finished updates at offset 8, the node's pid at 16, the updates it found
lost at 24) and then one entry of
ENTRY bytes an update. An entry is written before the base's write
(STARTED, with the time before it) and finished after it (DONE, with the
time after it); only then does the count grow. So after a stop the entries
below the count are done, and the one at the count, if STARTED, may or may
not have reached the file. Times are CLOCK_MONOTONIC seconds, the clock of
the harness too.
"""

import fcntl
import mmap
import os
import random
import struct
import sys
import time

RECORD = 1016
BYTE_BASE = 400  # the node's byte: outside Name (0-35), Location (36-61), Handle (266-301)
HEADER = 64
ENTRY = 128
# record, value, state, the times before and after the write; then the
# Name, Location and Handle bytes written back (length byte and width).
ENTRY_HEAD = struct.Struct("<IBB2xdd")
FIELD_SLICES = ((0, 36), (36, 62), (266, 302))
STARTED, DONE = 1, 2
MAX_ENTRIES = 1 << 20  # 128 MiB of log, sparse: the node waits once it is full
KINDS = ("rdwr", "reopen", "seek", "mmap", "lock", "reader")
PAGE = mmap.ALLOCATIONGRANULARITY


def fields_of(record):
    return b"".join(record[a:b] for a, b in FIELD_SLICES)


def read_log(path, first=0):
    """(pid, the losses the node found, its done entries from the `first`,
    the started one or None) of a node's log. Each entry is (record,
    value, t_before, t_after, fields)."""
    with open(path, "rb") as f:
        count, pid, losses = struct.unpack("<QQQ", f.read(HEADER)[8:32])
        f.seek(HEADER + first * ENTRY)
        data = f.read((count + 1 - first) * ENTRY)
    entries = []
    for at in range(0, len(data) - ENTRY + 1, ENTRY):
        record, value, state, t0, t1 = ENTRY_HEAD.unpack_from(data, at)
        fields = data[at + ENTRY_HEAD.size:at + ENTRY_HEAD.size + 98]
        entries.append((record, value, t0, t1, fields))
    started = None
    if len(entries) > count - first:
        last = entries.pop()
        if data[(count - first) * ENTRY + 5] == STARTED:
            started = last
    return pid, losses, entries, started


class Log:
    def __init__(self, path):
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        os.ftruncate(fd, HEADER + MAX_ENTRIES * ENTRY)
        self.map = mmap.mmap(fd, HEADER + MAX_ENTRIES * ENTRY)
        os.close(fd)
        self.count = 0
        self.losses = 0
        struct.pack_into("<QQQ", self.map, 8, 0, os.getpid(), 0)

    def lost(self, record, wrote, found):
        """A read found another value than the node wrote last: the update
        was lost. The count is at offset 24, the first loss's record and
        values at 32."""
        self.losses += 1
        struct.pack_into("<Q", self.map, 24, self.losses)
        if self.losses == 1:
            struct.pack_into("<IBB", self.map, 32, record, wrote, found)

    def start(self, record, value, data):
        if self.count >= MAX_ENTRIES:
            while True:
                time.sleep(1)
        at = HEADER + self.count * ENTRY
        self.at = at
        m = self.map
        m[at + ENTRY_HEAD.size:at + ENTRY_HEAD.size + 98] = fields_of(data)
        ENTRY_HEAD.pack_into(m, at, record, value, STARTED, time.monotonic(), 0.0)

    def done(self):
        at = self.at
        struct.pack_into("<d", self.map, at + 16, time.monotonic())
        self.map[at + 5] = DONE
        self.count += 1
        struct.pack_into("<Q", self.map, 8, self.count)


def main():
    base, log_path, kind, hold, node, nodes = sys.argv[1:7]
    options = dict(zip(sys.argv[7::2], sys.argv[8::2]))
    seed = int(options.get("--seed", 0))
    gap = float(options.get("--gap", 0)) / 1000
    if kind not in KINDS:
        sys.exit("boardnode: unknown kind %r" % kind)
    hold, node, nodes = float(hold) / 1000, int(node), int(nodes)
    log = Log(log_path)
    size = os.stat(base).st_size
    records = list(range(node, size // RECORD, nodes))
    random.Random(seed * 1000 + node).shuffle(records)
    offset = BYTE_BASE + node
    sleep = time.sleep
    pread, pwrite, lseek, read, write = os.pread, os.pwrite, os.lseek, os.read, os.write
    o_open, o_close = os.open, os.close
    RDWR, RDONLY = os.O_RDWR, os.O_RDONLY

    if kind == "reader":
        fd = o_open(base, RDONLY)
        # Kept open until the node is ended; a record is read now and then.
        while True:
            for record in records:
                pread(fd, RECORD, record * RECORD)
                sleep(0.001)

    lock_struct = struct.Struct("hhqqi4x")
    # The value the node last wrote to each record's byte: only the node
    # and a pass write that byte, and a pass must never change it, so a
    # read that finds another value finds a lost update.
    last = {}
    while True:
        for record in records:
            at = record * RECORD
            if kind == "reopen":
                fd = o_open(base, RDONLY)
                data = bytearray(pread(fd, RECORD, at))
                o_close(fd)
            else:
                fd = o_open(base, RDWR)
                if kind == "lock":
                    fcntl.fcntl(fd, fcntl.F_SETLKW,
                                lock_struct.pack(fcntl.F_WRLCK, os.SEEK_SET, at, RECORD, 0))
                if kind == "seek":
                    lseek(fd, at, os.SEEK_SET)
                    data = bytearray(read(fd, RECORD))
                elif kind == "mmap":
                    first = at - at % PAGE
                    view = mmap.mmap(fd, at + RECORD - first, offset=first)
                    data = bytearray(view[at - first:at - first + RECORD])
                else:
                    data = bytearray(pread(fd, RECORD, at))
            if len(data) < RECORD:
                # The base was cut short under the node: nothing to update.
                if kind == "mmap":
                    view.close()
                if kind != "reopen":
                    o_close(fd)
                continue
            seen = last.get(record)
            if seen is not None and data[offset] != seen:
                log.lost(record, seen, data[offset])
            # The copy is held, as a node holds the record while a caller
            # is on, before it is written back.
            if hold:
                sleep(hold)
            if kind == "reopen":
                fd = o_open(base, RDWR)
            value = last[record] = (data[offset] + 1) & 0xFF
            data[offset] = value
            log.start(record, value, data)
            if kind == "seek":
                lseek(fd, at, os.SEEK_SET)
                write(fd, data)
            elif kind == "mmap":
                view[at - first:at - first + RECORD] = data
                view.close()
            else:
                pwrite(fd, data, at)
            log.done()
            if kind == "lock":
                fcntl.fcntl(fd, fcntl.F_SETLK,
                            lock_struct.pack(fcntl.F_UNLCK, os.SEEK_SET, at, RECORD, 0))
            o_close(fd)
            if gap:
                sleep(gap)

if __name__ == "__main__":
    main()
