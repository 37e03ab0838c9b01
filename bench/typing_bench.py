#!/usr/bin/python3
"""Benchmark: how many of the keys typed stylebrowse takes, typed as people
type (tests/e2e/typist.py), and what a paste answers. Not a test: it prints
only. For each profile (careful, steady, fast, rollover) it runs

- paging: 4 at the menu, then ten Enters: keys taken are the pages turned
  and the 4 when the listing came;
- answers: 4, y, n, y at /N /L /H /C: a run is right when the Name and the
  Handle are restyled, the Location not, and the program ends;

then a key held down (Enter at the page prompt, n at the questions) at 25,
30 and 50 a second; then n and y typed a few milliseconds apart at the Name
question, to show where a y stops being a keystroke of its own (the burst
window); then "yes" pasted at the Name question in one write, a byte a
millisecond and a byte every 60 ms.

    typing_bench.py --stylebrowse PATH [--runs N]
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402
import typist  # noqa: E402

MENU = "[7] Normal"
NORMAL, BREAK = 251, 255


class Board:
    """A scratch board of numbered callers."""

    def __init__(self, records):
        self.dir = tempfile.mkdtemp(prefix="namesmith-typing-", dir="/tmp")
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.config_bytes(self.dir.encode() + b"\\"))
        self.before = b"".join(
            model.make_record(b"Caller #%d" % n, b"Some Place", b"handle", fill=0x40)
            for n in range(records))
        with open(self.path(), "wb") as f:
            f.write(self.before)

    def path(self):
        return os.path.join(self.dir, "USERS.BBS")

    def after(self):
        with open(self.path(), "rb") as f:
            return f.read()

    def run(self, stylebrowse, args, keys, timeout=30):
        """Types the schedule from the menu on; (exit code or None, screen)."""
        env = harness.board_environment(self.dir)
        argv = harness.stderr_to("/dev/null", [stylebrowse] + args)
        with harness.PtySession(argv, self.dir, env=env) as s:
            s.wait_for_text(MENU)
            s.settle(-1)
            typist.type_out(s, keys)
            deadline = time.monotonic() + timeout
            try:
                snap = s.settle(-1, timeout=timeout)
            except harness.TimeoutError_:
                snap = s.snapshot()
            code = None
            if s.status is not None:
                code = s.proc.returncode
            else:
                s.send(b"\x03")
                try:
                    code = s.wait(max(1, deadline - time.monotonic())).code
                    code = None if code == BREAK else code
                except harness.TimeoutError_:
                    pass
            return code, snap

    def close(self):
        shutil.rmtree(self.dir, True)


def pages_taken(stylebrowse, keys):
    """Keys taken when 4 and Enters are typed: the 4, and a page an Enter."""
    board = Board(8 * len(keys) + 8)
    try:
        _, snap = board.run(stylebrowse, ["/N"], keys)
        found = re.search(r"#(\d+)", snap.text(5))
        if not found or snap.find(MENU) is not None:
            return 0
        return 1 + int(found.group(1)) // 8
    finally:
        board.close()


def restyled_fields(before, after):
    """Which of the fields N, L and H the base has restyled, as a string;
    None when it is none of these outcomes."""
    for fields in ("", "N", "L", "H", "NL", "NH", "LH", "NLH"):
        if model.restyle(before, [model.upcase_text], fields) == after:
            return fields
    return None


def answers_taken(stylebrowse, keys, want):
    """(keys taken, right): 4, then a y or n for each field. A key is taken
    when its field came out as it asked, the program going past it; the 4
    when the questions came."""
    board = Board(3)
    try:
        code, snap = board.run(stylebrowse, ["/N", "/L", "/H", "/C"], keys, timeout=5)
        fields = restyled_fields(board.before, board.after()) or ""
        ended = code == NORMAL
        asked = ended or snap.find(MENU) is None
        taken = int(asked)
        for field, answer in zip("NLH", want):
            changed = field in fields
            if answer == "y" and changed or answer == "n" and not changed and ended:
                taken += 1
        wanted = "".join(f for f, a in zip("NLH", want) if a == "y")
        return taken, ended and fields == wanted
    finally:
        board.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stylebrowse", required=True)
    parser.add_argument("--runs", type=int, default=12)
    args = parser.parse_args()
    browse, runs = os.path.abspath(args.stylebrowse), args.runs
    print("%-24s %6s %10s %10s %10s" % ("typing", "runs", "keys typed", "keys taken", "runs wrong"))
    for profile in typist.PROFILES:
        typed = taken = wrong = 0
        for seed in range(runs):
            keys = typist.schedule([b"4"] + [b"\r"] * 10, profile, seed)
            got = pages_taken(browse, keys)
            typed, taken, wrong = typed + 11, taken + got, wrong + (got != 11)
        print("%-24s %6d %10d %10d %10d" % ("paging, " + profile, runs, typed, taken, wrong))
        typed = taken = wrong = 0
        for seed in range(runs):
            keys = typist.schedule([b"4", b"y", b"n", b"y"], profile, seed)
            got, right = answers_taken(browse, keys, "yny")
            typed, taken, wrong = typed + 4, taken + got, wrong + (not right)
        print("%-24s %6d %10d %10d %10d" % ("answers, " + profile, runs, typed, taken, wrong))
    for rate in typist.REPEAT_RATES:
        keys = [(b"4", 0)] + typist.held(b"\r", rate, 3.0, start=0.3)
        got = pages_taken(browse, keys)
        print("%-24s %6d %10d %10d %10d" % ("Enter held, %d/s" % rate, 1, len(keys),
                                             got, got != len(keys)))
        keys = [(b"4", 0)] + typist.held(b"n", rate, 1.5, start=0.3)
        got, right = answers_taken(browse, keys, "nnn")
        print("%-24s %6d %10d %10d %10d" % ("n held, %d/s" % rate, 1, len(keys),
                                             got, not right))
    print()
    print("n then y at the Name question, the y so many ms after the n: runs in")
    print("which the y said yes (the rest: passed over)")
    for gap in (1, 2, 3, 4, 5, 6, 7, 8, 10, 15):
        yes = 0
        for _ in range(runs):
            board = Board(3)
            try:
                board.run(browse, ["/N", "/L", "/H", "/C"],
                          [(b"4", 0), (b"n", 0.3), (b"y", 0.3 + gap / 1000)], timeout=2)
                yes += "L" in (restyled_fields(board.before, board.after()) or "")
            finally:
                board.close()
        print("  %3d ms: %2d of %d" % (gap, yes, runs))
    print()
    print('"yes" pasted at the Name question: runs in which a field was restyled')
    for name, keys in (("in one write", [(b"yes", 0.3)]),
                       ("a byte a millisecond", typist.paced(b"yes", 0.001, start=0.3)),
                       ("a byte every 60 ms", typist.paced(b"yes", 0.06, start=0.3))):
        changed = 0
        for _ in range(runs):
            board = Board(3)
            try:
                board.run(browse, ["/N", "/L", "/H", "/C"], [(b"4", 0)] + keys, timeout=2)
                changed += board.after() != board.before
            finally:
                board.close()
        print("  %-22s %2d of %d" % (name, changed, runs))


if __name__ == "__main__":
    sys.exit(main())
