"""The Windows build under wine beside board traffic as it really comes:
nodes that open USERS.BBS, read one of their records, change a byte of it
outside the three fields, write the whole record back and close, over and
over, without a lock: Windows programs under wine (node.exe) and Linux
processes (tests/safety/boardnode.py, where it is in the tree), with a
reader that stays open and a node that locks, beside passes of
stylebatch.exe over 32,768 and 327,680 records.

What must hold for every pass: its end is one of the documented codes,
each but 251 with its reason line (no crash, no signal); no node's update
is ever lost (the node's byte holds the last value it wrote); and after
each 251, with the nodes stopped by SIGSTOP the moment the pass ended,
every field is in the style asked for. A field out of style whose record a
node wrote back after the pass's last flush began (the last check round
comes after it), or in the last MARGIN seconds, or was writing when
stopped, was undone after the last check, which no scheme without the
board's help can stop: those are counted apart and do not fail. The
figures of every scene are printed: passes, ends by code, node updates,
updates lost, restyles undone.

Needs the Linux build's makeboard (MAKEBOARD), the Windows stylebatch
(STYLEBATCH_EXE) and node (NODE_EXE), wine with WINEPREFIX set up, and
strace, which tells when the pass flushes. scripts/ci/windows.sh runs it.
NAMESMITH_WINE_TRAFFIC scales the passes (1, the default, is about a
minute).
    MAKEBOARD=... STYLEBATCH_EXE=... NODE_EXE=... python3 traffic_test.py -v
"""

import collections
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import model  # noqa: E402

RS = model.RECORD_SIZE
LINUX_NODE = os.environ.get("BOARDNODE") or os.path.join(
    HERE, "..", "safety", "boardnode.py")
NORMAL = 251
# The ends a pass may have beside traffic, each with its reason line: the
# base kept open or locked past the wait (at the opening, 200; during the
# pass, 5), cut short (101), replaced (32), still being rewritten (170).
ALLOWED = {NORMAL, 5, 200, 32, 101, 170}
SCALE = max(1, int(os.environ.get("NAMESMITH_WINE_TRAFFIC", "1")))
MARGIN = 0.05
PASS_TIMEOUT = 300
# The node's log (node.cc, boardnode.py): a header, then an entry an update.
HEADER, ENTRY = 64, 128
ENTRY_HEAD = struct.Struct("<IBB2xdd")
STARTED, DONE = 1, 2
LOG_ENTRIES = 1 << 20
BYTE_BASE = 400
# Styles taken in turn, so that each pass changes every field with a letter.
STYLES = (4, 5)


def program(name):
    return os.path.abspath(os.environ.get(name) or "/nonexistent")


def read_log(path):
    """(losses the node found, its done entries as (record, value, t_after),
    the started one as (record, value) or None, the openings it tried
    again)."""
    with open(path, "rb") as f:
        header = f.read(HEADER)
        count, _, losses = struct.unpack("<QQQ", header[8:32])
        retries = struct.unpack("<Q", header[40:48])[0]
        data = f.read((count + 1) * ENTRY)
    done = []
    for at in range(0, min(count, len(data) // ENTRY) * ENTRY, ENTRY):
        record, value, _, _, t_after = ENTRY_HEAD.unpack_from(data, at)
        done.append((record, value, t_after))
    started = None
    at = count * ENTRY
    if len(data) >= at + ENTRY:
        record, value, state, _, _ = ENTRY_HEAD.unpack_from(data, at)
        if state == STARTED:
            started = (record, value)
    return losses, done, started, retries


class Node:
    """One node on the base: `side` "wine" (node.exe) or "linux"
    (boardnode.py), of a kind, a hold and a gap after each update
    (node.cc), the `index`-th of `count`."""

    def __init__(self, work, side, kind, hold, gap, index, count):
        self.side, self.kind, self.index = side, kind, index
        self.log = os.path.join(work, "node%d.log" % index)
        self.offset = 0.0  # the node's clock against this one's
        args = ["USERS.BBS", os.path.basename(self.log), kind, str(hold),
                str(index), str(count)]
        if side == "wine":
            with open(self.log, "wb") as f:
                f.truncate(HEADER + LOG_ENTRIES * ENTRY)
            self.process = subprocess.Popen(
                ["wine", program("NODE_EXE")] + args + [str(gap)], cwd=work,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        else:
            self.process = subprocess.Popen(
                [sys.executable, LINUX_NODE] + args + ["--gap", str(gap)],
                cwd=work, stdin=subprocess.DEVNULL)
        self.last = {}  # record: the value the node's last update wrote

    def go(self):
        """Lets a wine node begin, setting its clock against this one's."""
        if self.side != "wine":
            return
        before = time.monotonic()
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().split()
        after = time.monotonic()
        self.offset = (before + after) / 2 - float(line[1])

    def stop(self):
        os.kill(self.process.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.process.pid, signal.SIGCONT)

    def end(self):
        self.process.kill()
        self.process.wait(60)
        for stream in (self.process.stdin, self.process.stdout):
            if stream is not None:
                stream.close()

    def look(self, base):
        """The node's updates and what the base holds of them: (updates,
        updates lost, {record: the time its last update was written or
        None while it was being written}, the openings and transfers
        refused for a moment and tried again, a wine node's only). A node
        reading another value than it wrote last, or the base holding
        another value than the node's last update (or the one under way),
        is an update lost."""
        if self.kind == "reader":
            return 0, 0, {}, 0
        losses, done, started, retries = read_log(self.log)
        if self.side != "wine":
            retries = 0
        last, written = {}, {}
        for record, value, t_after in done:
            last[record] = value
            written[record] = t_after + self.offset
        under_way = None
        if started is not None:
            under_way = started
            written[started[0]] = None
        lost = losses
        at = BYTE_BASE + self.index
        for record, value in last.items():
            found = base[record * RS + at]
            if found != value and not (under_way and under_way == (record, found)):
                lost += 1
        return len(done), lost, written, retries


def in_style(style):
    plain = bytes(range(256))
    letters = bytes(range(65, 91)) + bytes(range(97, 123))
    table = plain.translate(bytes.maketrans(letters, model.STYLES[style](letters)))
    return lambda text: text.translate(table) == text


def out_of_style(base, style):
    ok = in_style(style)
    found = []
    for number, record in enumerate(model.records(base)):
        for letter in "NLH":
            if not ok(model.field(record, letter)):
                found.append((number, letter))
    return found


class Flushes:
    """The pass under strace, which tells when it begins each flush: the
    last one begins the last check round."""

    def __init__(self, work, argv):
        self.trace = os.path.join(work, "flushes.trace")
        # The trace's times are the wall clock's.
        self.wall = time.time() - time.monotonic()
        self.process = subprocess.Popen(
            ["strace", "-f", "--seccomp-bpf", "-e", "trace=fsync,fdatasync",
             "-ttt", "-o", self.trace] + argv, cwd=work,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)

    def last_began(self):
        with open(self.trace) as f:
            times = [float(m.group(1)) for m in
                     re.finditer(r"^\d+\s+([\d.]+) f(?:data)?sync\(", f.read(), re.M)]
        return times[-1] - self.wall if times else None


class Traffic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("MAKEBOARD", "STYLEBATCH_EXE", "NODE_EXE"):
            if not os.path.exists(program(name)):
                raise unittest.SkipTest("no %s" % name)
        if shutil.which("wine") is None or shutil.which("strace") is None:
            raise unittest.SkipTest("no wine or no strace")

    def scene(self, records, passes, mix):
        """Passes of stylebatch.exe over a base of `records` beside the
        nodes of `mix` ((side, kind, hold) each, and the gap after each
        update where it is not 1 ms), checked pass by pass."""
        mix = [node if len(node) == 4 else node + (1,) for node in mix]
        if any(node[0] == "linux" for node in mix) and not os.path.exists(LINUX_NODE):
            self.skipTest("no Linux node (tests/safety/boardnode.py)")
        work = tempfile.mkdtemp(prefix="namesmith_traffic_")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        subprocess.run([program("MAKEBOARD"), work, "--records", str(records)],
                       check=True, stdout=subprocess.DEVNULL)
        nodes = [Node(work, side, kind, hold, gap, i, len(mix))
                 for i, (side, kind, hold, gap) in enumerate(mix)]
        for node in nodes:
            self.addCleanup(node.end)
        for node in nodes:
            node.go()
        name = "%d records, %s" % (records, ", ".join(
            "%s %s %d ms" % node[:3] for node in mix))
        figures = collections.Counter(
            {"restyles undone": 0, "undone after the last check": 0})
        ends = collections.Counter()
        failures = []
        time.sleep(0.5)
        for number in range(passes):
            style = STYLES[number % len(STYLES)]
            flushes = Flushes(work, ["wine", program("STYLEBATCH_EXE"),
                                     "/%d" % style, "/N", "/L", "/H"])
            _, err = flushes.process.communicate(timeout=PASS_TIMEOUT)
            ended = time.monotonic()
            for node in nodes:
                node.stop()
            code = flushes.process.returncode
            err = err.decode(errors="replace")
            ends[code] += 1
            if code not in ALLOWED:
                failures.append("pass %d ended with %d: %s" % (number, code, err))
            elif code != NORMAL and "(exit code %d)" % code not in err:
                failures.append("pass %d ended with %d and no reason" % (number, code))
            with open(os.path.join(work, "USERS.BBS"), "rb") as f:
                base = f.read()
            written = {}
            updates = lost = retries = 0
            for node in nodes:
                node_updates, node_lost, times, node_retries = node.look(base)
                updates += node_updates
                lost += node_lost
                retries += node_retries
                written.update(times)
            figures["openings tried again"] = retries
            if lost > figures["updates lost"]:
                failures.append("pass %d: %d node updates lost" % (
                    number, lost - figures["updates lost"]))
            figures["node updates"], figures["updates lost"] = updates, lost
            if code == NORMAL:
                began = flushes.last_began()
                last_check = min(ended, began if began is not None else ended) - MARGIN
                for record, letter in out_of_style(base, style):
                    moment = written.get(record, 0.0)
                    if moment is None or moment > last_check:
                        figures["undone after the last check"] += 1
                    else:
                        figures["restyles undone"] += 1
                        if len(failures) < 20:
                            failures.append("pass %d: record %d %s out of style behind 251"
                                            % (number, record, letter))
            for node in nodes:
                node.resume()
        figures["passes"] = passes
        print("\n%s: %s; ends %s" % (name, ", ".join(
            "%s %d" % item for item in sorted(figures.items())),
            ", ".join("%d: %d" % item for item in sorted(ends.items()))),
            file=sys.stderr, flush=True)
        self.assertEqual(failures, [])

    def test_wine_nodes(self):
        self.scene(32768, 6 * SCALE, [
            ("wine", "rdwr", 0), ("wine", "reopen", 5), ("wine", "seek", 0),
            ("wine", "mmap", 0), ("wine", "lock", 0), ("wine", "reader", 0)])

    def test_wine_nodes_holding_their_copy(self):
        # Each holds the base open for writing two thirds of the time.
        self.scene(32768, 3 * SCALE, [
            ("wine", "rdwr", 200, 100), ("wine", "reopen", 200, 100),
            ("wine", "rdwr", 0)])

    def test_linux_and_wine_nodes(self):
        self.scene(32768, 6 * SCALE, [
            ("linux", "rdwr", 0), ("linux", "reopen", 5), ("linux", "seek", 200),
            ("linux", "mmap", 0), ("wine", "rdwr", 5, 10), ("wine", "reopen", 0)])

    def test_a_large_base(self):
        self.scene(327680, 2 * SCALE, [
            ("wine", "rdwr", 0), ("wine", "reopen", 5), ("linux", "rdwr", 0),
            ("linux", "reopen", 200)])


if __name__ == "__main__":
    unittest.main()
