"""The terminal going away or changing under the programs: the pseudo-
terminal closed in the middle of a pass, output to a pipe whose reader
leaves, a terminal smaller than the 80x25 screen, and a resize during
stylebrowse's listing. (Output to a full device is tested with the other
screen write failures of stylebatch.)

Whatever goes, the program must end, with 255 or the failure's DOS code,
and leave the base as a stopped pass can leave it.

    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 terminal_test.py
"""

import fcntl
import os
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))


import harness  # noqa: E402
import interrupt_test as interrupts  # noqa: E402
import model  # noqa: E402
from model import glyphs  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")

NORMAL, BREAK, PARTIAL_RECORD, GENERAL_FAILURE = 251, 255, 100, 31
LARGE = 20000
ENTER, ESC = b"\r", b"\x1b"
PROMPT = glyphs(model.elite_text(
    b"             Press Enter to continue, or something else to quit"))

BATCH_ALL = (["/1", "/N", "/L", "/H"], [(model.fun_text, "NLH")])
BROWSE_CHANGE = (["/N", "/L", "/H", "/C"], b"4yyy",
                 [(model.upcase_text, "N"), (model.upcase_text, "L"),
                  (model.upcase_text, "H")])
# Runs the program with SIGHUP ignored, as under nohup: a hang-up then
# shows only as failing reads and writes.
IGNORING_HANGUP = ["/bin/sh", "-c", 'trap "" HUP; exec "$0" "$@"']


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


class SizedSession(harness.PtySession):
    """A run on a pseudo-terminal of any size, with an emulated screen of the
    same size that follows a resize."""

    def __init__(self, argv, cwd, env, columns, rows):
        super().__init__(argv, cwd, env=env, columns=columns, rows=rows)

    def resize(self, columns, rows):
        """The terminal takes a new size, and the program is told."""
        self.columns, self.rows = columns, rows
        self.screen.resize(rows, columns)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.killpg(self.pid, signal.SIGWINCH)

    def cells(self):
        """The rows of visible cells."""
        return [[self.screen.buffer[y][x] for x in range(self.columns)]
                for y in range(self.rows)]

    def cursor_row(self):
        return self.screen.cursor.y


class BoardCase(unittest.TestCase):
    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-terminal-")
        self.env = harness.board_environment(self.dir)
        self.base = os.path.join(self.dir, "USERS.BBS")

    def board(self, records=None, data=None):
        """A base from makeboard (or the given bytes) and a CONFIG.RA naming it."""
        for name in ("USERS.BBS", "CONFIG.RA"):
            if os.path.exists(os.path.join(self.dir, name)):
                os.remove(os.path.join(self.dir, name))
        if data is None:
            subprocess.run([MAKEBOARD, self.dir, "--records", str(records)], check=True,
                           timeout=60, stdout=subprocess.DEVNULL)
        else:
            with open(self.base, "wb") as f:
                f.write(data)
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(self.dir))
        return self.read_base()

    def read_base(self):
        with open(self.base, "rb") as f:
            return f.read()

    def assert_consistent(self, before, passes):
        states = interrupts.chain_of_states(before, passes)
        point = interrupts.stop_point(self.read_base(), states)
        self.assertIsNotNone(point, interrupts.describe(point, states))
        return point, states

    def wait_exit(self, pid, timeout):
        """The exit code once the process has ended; fails (and kills it)
        when it has not ended within the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                os.killpg(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                self.fail("the program did not end within %s s" % timeout)
            time.sleep(0.01)


class TerminalClosed(BoardCase):
    """The master side of the pty closed while the program runs: it is hung
    up (SIGHUP, unless ignored) and its reads and writes fail."""

    # (what, program's command line, keys, passes, seconds before the close)
    CASES = [
        ("stylebatch early in the pass", [STYLEBATCH] + BATCH_ALL[0], b"", BATCH_ALL[1], 0.005),
        ("stylebatch later in the pass", [STYLEBATCH] + BATCH_ALL[0], b"", BATCH_ALL[1], 0.025),
        ("stylebatch /C /N", [STYLEBATCH, "/C", "/N"], b"",
         [(model.lower_case_text, "N")], 0.015),
        ("stylebrowse in its change", [STYLEBROWSE] + BROWSE_CHANGE[0], BROWSE_CHANGE[1],
         BROWSE_CHANGE[2], 0.08),
        ("stylebrowse at its menu", [STYLEBROWSE, "/N"], b"", [], 0.2),
    ]

    def test_hang_up(self):
        before = self.board(LARGE)
        for what, argv, keys, passes, delay in self.CASES:
            for prefix in ([], IGNORING_HANGUP):
                with self.subTest(what, sighup="ignored" if prefix else "handled"):
                    with open(self.base, "wb") as f:
                        f.write(before)
                    s = interrupts.Session(prefix + argv, self.dir, self.env)
                    try:
                        s.start(keys)
                        deadline = time.monotonic() + delay
                        s.pump_until(lambda: time.monotonic() >= deadline, delay + 1)
                        self.assertIsNone(s.status, "ended before the terminal closed")
                        os.close(s.master)
                        s.master = -1
                        code = self.wait_exit(s.pid, 20)
                        s.status, s.proc.returncode = 0, code  # reaped: nothing to kill
                    finally:
                        s.close()
                    # A write that fails (EIO) reports its code; the hang-up
                    # and the end of input are Ctrl+Break.
                    self.assertIn(code, (BREAK, GENERAL_FAILURE))
                    if passes:
                        _, states = self.assert_consistent(before, passes)
                        self.assertNotEqual(self.read_base(), states[-1],
                                            "the pass went on to its end")
                    else:
                        self.assertEqual(self.read_base(), before)


class PipeClosed(BoardCase):
    """Output to a pipe whose reader goes away: the next write fails with
    EPIPE, which ends the program with code 31."""

    # (what, command line, keys, passes, bytes read before the reader goes)
    CASES = [
        ("stylebatch, reader gone at once", [STYLEBATCH] + BATCH_ALL[0], None, BATCH_ALL[1], 0),
        ("stylebatch, reader gone after some", [STYLEBATCH] + BATCH_ALL[0], None,
         BATCH_ALL[1], 4096),
        ("stylebrowse change", [STYLEBROWSE] + BROWSE_CHANGE[0], BROWSE_CHANGE[1],
         BROWSE_CHANGE[2], 70000),
    ]

    def test_reader_goes_away(self):
        before = self.board(LARGE)
        for what, argv, keys, passes, take in self.CASES:
            with self.subTest(what):
                with open(self.base, "wb") as f:
                    f.write(before)
                proc = subprocess.Popen(
                    argv, cwd=self.dir, env=self.env,
                    stdin=subprocess.DEVNULL if keys is None else subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
                try:
                    if keys is not None:
                        proc.stdin.write(keys)
                        proc.stdin.close()
                    got = 0
                    while got < take:
                        data = os.read(proc.stdout.fileno(), take - got)
                        if not data:
                            break
                        got += len(data)
                    proc.stdout.close()
                    code = self.wait_exit(proc.pid, 30)
                    proc.returncode = code
                finally:
                    if proc.returncode is None:
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                self.assertEqual(code, GENERAL_FAILURE)
                _, states = self.assert_consistent(before, passes)
                self.assertNotEqual(self.read_base(), states[-1],
                                    "the pass went on to its end with no reader")


def text(cells):
    return "".join(c.data for c in cells)


def numbered_base(count):
    """A base whose every Name carries its record number, so that each page
    of the listing differs from the others."""
    records = []
    for n in range(count):
        name, location, handle = [(b"Amazing User", b"Lantern Point", b"AmazeMe"),
                                  (b"ZORRO", b"", b"the Fox"),
                                  (b"McDonald", b"Old MacFarm", b"McD")][n % 3]
        records.append(model.make_record(name + b" #%d" % n, location, handle,
                                         fill=0x40 + n % 32))
    return b"".join(records)


class SmallTerminal(BoardCase):
    """A terminal smaller than 80x25 shows the columns that fit and a band of
    rows that holds the cursor's row; what it shows is what an 80x25 terminal
    shows in those cells."""

    SIZES = [(20, 5), (80, 24), (40, 10)]

    def run_to_end(self, argv, columns, rows, keys=()):
        """Runs the program on a terminal of the size, typing each key once
        the program waits; returns the exit code, the cells and the cursor
        row after each wait and at the end."""
        # The screen's band alone: the reason line goes below it.
        s = SizedSession(harness.stderr_to("/dev/null", argv), self.dir, self.env,
                         columns, rows)
        views = []
        try:
            s.settle(0)
            for key in keys:
                views.append((s.cells(), s.cursor_row()))
                s.key(key)
            result = s.wait(30)
            views.append((s.cells(), s.cursor_row()))
        finally:
            s.close()
        self.assertEqual(result.termios_after, result.termios_before)
        return result.code, views

    def assert_band(self, small, full, columns, rows, where):
        """The small view holds the rows of the full view around its cursor."""
        small_cells, small_cursor = small
        full_cells, full_cursor = full
        top = full_cursor - small_cursor
        self.assertTrue(0 <= top <= 25 - rows, "%s: band from row %d" % (where, top + 1))
        for y in range(rows):
            where_row = "%s: terminal row %d, screen row %d" % (where, y + 1, top + y + 1)
            self.assertEqual(text(small_cells[y]), text(full_cells[top + y][:columns]),
                             where_row)
            self.assertTrue(small_cells[y] == full_cells[top + y][:columns],
                            where_row + ": colours differ")

    def compare(self, argv, keys, expected_code, reset=None):
        if reset:
            reset()
        code, full = self.run_to_end(argv, 80, 25, keys)
        self.assertEqual(code, expected_code)
        for columns, rows in self.SIZES:
            with self.subTest(argv=argv[1:], size="%dx%d" % (columns, rows)):
                if reset:
                    reset()
                code, small = self.run_to_end(argv, columns, rows, keys)
                self.assertEqual(code, expected_code)
                for n, (a, b) in enumerate(zip(small, full)):
                    self.assert_band(a, b, columns, rows, "view %d" % (n + 1))

    def test_stylebatch_pass(self):
        base = self.board(8)
        self.compare([STYLEBATCH] + BATCH_ALL[0], (), NORMAL,
                     reset=lambda: self.board(data=base))
        self.assertEqual(self.read_base(), model.restyle(base, [model.fun_text], "NLH"))

    def test_stylebatch_pass_ending_in_a_failure(self):
        # A partial last record ends the pass with the runtime error's line
        # below the last progress lines, on a screen that has scrolled.
        base = numbered_base(40) + b"\x77" * 100
        self.compare([STYLEBATCH, "/1", "/N"], (), PARTIAL_RECORD,
                     reset=lambda: self.board(data=base))

    def test_stylebrowse_menu(self):
        self.board(data=numbered_base(30))
        self.compare([STYLEBROWSE, "/N", "/L", "/H"], (b"1", b"x", ESC), NORMAL)


class Resize(BoardCase):
    """A resize while stylebrowse shows its listing: the screen is painted
    again for the new size."""

    def test_resize_during_the_listing(self):
        self.board(data=numbered_base(30))
        argv = [STYLEBROWSE, "/N", "/L", "/H"]
        ref = SizedSession(argv, self.dir, self.env, 80, 25)
        try:
            ref.settle(0)
            ref.key(b"1")
            page1, cursor1 = ref.cells(), ref.cursor_row()
            ref.key(ENTER)
            page2 = ref.cells()
        finally:
            ref.close()
        self.assertIn(PROMPT, "".join(c.data for c in page1[21]))
        self.assertNotEqual(page1, page2)

        s = SizedSession(argv, self.dir, self.env, 80, 25)
        self.addCleanup(s.close)
        s.settle(0)
        s.key(b"1")
        self.assertTrue(s.cells() == page1)
        for columns, rows in ((20, 5), (100, 30), (80, 24), (80, 25)):
            with self.subTest(size="%dx%d" % (columns, rows)):
                mark = s.byte_count
                s.resize(columns, rows)
                s.settle(mark, timeout=5)
                cells = s.cells()
                width, height = min(columns, 80), min(rows, 25)
                top = cursor1 - s.cursor_row()
                self.assertTrue(0 <= top <= 25 - height)
                for y in range(height):
                    self.assertEqual(text(cells[y][:width]), text(page1[top + y][:width]),
                                     "row %d" % (y + 1))
                    self.assertTrue(cells[y][:width] == page1[top + y][:width],
                                    "colours of row %d" % (y + 1))
                # A larger terminal shows nothing outside the 80x25 screen.
                blank = s.screen.default_char
                for y in range(rows):
                    for x in range(columns):
                        if y >= height or x >= width:
                            self.assertEqual(cells[y][x].data, blank.data, (x + 1, y + 1))
        s.key(ENTER)
        self.assertEqual([text(r) for r in s.cells()], [text(r) for r in page2])
        self.assertTrue(s.cells() == page2, "colours differ")


if __name__ == "__main__":
    unittest.main()
