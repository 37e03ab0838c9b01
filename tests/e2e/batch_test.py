"""End-to-end tests of stylebatch: the real program run on a board in a
scratch directory, on a pseudo-terminal or with its output to a pipe.

The programs are found through the environment: STYLEBATCH and MAKEBOARD,
the paths of the built binaries. Run one group with
    STYLEBATCH=... MAKEBOARD=... /usr/bin/python3 batch_test.py ClassName
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import model  # noqa: E402
from model import glyphs  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
MAKEBOARD = harness.program("MAKEBOARD")

TITLE = model.elite_text2(b"Namesmith v 1.20\xe1")
ERROR_LINES = [glyphs(model.elite_text(b"ERROR: could not open USERS.BBS")),
               glyphs(model.elite_text(b"This program should be in same dir as the USERS.BBS"))]
YOU_SELECT = glyphs(model.elite_text(b"you select."))
# A large base: a pass over it runs long enough to be watched and stopped.
LARGE = 30000
PREP_RECORDS = 200000
# Exit codes
NORMAL, CANNOT_OPEN, PARTIAL_RECORD, BREAK = 251, 200, 100, 255


def setUpModule():
    harness.require_programs("STYLEBATCH", "MAKEBOARD")


class BoardCase(unittest.TestCase):
    """A scratch directory per test, and ways to fill it."""

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-e2e-")
        self.base = os.path.join(self.dir, "USERS.BBS")

    def make_board(self, records=None):
        argv = [MAKEBOARD, self.dir] + ([] if records is None else ["--records", str(records)])
        subprocess.run(argv, check=True, timeout=60)
        return self.read_base()

    def write_base(self, data):
        with open(self.base, "wb") as f:
            f.write(data)
        return data

    def read_base(self):
        with open(self.base, "rb") as f:
            return f.read()

    def transcript(self, args, stdin=b"x", argv0=None, timeout=60):
        code, out, err = harness.run_transcript([argv0 or STYLEBATCH] + args, self.dir,
                                                stdin, timeout)
        return code, out.decode("utf-8", "replace"), err

    def pty(self, args):
        return harness.PtySession([STYLEBATCH] + args, self.dir)

    def assert_terminal_handed_back(self, result):
        """Attributes reset, autowrap and cursor back on, no alternate screen,
        the terminal modes as they were before the program started."""
        tail = result.raw[-256:]
        for sequence in (b"\x1b[0m", b"\x1b[?7h", b"\x1b[?25h"):
            self.assertIn(sequence, tail)
        for sequence in (b"\x1b[?1049h", b"\x1b[?1047h", b"\x1b[?47h"):
            self.assertNotIn(sequence, result.raw)
        self.assertEqual(result.termios_before, result.termios_after)


    def assert_stopped_pass(self, before, passes, fields, finished_ok=False):
        """The base after a stopped pass: each record wholly as before or
        wholly as the passes leave it, the changed ones first, and at least
        one left as it was (unless finished_ok). Returns the numbers of the
        changed records and the records as the passes leave them."""
        old = model.records(before)
        new = model.records(simulate(before, passes, fields)[0])
        after = model.records(self.read_base())
        self.assertEqual(len(after), len(old))
        changed, kept = [], []
        for n, record in enumerate(after):
            if record == old[n]:
                if record != new[n]:
                    kept.append(n)
            elif record == new[n]:
                changed.append(n)
            else:
                self.fail("record %d is neither as before nor wholly restyled" % n)
        if not finished_ok:
            self.assertTrue(kept, "the pass ended before it was stopped")
        if changed and kept:
            self.assertLess(max(changed), min(kept), "the changed records are a prefix")
        return changed, new


def style_lines(transcript):
    """The progress lines of the style passes in a transcript."""
    word = glyphs(model.PROGRESS)
    return [line[line.index(word):] for line in transcript.split("\n") if word in line]


def simulate(base, passes, fields):
    """The base after the passes, and the progress lines the style passes
    show. A pass is ("prep",) or ("style", k); fields are the field options
    of the command line in order, a letter per occurrence."""
    recs = model.records(base)
    lines = []
    for kind, *style in passes:
        transform = model.lower_case_text if kind == "prep" else model.STYLES[style[0]]
        for n, record in enumerate(recs):
            shown = []
            for letter in fields:
                record = model.with_field(record, letter,
                                          transform(model.field(record, letter)))
                shown.append(model.field(record, letter))
            recs[n] = record
            if kind == "style":
                lines.append(glyphs(model.progress_line(n, shown)))
    return b"".join(recs) + base[len(recs) * model.RECORD_SIZE:], lines


def S(k):
    return ("style", k)


P = ("prep",)


class WorkedOutcomes(BoardCase):
    """Which passes a command line runs, in which order, on which fields."""

    # command line, records in the base, passes in order, field options
    OUTCOMES = [
        ("/1 /N /C", 5, [S(1)], "N"),
        ("/1 /N /H /C", 5, [S(1)], "NH"),
        ("/N /L /H /3 /C", 5, [S(3)], "NLH"),
        ("/C /N /1", 5, [P], "N"),
        ("/1 /2 /N", 5, [S(1)], "N"),
        ("/N /1", 5, [S(1)], "N"),
        ("/5", 5, [S(5)], ""),
        ("/1 /N /3", 5, [S(1), S(3)], "N"),
        ("/3 /N /1", 5, [S(3)], "N"),
        ("/1 /N /N", 5, [S(1)], "NN"),
        ("/n /h /2", 5, [S(2)], "NH"),
        ("/C", 5, [P], ""),
        ("/N /C", 5, [], ""),
        ("/1 /N /C", 1, [S(1)], "N"),
        ("/C /N /1", 1, [P], "N"),
        ("/1 /N /3", 1, [S(1), S(3)], "N"),
        ("/1 /N /C", 0, [S(1)], "N"),
        ("/C /N /1", 0, [P, S(1)], "N"),
        ("/C /C /N /2", 0, [P, P, S(2)], "N"),
        ("/1 /2 /N", 0, [S(1), S(2)], "N"),
        # Further command lines with a documented outcome.
        ("/c /n /1", 5, [P], "N"),
        ("/1 /N", 5, [S(1)], "N"),
        ("/N /?", 5, [], ""),
        ("/1N /N,/H /N", 5, [], ""),
        ("/6 /L /H", 8, [S(6)], "LH"),
        ("/4 /H /L /N", 8, [S(4)], "HLN"),
        ("/N /L /H /C", 8, [], ""),
    ]

    def test_outcomes(self):
        for line, count, passes, fields in self.OUTCOMES:
            with self.subTest(command=line, records=count):
                if os.path.exists(self.base):
                    os.remove(self.base)
                before = self.make_board(count)
                code, out, _ = self.transcript(line.split())
                expected_base, expected_lines = simulate(before, passes, fields)
                self.assertEqual(code, NORMAL, out)
                self.assertEqual(self.read_base(), expected_base)
                self.assertEqual(style_lines(out), expected_lines)
                preps = sum(1 for p in passes if p == P) if count else 0
                self.assertEqual(out.count(glyphs(model.PREP_PROGRESS)), preps * count)
                self.assertIn(glyphs(TITLE), out.rsplit(glyphs(model.PROGRESS), 1)[-1])

    def test_usage_opens_no_base(self):
        for args in ([], ["/?"], ["?"], ["-?"], ["/?", "/1", "/N"]):
            with self.subTest(args=args):
                code, out, _ = self.transcript(args, stdin=b"k")
                self.assertEqual(code, NORMAL, out)
                self.assertIn(glyphs(model.elite_text2(b"No options given!")), out)
                self.assertEqual(os.listdir(self.dir), [])


class UsageScreen(BoardCase):
    """The usage screen on a terminal, and the closing screen after it."""

    def test_transcript_is_the_screen_as_rows(self):
        with self.pty([]) as session:
            session.wait_for_text(glyphs(model.elite_text(b"Examples:")))
            snap = session.settle(-1)
            session.send(b"x")
            closing = harness.screen_rows(session.wait().screen)
        rows = harness.screen_rows(snap)
        # The third example runs on from row 18 into row 19: one line.
        first = rows.index(snap.text(18).rstrip(" "))
        rows[first:first + 2] = [snap.text(18) + snap.text(19).rstrip(" ")]
        code, out, _ = self.transcript([], stdin=b"x")
        self.assertEqual(code, NORMAL)
        self.assertEqual(out.split("\n"), rows + closing + [""])

    # row, column, colour, blinking, style, text
    LINES = [
        (4, 4, 12, True, model.elite_text2, b"No options given!"),
        (6, 4, 15, False, model.elite_text2, b"Usage: "),
        (7, 4, 15, False, model.elite_text, b"/x to select the font (x = Number)"),
        (8, 4, 15, False, model.elite_text, b"/N to display the Names"),
        (9, 4, 15, False, model.elite_text, b"/H to display the Handles"),
        (10, 4, 15, False, model.elite_text, b"/L to display the Locations"),
        (12, 4, 15, False, model.elite_text, b"/C to change the style"),
        (15, 4, 9, False, model.elite_text, b"Examples:"),
        (16, 4, 9, False, model.elite_text,
         b"/x /N /C       will change the Names in the style you select."),
        (17, 4, 9, False, model.elite_text,
         b"/x /N /H /C    will change the Names and Handle in the style you select."),
    ]
    WRAPPED = model.elite_text(
        b"/x /N /L /H /C will change the Names, Handles and Locations in the style"
        + b" " * 23 + b"you select.")

    def assert_cells(self, snap, column, row, text, fg, blink=False, bg=0):
        shown = snap.text(row, column, column + len(text) - 1)
        self.assertEqual(shown, text, "row %d column %d\n%s" % (row, column, snap.dump()))
        for i in range(len(text)):
            cell = snap.cell(column + i, row)
            self.assertEqual((cell.fg, cell.bg, cell.blink), (fg, bg, blink),
                             "colour of column %d row %d" % (column + i, row))

    def check_usage(self, snap):
        self.assertEqual(len(self.WRAPPED), 106)
        # Banner: row 2 from column 1, light cyan.
        banner = snap.text(2).rstrip()
        self.assertTrue(banner.startswith(glyphs(TITLE) + " "), snap.dump())
        self.assert_cells(snap, 1, 2, banner, 11)
        used = {2}
        for row, column, colour, blink, style, text in self.LINES:
            self.assert_cells(snap, column, row, glyphs(style(text)), colour, blink)
            self.assertEqual(snap.text(row, 1, column - 1), " " * (column - 1))
            used.add(row)
        # The third example fills row 18 from column 4 and wraps to row 19.
        text = glyphs(self.WRAPPED)
        self.assert_cells(snap, 4, 18, text[:77], 9)
        self.assert_cells(snap, 1, 19, text[77:], 9)
        self.assertEqual(snap.text(19, 19, 29), YOU_SELECT)
        used |= {18, 19}
        for row in range(1, 26):
            if row not in used:
                self.assertEqual(snap.text(row).strip(), "", "row %d\n%s" % (row, snap.dump()))
        # The whole screen was cleared black.
        self.assertEqual({c.bg for line in snap.cells for c in line}, {0})

    def test_usage_screen_then_closing(self):
        for args in ([], ["/?"], ["?"], ["-?"]):
            with self.subTest(args=args), self.pty(args) as session:
                session.wait_for_text(YOU_SELECT)
                snap = session.settle(-1)  # the whole frame, not part of it
                self.check_usage(snap)
                session.send(b"x")
                result = session.wait()
                self.assertEqual(result.code, NORMAL)
                check_closing(self, result.screen, background=0)
                self.assert_terminal_handed_back(result)
                self.assertEqual(os.listdir(self.dir), [])

    def test_any_key_ends_it(self):
        keys = {"arrow up": b"\x1b[A", "F1": b"\x1bOP", "Enter": b"\r",
                "Escape": b"\x1b", "letter": b"q"}
        for name, key in keys.items():
            with self.subTest(key=name), self.pty([]) as session:
                session.wait_for_text(YOU_SELECT)
                session.send(key)
                result = session.wait(timeout=10)
                self.assertEqual(result.code, NORMAL)
                check_closing(self, result.screen, background=0)

    def test_keys_typed_ahead_stay_for_the_shell(self):
        # One keystroke ends the screen; the rest of a burst is not read.
        with self.pty([]) as session:
            session.wait_for_text(YOU_SELECT)
            session.settle(-1)
            session.send(b"xabc")
            result = session.wait(timeout=10)
            self.assertEqual(session.pending_input(), 3)
        self.assertEqual(result.code, NORMAL)
        self.assert_terminal_handed_back(result)

    def test_ctrl_c_at_the_key(self):
        with self.pty(["/?"]) as session:
            session.wait_for_text(YOU_SELECT)
            session.send(b"\x03")
            result = session.wait(timeout=10)
        self.assertEqual(result.code, BREAK)
        self.assertIsNotNone(result.screen.find("^C"), result.screen.dump())
        self.assertIsNone(result.screen.find(glyphs(model.elite_text(b"Sysop"))))
        self.assert_terminal_handed_back(result)


def check_closing(test, snap, background):
    """The closing screen's layout: banner in white on row 2 from column 2,
    the information line in light red on row 5, the heading in white on
    row 7, the four list lines in cyan on rows 9 to 12, nothing else; the
    cursor visible in column 2 of row 14."""
    dump = snap.dump()
    banner = snap.text(2, 2, 78).rstrip()
    test.assertTrue(banner.startswith(glyphs(TITLE) + " "), dump)
    colours = {2: 15, 5: 12, 7: 15, 9: 3, 10: 3, 11: 3, 12: 3}
    for row, colour in colours.items():
        text = snap.text(row).rstrip()
        test.assertEqual(text[:1], " ", "column 1 of row %d\n%s" % (row, dump))
        test.assertTrue(text[1:2].strip(), "row %d begins in column 2\n%s" % (row, dump))
        test.assertLessEqual(len(text), 78, "row %d ends by column 78\n%s" % (row, dump))
        for column in range(2, len(text) + 1):
            cell = snap.cell(column, row)
            test.assertEqual((cell.fg, cell.blink), (colour, False),
                             "colour of column %d row %d\n%s" % (column, row, dump))
    # The information line and the list lines: 63 characters on one grid of
    # columns beginning at screen columns 2, 14, 30, 51 and 59; in the
    # information line one phrase fills the first two.
    for row in range(5, 13):
        if row in (6, 7, 8):
            continue
        text = snap.text(row)
        test.assertEqual(text[64:].strip(), "", "row %d is 63 characters\n%s" % (row, dump))
        starts = (2, 30, 51, 59) if row == 5 else (2, 14, 30, 51, 59)
        for column in starts:
            test.assertNotEqual(text[column - 1], " ", "row %d column %d\n%s" % (row, column, dump))
            if column > 2:
                test.assertEqual(text[column - 2], " ", "row %d column %d\n%s" % (row, column - 1, dump))
    # Every text is in its style: restyling it changes nothing.
    for row, style in ((2, model.elite_text2), (5, model.elite_text), (7, model.elite_text),
                       (9, model.elite_text), (10, model.elite_text),
                       (11, model.elite_text), (12, model.elite_text)):
        shown = snap.text(row)
        if row == 2:
            shown = banner
        ascii_only = "".join(ch for ch in shown if ord(ch) < 128).encode()
        test.assertEqual(style(ascii_only), ascii_only, "style of row %d\n%s" % (row, dump))
    for row in [1, 3, 4, 6, 8] + list(range(13, 26)):
        if row == 3 and len(snap.text(2).rstrip()) == 78:
            continue  # a long banner goes on in row 3
        test.assertEqual(snap.text(row).strip(), "", "row %d is empty\n%s" % (row, dump))
    test.assertEqual({c.bg for line in snap.cells for c in line}, {background}, dump)
    test.assertEqual(snap.cursor, (2, 14))
    test.assertFalse(snap.cursor_hidden)


class ClosingScreen(BoardCase):
    def test_after_a_pass(self):
        self.make_board()
        with self.pty(["/1", "/N"]) as session:
            result = session.wait()
        self.assertEqual(result.code, NORMAL)
        backgrounds = {c.bg for line in result.screen.cells for c in line}
        self.assertEqual(len(backgrounds), 1, result.screen.dump())
        background = backgrounds.pop()
        self.assertIn(background, (None, 0), "the start-up background")
        check_closing(self, result.screen, background)
        self.assert_terminal_handed_back(result)

    def test_when_no_pass_runs(self):
        before = self.make_board()
        with self.pty(["/N", "/?"]) as session:
            result = session.wait()
        self.assertEqual(result.code, NORMAL)
        background = result.screen.cell(1, 1).bg
        check_closing(self, result.screen, background)
        self.assertEqual(self.read_base(), before)


class ProgressLines(BoardCase):
    """The lines of a style pass as a terminal shows them while it runs."""

    def test_line_colours(self):
        before = self.make_board(LARGE)
        recs = model.records(before)
        word = glyphs(model.PROGRESS)
        styled = {}

        def expected(n):
            r = recs[n]
            values = [model.fun_text(model.field(r, f)) for f in "NLH"]
            return glyphs(model.progress_line(n, values)), values

        def complete_line(session):
            snap = session.snapshot()
            for row in range(1, 26):
                match = re.match(re.escape(word) + r" \[(\d+)\]", snap.text(row))
                if match and int(match.group(1)) < len(recs):
                    n = int(match.group(1))
                    line, values = expected(n)
                    if len(line) < 80 and snap.text(row).rstrip() == line:
                        styled.update(row=row, n=n, values=values, line=line)
                        return True
            return False

        with self.pty(["/1", "/N", "/L", "/H"]) as session:
            snap = session.wait_for(complete_line, what="a whole progress line", stutter=True)
            row, n = styled["row"], styled["n"]
            number = " [%d]" % n
            spans = [(word, 2), (number, 10)]
            spans += [(" [%s]" % glyphs(v), colour)
                      for v, colour in zip(styled["values"], (3, 12, 11))]
            column = 1
            for text, colour in spans:
                for i in range(len(text)):
                    cell = snap.cell(column + i, row)
                    self.assertEqual((cell.data, cell.fg, cell.blink),
                                     (text[i], colour, False),
                                     "column %d of %r\n%s" % (column + i, styled["line"], snap.dump()))
                column += len(text)
            result = session.wait(timeout=120)
        self.assertEqual(result.code, NORMAL)
        self.assertEqual(self.read_base(), simulate(before, [S(1)], "NLH")[0])

    def test_line_of_exactly_80_columns(self):
        # After the 80th column the cursor moves to the next row at once,
        # and the line end moves it one row further: an empty row follows.
        recs = [model.make_record(b"n" * 30, b"l" * (25 - len(str(n))))
                for n in range(LARGE)]
        self.write_base(b"".join(recs))
        word = glyphs(model.PROGRESS)

        def numbered(snap, row):
            match = re.match(re.escape(word) + r" \[(\d+)\] ", snap.text(row))
            return int(match.group(1)) if match else None

        def full_line_then_next(session):
            snap = session.snapshot()
            for row in range(1, 24):
                n = numbered(snap, row)
                if (n is not None and snap.text(row).endswith("l]")
                        and numbered(snap, row + 2) == n + 1):
                    return snap.text(row + 1).strip() == "" or snap.dump()
            return False

        with self.pty(["/1", "/N", "/L"]) as session:
            session.wait_for(full_line_then_next, what="two lines of 80 columns", stutter=True)
            outcome = full_line_then_next(session)
            self.assertIs(outcome, True, outcome)
            self.assertEqual(session.wait(timeout=120).code, NORMAL)

    def test_first_line_shown(self):
        # The worked example: /1 /N on a base whose first Name is
        # "Amazing User".
        self.make_board()
        code, out, _ = self.transcript(["/1", "/N"])
        self.assertEqual(code, NORMAL)
        self.assertEqual(style_lines(out)[0], "WRiTiNG ReCoRDNo [0] [AMAzInG USEr]")


    def test_prep_pass_progress(self):
        # The record number is written over row 2 from column 2, in the
        # start-up colour, and the screen is cleared when the pass ends.
        # This pass writes little a record and is over soonest: a base large
        # enough that it outlasts any slice of a loaded machine's.
        before = self.make_board(PREP_RECORDS)
        text = glyphs(model.PREP_PROGRESS)
        with self.pty(["/C", "/N"]) as session:
            snap = session.wait_for(
                lambda s: re.match(" " + re.escape(text) + r"\d+ *$", s.snapshot().text(2)),
                what="the progress of the lower-casing pass", stutter=True)
            for row in [1] + list(range(3, 26)):
                self.assertEqual(snap.text(row).strip(), "", snap.dump())
            colours = {(snap.cell(c, 2).fg, snap.cell(c, 2).blink) for c in range(2, 2 + len(text))}
            self.assertEqual(len(colours), 1)
            self.assertIn(colours.pop(), ((7, False), (None, False)), "the start-up colour")
            result = session.wait(timeout=120)
        self.assertEqual(result.code, NORMAL)
        self.assertIsNone(result.screen.find(text), result.screen.dump())
        self.assertEqual(self.read_base(), model.restyle(before, [model.lower_case_text], "N"))


class OpenFailures(BoardCase):
    """A USERS.BBS that cannot be opened: the two error lines, exit code
    200, no closing screen, the file as it was."""

    def assert_refused(self, code, out, before):
        self.assertEqual(code, CANNOT_OPEN, out)
        lines = out.split("\n")
        self.assertIn(ERROR_LINES[0], lines)
        index = lines.index(ERROR_LINES[0])
        self.assertEqual(lines[index + 1], ERROR_LINES[1])
        self.assertNotIn(glyphs(TITLE), out)
        self.assertNotIn(glyphs(model.PROGRESS), out)
        if before is None:
            self.assertEqual(os.listdir(self.dir), [])
        elif isinstance(before, bytes):
            self.assertEqual(self.read_base(), before)

    def test_missing_base_on_screen(self):
        with self.pty(["/1", "/N"]) as session:
            result = session.wait()
        snap = result.screen
        self.assertEqual(result.code, CANNOT_OPEN)
        for row, text in ((1, ERROR_LINES[0]), (2, ERROR_LINES[1])):
            self.assertEqual(snap.text(row).rstrip(), text, snap.dump())
            self.assertEqual({snap.cell(c, row).fg for c in range(1, len(text) + 1)}, {15})
        # Below them, once the terminal is handed back, the line that says why.
        self.assertEqual(snap.text(3).rstrip(),
                         "stylebatch: USERS.BBS: no such file (exit code 200)")
        for row in range(4, 26):
            self.assertEqual(snap.text(row).strip(), "", snap.dump())
        self.assertEqual(os.listdir(self.dir), [])
        self.assert_terminal_handed_back(result)

    def test_missing_base_any_command_line(self):
        for args in (["/1", "/N"], ["/C", "/N"], ["/N", "/C"], ["/x"], ["/N", "/?"]):
            with self.subTest(args=args):
                code, out, _ = self.transcript(args)
                self.assert_refused(code, out, None)

    def test_read_only_base(self):
        # Run as nobody: root may write a read-only file.
        program = os.path.join(self.dir, "stylebatch")
        shutil.copy(STYLEBATCH, program)
        os.chmod(program, 0o755)
        before = self.make_board()
        os.chmod(self.base, 0o444)
        for args in (["/1", "/N"], ["/C", "/N"]):
            with self.subTest(args=args):
                code, out, _ = harness.run_transcript(
                    harness.unprivileged([program] + args), self.dir, b"x")
                self.assert_refused(code, out.decode("utf-8", "replace"), before)
        self.assertEqual(stat.S_IMODE(os.stat(self.base).st_mode), 0o444)

    def test_base_locked_by_another_process(self):
        before = self.make_board()
        harness.hold_lock(self, self.base)
        code, out, _ = self.transcript(["/1", "/N"])
        self.assert_refused(code, out, before)

    def test_base_is_a_directory(self):
        os.mkdir(self.base)
        code, out, _ = self.transcript(["/1", "/N"])
        self.assert_refused(code, out, "directory")


class DamagedBases(BoardCase):
    def test_partial_last_record(self):
        whole = self.make_board(3)
        tail = bytes(range(1, 101))
        self.write_base(whole + tail)
        code, out, _ = self.transcript(["/1", "/N"])
        self.assertEqual(code, PARTIAL_RECORD, out)
        expected_base, expected_lines = simulate(whole, [S(1)], "N")
        self.assertEqual(self.read_base(), expected_base + tail)
        self.assertEqual(style_lines(out), expected_lines)
        last = out.rstrip("\n").split("\n")[-1]
        self.assertRegex(last, r"^Runtime error 100 at .+\.$")
        self.assertNotIn(glyphs(TITLE), out)

    def test_partial_last_record_on_terminal(self):
        self.write_base(self.make_board(3) + b"\x01" * 100)
        with self.pty(["/1", "/N"]) as session:
            result = session.wait()
        self.assertEqual(result.code, PARTIAL_RECORD)
        column, row = result.screen.find("Runtime error 100 at ")
        self.assertEqual(column, 1, result.screen.dump())
        self.assert_terminal_handed_back(result)

    def test_partial_record_alone(self):
        tail = b"\x01" * 1015
        self.write_base(tail)
        code, out, _ = self.transcript(["/C", "/N"])
        self.assertEqual(code, PARTIAL_RECORD, out)
        self.assertIn("Runtime error 100 at ", out)
        self.assertEqual(self.read_base(), tail)

    def test_name_length_over_its_width(self):
        # A damaged length byte of 40: read on into Location, stored back cut
        # to 35 characters; Location is not touched.
        record = bytearray(model.make_record(b"x" * 35, b"kept location", b"handle"))
        record[0] = 40
        self.write_base(bytes(record))
        code, out, _ = self.transcript(["/4", "/N"])
        self.assertEqual(code, NORMAL, out)
        after = self.read_base()
        self.assertEqual(after[0], 35)
        self.assertEqual(after[1:36], b"X" * 35)
        self.assertEqual(after[36:], bytes(record[36:]))
        self.assertEqual(style_lines(out), [glyphs(model.progress_line(0, [b"X" * 35]))])


class Interrupts(BoardCase):
    """Ctrl+C and the termination signals during a pass: "^C", exit code
    255, the keys typed ahead thrown away, every record wholly old or wholly
    new, the new ones first."""

    # Enough records that a slice of the pass never holds all of it.
    RECORDS = 100000

    def interrupt_pass(self, stop, args=("/1", "/N"), passes=(S(1),)):
        before = self.make_board(self.RECORDS)
        head = before[:64 * model.RECORD_SIZE]

        def under_way(_):
            # The program is stopped here, perhaps with its lease on the base,
            # which it gives back only once it runs again: the base is not
            # waited for.
            try:
                fd = os.open(self.base, os.O_RDONLY | os.O_NONBLOCK)
            except BlockingIOError:
                return False
            with os.fdopen(fd, "rb") as f:
                return f.read(len(head)) != head

        with self.pty(list(args)) as session:
            # A pass never waits for its terminal, and this one lasts a few
            # tens of milliseconds: it runs in slices until it has rewritten
            # its first records and is then held still while the keys and
            # the stop arrive, and they reach it together when it goes on.
            session.wait_for(under_way, what="the pass to be under way", stutter="hold")
            # Keys typed during the pass, which reads none, wait in the
            # terminal's queue; the break throws them away, so that they do
            # not reach the shell.
            typed = b"typed ahead"
            session.send(typed)
            session.wait_for(lambda s: s.pending_input() == len(typed),
                             what="the typed keys to reach the terminal")
            stop(session)
            # A Ctrl+C typed becomes SIGINT only once the terminal driver has
            # read it: the pass goes on once the signal waits for it.
            session.wait_for(lambda s: s.signals_pending() != 0, what="the stop to be sent")
            session.signal(signal.SIGCONT)
            result = session.wait(timeout=30)
            self.assertEqual(session.pending_input(), 0)
        self.assertEqual(result.code, BREAK)
        self.assertIsNotNone(result.screen.find("^C"), result.screen.dump())
        self.assert_terminal_handed_back(result)
        restyled, new = self.assert_stopped_pass(before, list(passes), "N")
        if passes[0] == P:
            return
        # The break is acted on at a write: "^C" stands either at the start
        # of the row after the line of the last record written back, or
        # within the line of the next record, which was not written back.
        screen = result.screen
        column, row = screen.find("^C")
        shown_before = screen.text(row)[:column - 1]

        def line(n):
            return glyphs(model.progress_line(n, [model.field(new[n], "N")]))

        following = max(restyled) + 1 if restyled else 0
        if shown_before:
            self.assertTrue(line(following).startswith(shown_before), screen.dump())
        elif restyled and row > 1:
            self.assertEqual(screen.text(row - 1).rstrip(), line(following - 1), screen.dump())

    def test_keys_typed_during_a_pass_stay_for_the_shell(self):
        # Only Ctrl+Break throws them away (the cases below); a normal end
        # leaves them in the terminal's queue.
        self.make_board(self.RECORDS)
        with self.pty(["/1", "/N"]) as session:
            session.wait_for(lambda s: s.snapshot().find("[") is not None,
                             what="the pass's progress", stutter="hold")
            typed = b"typed ahead"
            session.send(typed)
            session.wait_for(lambda s: s.pending_input() == len(typed),
                             what="the typed keys to reach the terminal")
            session.signal(signal.SIGCONT)
            result = session.wait(timeout=60)
            self.assertEqual(session.pending_input(), len(typed))
        self.assertEqual(result.code, NORMAL)

    def test_ctrl_c_on_the_terminal(self):
        self.interrupt_pass(lambda s: s.send(b"\x03"))

    def test_sigterm(self):
        self.interrupt_pass(lambda s: s.signal(signal.SIGTERM))

    def test_sighup(self):
        self.interrupt_pass(lambda s: s.signal(signal.SIGHUP))

    def test_ctrl_c_in_the_lower_casing_pass(self):
        self.interrupt_pass(lambda s: s.send(b"\x03"), ("/C", "/N"), (P,))


class ScreenWriteFailures(BoardCase):
    """Output that cannot be written ends the program with the failure's
    code (31, general failure, for a full device), not through the closing
    screen; the records written back before stay restyled."""

    def test_output_to_a_full_device(self):
        for count in (8, LARGE):
            with self.subTest(records=count):
                if os.path.exists(self.base):
                    os.remove(self.base)
                before = self.make_board(count)
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([STYLEBATCH, "/1", "/N"], cwd=self.dir,
                                          stdin=subprocess.DEVNULL, stdout=full,
                                          stderr=subprocess.DEVNULL, timeout=60)
                self.assertEqual(proc.returncode, 31)
                self.assert_stopped_pass(before, [S(1)], "N", finished_ok=True)


class EndOfInput(BoardCase):
    def test_usage_screen_at_end_of_input(self):
        for name, stdin in (("empty pipe", b""), ("/dev/null", None)):
            with self.subTest(stdin=name):
                code, out, err = self.transcript([], stdin=stdin, timeout=10)
                self.assertEqual(code, BREAK, out)
                # The end of input is no Ctrl+Break: no "^C", and the line on
                # standard error says what happened.
                self.assertTrue(out.endswith("you SeLeCT.\n"), out[-200:])
                self.assertNotIn("^C", out)
                self.assertEqual(err, b"stylebatch: standard input ended while a key was "
                                      b"awaited (exit code 255)\n")
                self.assertEqual(os.listdir(self.dir), [])

    def test_no_standard_input(self):
        # Without a file descriptor 0 the key read must not wait on some
        # other file the program opened: it ends as at the end of input (or
        # with a runtime error for the missing handle).
        code, out, _ = self.transcript([], stdin=harness.CLOSED, timeout=10)
        self.assertIn(code, (BREAK, 6), out[-300:])


class ControlBytesInData(BoardCase):
    """Control bytes in a field are shown as their glyphs, never sent."""

    # Sent as they are, the bytes would clear the screen and home the cursor.
    EVIL = b"\x1b[2J\x1b[HEvil\x9b2J\x7f"

    def evil_base(self, count):
        plain = model.records(self.make_board(count))
        os.remove(self.base)
        return self.write_base(b"".join(model.with_field(r, "N", self.EVIL) for r in plain))

    def test_transcript(self):
        self.evil_base(2)
        code, out, _ = self.transcript(["/4", "/N"])
        self.assertEqual(code, NORMAL)
        self.assertNotIn("\x1b", out)
        self.assertEqual(style_lines(out)[0],
                         glyphs(model.progress_line(0, [model.upcase_text(self.EVIL)])))

    def test_terminal(self):
        self.evil_base(LARGE)
        shown = glyphs(model.upcase_text(self.EVIL))
        self.assertEqual(shown, "←[2J←[HEVIL¢2J⌂")
        with self.pty(["/4", "/N"]) as session:
            snap = session.wait_for_text(shown + "]")
            rows = [r for r in range(1, 26) if shown in snap.text(r)]
            result = session.wait(timeout=120)
        self.assertEqual(result.code, NORMAL)
        self.assertGreater(len(rows), 1, "earlier lines still stand\n" + snap.dump())
        self.assertNotIn(model.upcase_text(self.EVIL), result.raw)
        self.assertNotIn(b"\x1b[HEVIL", result.raw)


if __name__ == "__main__":
    unittest.main()
