#!/usr/bin/python3
"""Benchmark: stylebatch /N /L /H against two loops that restyle in place.

For a base of 32,768 records and one ten times larger, both written by
makeboard: times stylebatch on a pseudo-terminal (this driver reads and
counts every byte the program sends, so the terminal never holds it back),
bareloop (one pread and one pwrite a record) and maploop (the whole file
mapped, made writable up front and its fields restyled in place), each on
an identical copy and each ending with one fdatasync, best of three runs
each. stylebatch stores only the bytes a style changes, so its runs go
between two styles (/1 and /2), each of which changes every record the
other left; the loops store every field each time. Prints the times, the
two ratios, stylebatch's peak memory and the bytes it sent to the terminal,
with the targets beside them, and what stylebatch's check of the base
costs: the same pass beside a process that keeps the base open for reading
(no lease can be had then, so the pass reads the base once more before it
ends); and what undo records cost: the same pass with NAMESMITH_UNDO
naming a folder beside the board, on a board of its own, the size of the
record it keeps, and styleundo putting that pass back. The figures come
from one run of all of them, side by side.

    run_bench.py --stylebatch PATH --makeboard PATH --bareloop PATH
                 --maploop PATH --measure PATH --styleundo PATH
                 [--runs N] [--sizes N ...]
"""

import argparse
import fcntl
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

SIZES = (32768, 327680)
RECORD_SIZE = 1016
RATIO_TARGET = 0.8       # stylebatch's time over the bare loop's, at most
MAP_RATIO_TARGET = 2.0   # stylebatch's time over the mapped loop's, at most
MEMORY_TARGET_MIB = 8.0


class Cost:
    """What one run cost, as the measure program reports it."""

    def __init__(self, line):
        status, wall, maxrss, user, system = line.split()
        self.code = os.waitstatus_to_exitcode(int(status))
        self.wall = float(wall)
        self.maxrss_kib = int(maxrss)
        self.cpu = float(user) + float(system)
        self.bytes = 0


def measured(args, argv, **popen):
    """Starts argv under the measure program; returns (process, read end of
    the pipe the cost line arrives on)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([args.measure, str(write_end)] + argv,
                            pass_fds=(write_end,), **popen)
    os.close(write_end)
    return proc, read_end


def read_cost(read_end):
    with os.fdopen(read_end, "r") as f:
        return Cost(f.read())


def run_on_pty(args, argv, cwd, extra_env=None):
    """Runs the program on an 80x25 pty that is its controlling terminal,
    reading and counting every byte it sends there."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    # Undo records only where the run asks for them.
    env = {k: v for k, v in os.environ.items() if k != "NAMESMITH_UNDO"}
    env.update(TERM="xterm-256color", **(extra_env or {}))
    proc, read_end = measured(
        args, argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
        start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    pidfd = os.pidfd_open(proc.pid)
    count = 0
    deadline = time.monotonic() + 600
    try:
        while True:
            ready, _, _ = select.select([master, pidfd], [], [], 1.0)
            if master in ready:
                count += len(os.read(master, 1 << 16))
            if pidfd in ready:
                proc.wait()
                break
            if time.monotonic() > deadline:
                os.killpg(proc.pid, 9)
                proc.wait()
                raise RuntimeError("stylebatch did not end within 600 s")
        # What the program wrote before it ended is waiting on the pty.
        while select.select([master], [], [], 0.05)[0]:
            data = os.read(master, 1 << 16)
            if not data:
                break
            count += len(data)
    finally:
        for fd in (pidfd, master, slave):
            os.close(fd)
    cost = read_cost(read_end)
    cost.bytes = count
    return cost


def run_loop(args, loop, path):
    proc, read_end = measured(args, [loop, path], stdout=subprocess.DEVNULL)
    proc.wait()
    return read_cost(read_end)


def measure(args, records, work):
    board = os.path.join(work, "styled")
    bare = os.path.join(work, "bare")
    mapped = os.path.join(work, "mapped")
    recorded = os.path.join(work, "recorded")
    undo = os.path.join(work, "undo")
    for d in (board, bare, mapped, recorded):
        os.makedirs(d)
    subprocess.run([args.makeboard, board, "--records", str(records)], check=True)
    for d in (bare, mapped, recorded):
        shutil.copy(os.path.join(board, "USERS.BBS"), os.path.join(d, "USERS.BBS"))

    styled, plain, maps, checked, kept, restored, sizes = [], [], [], [], [], [], []
    # Alternate them so that all meet the same state of the machine. Each
    # run of each changes every record: stylebatch's style goes between two
    # that differ on every letter, and the loops write every field whatever
    # it held.
    styles = ["/1", "/2"]
    for run in range(args.runs):
        styled.append(run_on_pty(args, [args.stylebatch, styles[run % 2], "/N", "/L", "/H"], board))
        plain.append(run_loop(args, args.bareloop, os.path.join(bare, "USERS.BBS")))
        maps.append(run_loop(args, args.maploop, os.path.join(mapped, "USERS.BBS")))
        with open(os.path.join(board, "USERS.BBS"), "rb"):
            checked.append(run_on_pty(
                args, [args.stylebatch, styles[(run + 1) % 2], "/N", "/L", "/H"], board))
        # Its own board, put back each time, so that every run changes
        # every record: the pass keeping its record, then styleundo.
        os.makedirs(undo)
        kept.append(run_on_pty(args, [args.stylebatch, styles[run % 2], "/N", "/L", "/H"],
                               recorded, {"NAMESMITH_UNDO": undo}))
        record = [os.path.join(undo, n) for n in os.listdir(undo)]
        sizes.append(sum(os.path.getsize(r) for r in record))
        restored.append(run_on_pty(args, [args.styleundo] + record, recorded))
        shutil.rmtree(undo)
    for d in (board, bare, mapped, recorded):
        shutil.rmtree(d)

    # The measure program and an idle loop.
    floor = run_loop(args, args.bareloop, "/dev/null")
    return {
        "records": records,
        "codes": sorted({r.code for r in styled}),
        "bare_codes": sorted({r.code for r in plain}),
        "wall": min(r.wall for r in styled),
        "bare_wall": min(r.wall for r in plain),
        "cpu": min(r.cpu for r in styled),
        "bare_cpu": min(r.cpu for r in plain),
        "map_codes": sorted({r.code for r in maps}),
        "map_wall": min(r.wall for r in maps),
        "map_cpu": min(r.cpu for r in maps),
        "peak_mib": max(r.maxrss_kib for r in styled) / 1024.0,
        "bare_peak_mib": max(r.maxrss_kib for r in plain) / 1024.0,
        "floor_mib": floor.maxrss_kib / 1024.0,
        "bytes": [r.bytes for r in styled],
        "checked_codes": sorted({r.code for r in checked}),
        "checked_wall": min(r.wall for r in checked),
        "checked_cpu": min(r.cpu for r in checked),
        "kept_codes": sorted({r.code for r in kept}),
        "kept_wall": min(r.wall for r in kept),
        "kept_cpu": min(r.cpu for r in kept),
        "kept_peak_mib": max(r.maxrss_kib for r in kept) / 1024.0,
        "record_mb": max(sizes) / 1e6,
        "restored_codes": sorted({r.code for r in restored}),
        "restored_wall": min(r.wall for r in restored),
        "restored_peak_mib": max(r.maxrss_kib for r in restored) / 1024.0,
    }


def report(m):
    over = lambda a, b: a / b if b > 0 else float("inf")  # noqa: E731
    ratio = over(m["wall"], m["bare_wall"])
    map_ratio = over(m["wall"], m["map_wall"])
    ok = lambda good: "ok" if good else "MISSED"  # noqa: E731
    print("base of %d records (%.1f MB)" % (m["records"], m["records"] * RECORD_SIZE / 1e6))
    print("  stylebatch /N /L /H on a pty:    %8.3f s wall  %8.3f s cpu   exit %s"
          % (m["wall"], m["cpu"], ",".join(map(str, m["codes"]))))
    print("  bare pread/pwrite loop:          %8.3f s wall  %8.3f s cpu   exit %s"
          % (m["bare_wall"], m["bare_cpu"], ",".join(map(str, m["bare_codes"]))))
    print("  mapped loop:                     %8.3f s wall  %8.3f s cpu   exit %s"
          % (m["map_wall"], m["map_cpu"], ",".join(map(str, m["map_codes"]))))
    print("  over the bare loop (wall):   %6.2f   target <= %.1f   %s   (cpu %.2f)"
          % (ratio, RATIO_TARGET, ok(ratio <= RATIO_TARGET), over(m["cpu"], m["bare_cpu"])))
    print("  over the mapped loop (wall): %6.2f   target <= %.1f   %s   (cpu %.2f)"
          % (map_ratio, MAP_RATIO_TARGET, ok(map_ratio <= MAP_RATIO_TARGET),
             over(m["cpu"], m["map_cpu"])))
    print("  peak memory:         %6.2f MiB   target < %.0f MiB   %s"
          % (m["peak_mib"], MEMORY_TARGET_MIB, ok(m["peak_mib"] < MEMORY_TARGET_MIB)))
    print("  (bare loop peak %.2f MiB; a program that does nothing, started the same way, %.2f MiB)"
          % (m["bare_peak_mib"], m["floor_mib"]))
    print("  beside a reader (a check):       %8.3f s wall  %8.3f s cpu   exit %s   x%.2f the pass alone"
          % (m["checked_wall"], m["checked_cpu"], ",".join(map(str, m["checked_codes"])),
             over(m["checked_wall"], m["wall"])))
    print("  keeping an undo record:          %8.3f s wall  %8.3f s cpu   exit %s   x%.2f the pass alone"
          % (m["kept_wall"], m["kept_cpu"], ",".join(map(str, m["kept_codes"])),
             over(m["kept_wall"], m["wall"])))
    print("    record %.1f MB (%.0f bytes a record), peak memory %.2f MiB"
          % (m["record_mb"], m["record_mb"] * 1e6 / m["records"], m["kept_peak_mib"]))
    print("  styleundo of that pass:          %8.3f s wall                 exit %s   peak memory %.2f MiB"
          % (m["restored_wall"], ",".join(map(str, m["restored_codes"])), m["restored_peak_mib"]))
    print("  bytes to terminal:   %s (per run)" % ", ".join(str(b) for b in m["bytes"]))
    print("  bytes per record:    %.2f" % (min(m["bytes"]) / m["records"]))
    if m["codes"] != [251] or m["kept_codes"] != [251] or m["restored_codes"] != [251]:
        print("  NOTE: a run did not end with exit code 251")
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stylebatch", required=True)
    parser.add_argument("--makeboard", required=True)
    parser.add_argument("--bareloop", required=True)
    parser.add_argument("--maploop", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--styleundo", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", type=int, nargs="*", default=list(SIZES))
    args = parser.parse_args()
    for name in ("stylebatch", "makeboard", "bareloop", "maploop", "measure", "styleundo"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    results = []
    with tempfile.TemporaryDirectory(prefix="namesmith-bench-") as work:
        for records in args.sizes:
            sub = os.path.join(work, str(records))
            os.makedirs(sub)
            results.append(measure(args, records, sub))
            report(results[-1])
            sys.stdout.flush()
    if len(results) > 1:
        a, b = results[0], results[-1]
        print("growth from %d to %d records: time x%.1f, peak memory x%.2f, terminal bytes x%.2f"
              % (a["records"], b["records"], b["wall"] / a["wall"],
                 b["peak_mib"] / a["peak_mib"], min(b["bytes"]) / max(1, min(a["bytes"]))))


if __name__ == "__main__":
    main()
