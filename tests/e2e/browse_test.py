"""End-to-end tests of stylebrowse: the real program on a pseudo-terminal (or
with its output to a pipe) against a board written into a scratch directory:
a CONFIG.RA whose first record names the directory of USERS.BBS.

The program is found through the environment variable STYLEBROWSE. Run one
group with
    STYLEBROWSE=... /usr/bin/python3 browse_test.py ClassName
"""

import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import model  # noqa: E402
import typist  # noqa: E402
from model import glyphs  # noqa: E402

STYLEBROWSE = harness.program("STYLEBROWSE")

CONFIG_RECORD = model.CONFIG_RECORD
NORMAL, NO_CONFIG, NO_BASE, BREAK = 251, 34, 33, 255
ENTER, ESC, CTRL_B, CTRL_C, UP = b"\r", b"\x1b", b"\x02", b"\x03", b"\x1b[A"

MENU_MARK = "[7] Normal"
PROMPT = glyphs(model.elite_text(
    b"             Press Enter to continue, or something else to quit"))
NOTICE = "End of the user Base"
SAMPLE = b'Sample User Name like "Amazing User"'
QUESTIONS = [b"Change the Name font ?", b"Change the Location font ?",
             b"Change the Handle font ?"]

CALLERS = [
    (b"Amazing User", b"Lantern Point", b"AmazeMe"),
    (b"Jos\x82 M\x81ller", b"Z\x81rich", b"DrM\x81ll"),
    (b"ZORRO", b"", b"the Fox"),
    (b"McDonald", b"Old MacFarm", b"McD"),
    (b"john o'neil-smith", b"St. John's", b"j0hnNy"),
]


def setUpModule():
    harness.require_programs("STYLEBROWSE")


def callers(count):
    """`count` records cycling through CALLERS, each Name numbered so that
    every record can be told apart on the screen."""
    out = []
    for n in range(count):
        name, location, handle = CALLERS[n % len(CALLERS)]
        out.append((name + b" #%d" % n, location, handle))
    return out




class BrowseCase(unittest.TestCase):
    """A scratch board per test: CONFIG.RA and USERS.BBS in `self.dir`,
    RA set to it."""

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-browse-")
        self.env = harness.board_environment(self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, relative, data):
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def board(self, records, relative="USERS.BBS"):
        """Writes a base of (name, location, handle) records; every other byte
        of a record is a pattern of its own."""
        data = b"".join(model.make_record(n, l, h, fill=0x40 + i % 32)
                        for i, (n, l, h) in enumerate(records))
        self.write(relative, data)
        return data

    def config(self, base_path, relative="CONFIG.RA", size=CONFIG_RECORD):
        return self.write(relative, model.config_bytes(base_path, size))

    def standard(self, records):
        self.config(self.dir.encode() + b"\\")
        return self.board(records)

    def read(self, relative="USERS.BBS"):
        with open(self.path(relative), "rb") as f:
            return f.read()

    def start(self, args, cwd=None, prefix=()):
        # The screen alone: the reason line has tests of its own (unix_test).
        argv = harness.stderr_to("/dev/null", list(prefix) + [STYLEBROWSE] + args)
        session = harness.PtySession(argv, cwd or self.dir, env=self.env)
        self.addCleanup(session.close)
        return session

    def transcript(self, args, keys):
        code, out, _ = harness.run_transcript([STYLEBROWSE] + args, self.dir, keys,
                                              timeout=60)
        return code, out.decode("utf-8", "replace")

    # Keys are sent one at a time, each once the program has answered the
    # previous one and waits for the next.
    def settle(self, session, mark):
        return session.settle(mark)

    def key(self, session, data):
        return session.key(data)

    def show(self, session, text):
        """Waits for the text, then for the rest of that screen."""
        session.wait_for_text(text)
        return self.settle(session, -1)

    def menu(self, session):
        return self.show(session, MENU_MARK)

    def assert_cells(self, snap, column, row, text, fg, bg=1, blink=False):
        self.assertEqual(snap.text(row, column, column + len(text) - 1), text,
                         "row %d column %d\n%s" % (row, column, snap.dump()))
        for i in range(len(text)):
            cell = snap.cell(column + i, row)
            self.assertEqual((cell.fg, cell.bg, cell.blink), (fg, bg, blink),
                             "colour of column %d row %d\n%s" % (column + i, row, snap.dump()))

    def assert_ended(self, session, code):
        result = session.wait()
        self.assertEqual(result.code, code, result.screen.dump())
        return result.screen


class Screens(BrowseCase):
    """The frame and its column titles, the usage and the closing screen."""

    def test_usage_then_closing_screen(self):
        s = self.start([])
        snap = self.show(s, glyphs(model.elite_text2(b"No options given!")))
        title = glyphs(model.elite_text2(b"Namesmith v 1.20\xe1"))
        self.assert_cells(snap, 14, 2, title, 15)
        self.assertEqual(snap.text(2, 2, 13), " " * 12)
        self.assert_cells(snap, 4, 5, glyphs(model.elite_text2(b"No options given!")), 12,
                          blink=True)
        # The long lines go on in column 11 of the window, under the text.
        rows = [(17, b"you select."),
                (19, b"choose from the menu after you select Y or N.")]
        for row, text in rows:
            self.assertEqual(snap.text(row, 4, 13), " " * 10)
            self.assert_cells(snap, 14, row, glyphs(model.elite_text(text)), 14)
        self.assert_cells(snap, 4, 16, glyphs(model.elite_text(b"/N /L /H  will")), 14)
        self.assertEqual(snap.text(18, 4, 7), glyphs(model.elite_text(b"/C  ")))
        # Nothing of the usage screen reaches the prompt area.
        self.assertEqual(snap.text(20, 2, 79).strip(), "")

        # An extended key counts as the one key; the closing screen does not wait.
        s.send(b"\x1bOP")
        snap = self.assert_ended(s, NORMAL)
        self.assert_cells(snap, 14, 2, title, 15)
        self.assertNotEqual(snap.text(5, 5, 67).strip(), "")
        self.assertEqual(snap.cell(5, 5).fg, 12)
        self.assertEqual(snap.cell(5, 9).fg, 3)
        self.assertEqual((snap.cell(1, 4).data, snap.cell(80, 21).data), ("┌", "┘"))
        for row in range(22, 26):
            self.assertEqual(snap.text(row), " " * 80)
            self.assertTrue(all(snap.cell(c, row).bg == 0 for c in range(1, 81)))
        self.assertEqual(snap.cursor, (1, 22))
        self.assertFalse(snap.cursor_hidden)

    def test_help_requests(self):
        self.standard(callers(1))
        for args, usage in ((["/?"], True), (["?"], True), (["-?"], True),
                            (["/N", "/?"], False), (["/?x"], False)):
            with self.subTest(args=args):
                s = self.start(args)
                usage_mark = glyphs(model.elite_text2(b"No options given!"))
                snap = s.wait_for(lambda t: t.snapshot().find(MENU_MARK) or
                                  t.snapshot().find(usage_mark))
                self.assertEqual(snap.find(MENU_MARK) is None, usage, snap.dump())
                s.close()

    def test_frame_and_titles(self):
        self.standard(callers(1))
        for args, titles in ((["/n", "/l", "/h"], True), (["/NX", "/C", "/LL"], False)):
            with self.subTest(args=args):
                s = self.start(args)
                snap = self.menu(s)
                if titles:
                    self.assert_cells(snap, 3, 2, "NaMe", 15)
                    self.assert_cells(snap, 28, 2, "LoCaTioN", 15)
                    self.assert_cells(snap, 54, 2, "HaNDLe", 15)
                else:
                    self.assertEqual(snap.text(2, 2, 79).strip(), "")
                # Top and left edges light blue, bottom and right black.
                for column, row, char, fg in ((1, 1, "┌", 9), (80, 1, "┐", 0), (1, 3, "└", 9),
                                              (80, 3, "┘", 0), (40, 1, "─", 9), (40, 3, "─", 0),
                                              (1, 4, "┌", 9), (1, 20, "│", 9), (80, 20, "│", 0),
                                              (1, 21, "└", 9), (80, 21, "┘", 0), (40, 21, "─", 0)):
                    cell = snap.cell(column, row)
                    self.assertEqual((cell.data, cell.fg, cell.bg), (char, fg, 1),
                                     "column %d row %d" % (column, row))
                for row in (22, 23, 24):
                    self.assertTrue(all(snap.cell(c, row).bg == 1 for c in range(1, 81)))
                s.close()


def tracer_of(pid):
    """The pid of the process that traces this one, or 0."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


class Lookup(BrowseCase):
    """RA, CONFIG.RA and the directory stored in it."""

    def listed_name(self, args=("/N",), cwd=None, prefix=()):
        """Starts the program, chooses Normal and returns the first Name the
        listing shows and the session. The bases hold a full page, so the
        listing stays on the screen at its prompt."""
        s = self.start(list(args), cwd, prefix)
        self.menu(s)
        snap = self.key(s, b"7")
        if s.status is not None:
            self.fail("ended with %s\n%s" % (s.proc.returncode, snap.dump()))
        return snap.text(5, 3, 40).rstrip(), s

    def assert_opens(self, name):
        shown, s = self.listed_name()
        self.assertEqual(shown, name)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def assert_report(self, s, file, searched, code):
        snap = self.assert_ended(s, code)
        expected = ["ERROR: could not open " + file, "Searched in :" + searched,
                    "Searched in :" + searched + "\\", "│",
                    "Exit with errorlevel %d" % code]
        # Written over the list frame, whose other cells stay.
        for i, line in enumerate(expected):
            self.assertEqual(snap.text(4 + i, 1, len(line) + 1),
                             line + ("─" if i == 0 else " "), snap.dump())
        return snap

    def test_candidates(self):
        d = self.dir
        sub = os.path.join(d, "sub")
        cases = [
            # name, RA, files {relative: ("config", BasePath) | ("base", Name)}, listed
            ("RA without final separator", d,
             {"CONFIG.RA": ("config", d + "\\bbs\\"), "bbs/USERS.BBS": ("base", b"In bbs")},
             "In bbs"),
            ("RA with final backslash", d + "\\",
             {"CONFIG.RA": ("config", d + "\\bbs"), "bbs/USERS.BBS": ("base", b"Second")},
             "Second"),
            # The first candidate is RA + "\CONFIG.RA", tried before RA + "CONFIG.RA".
            ("RA candidates in order", sub,
             {"sub/CONFIG.RA": ("config", d + "\\a\\"), "subCONFIG.RA": ("config", d + "\\b\\"),
              "a/USERS.BBS": ("base", b"From a"), "b/USERS.BBS": ("base", b"From b")},
             "From a"),
            ("second RA candidate", sub,
             {"subCONFIG.RA": ("config", d + "\\b\\"), "b/USERS.BBS": ("base", b"From b")},
             "From b"),
            # BasePath + "USERS.BBS" is tried before BasePath + "\USERS.BBS".
            ("BasePath candidates in order", d,
             {"CONFIG.RA": ("config", d + "\\x"), "xUSERS.BBS": ("base", b"Glued"),
              "x/USERS.BBS": ("base", b"Inside")},
             "Glued"),
            ("double separators and case", d + "\\\\",
             {"config.ra": ("config", d.upper().replace("/", "\\\\") + "\\\\BBS\\"),
              "Bbs/users.bbs": ("base", b"Any case")},
             "Any case"),
            ("short CONFIG.RA is passed over", sub,
             {"sub/CONFIG.RA": ("short", d + "\\a\\"), "subCONFIG.RA": ("config", d + "\\b\\"),
              "a/USERS.BBS": ("base", b"From a"), "b/USERS.BBS": ("base", b"From b")},
             "From b"),
        ]
        for name, ra, files, listed in cases:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                os.chmod(self.dir, 0o755)
                for relative, (kind, value) in files.items():
                    if kind == "base":
                        self.board([(value, b"", b"")] * 8, relative)
                    else:
                        self.config(value.encode(), relative,
                                    CONFIG_RECORD if kind == "config" else 1000)
                self.env["RA"] = ra
                self.assert_opens(listed)

    def test_ra_unset(self):
        # RA unset: "\CONFIG.RA" (none at the root here), then CONFIG.RA in
        # the current directory.
        del self.env["RA"]
        self.config(self.dir.encode() + b"\\")
        self.board([(b"Here", b"", b"")] * 8)
        self.assertFalse(os.path.exists("/CONFIG.RA"))
        self.assert_opens("Here")

    def test_empty_base_path(self):
        # A CONFIG.RA of full length that stores no directory: USERS.BBS in
        # the current directory, then "\\USERS.BBS" at the root, then the
        # report. The tries are read from the system calls, so that no file
        # is put at the root of the machine.
        self.assertFalse(os.path.exists("/USERS.BBS"))
        trace = os.path.join(self.dir, "opens.trace")
        cases = [("here", True), ("none here, then the root", False)]
        for name, here in cases:
            with self.subTest(name):
                self.config(b"")
                if here:
                    self.board([(b"Here", b"", b"")] * 8)
                elif os.path.exists(self.path("USERS.BBS")):
                    os.unlink(self.path("USERS.BBS"))
                s = self.start(["/N"])
                self.menu(s)
                tracer = subprocess.Popen(["strace", "-qq", "-e", "trace=openat", "-o", trace,
                                           "-p", str(s.pid)])
                self.addCleanup(tracer.kill)
                deadline = time.monotonic() + 10
                while tracer_of(s.pid) != tracer.pid:
                    self.assertLess(time.monotonic(), deadline, "strace did not attach")
                    time.sleep(0.01)
                if here:
                    self.assertEqual(self.key(s, b"7").text(5, 3, 40).rstrip(), "Here")
                    s.send(CTRL_C)
                    self.assert_ended(s, BREAK)
                else:
                    s.send(b"7")
                    self.assert_report(s, "USERS.BBS", "", NO_BASE)
                tracer.wait(10)
                with open(trace) as f:
                    tried = re.findall(r'openat\(AT_FDCWD, "([^"]*USERS\.BBS)"', f.read())
                self.assertEqual(tried, ["USERS.BBS"] if here else ["USERS.BBS", "/USERS.BBS"])

    def test_host_paths_of_300_characters(self):
        # Two boards: one at a directory of 300 characters, the other at its
        # first 255. The drive variable names the long one.
        short = os.path.join(self.dir, "a" * (254 - len(self.dir)))
        long = os.path.join(short, "b" * (299 - len(short)))
        self.assertEqual((len(short), len(long)), (255, 300))
        for directory, name in ((short, b"First 255"), (long, b"All 300")):
            self.config(b"Q:\\BBS\\", os.path.join(directory, "CONFIG.RA"))
            self.board([(name, b"", b"")] * 8, os.path.join(directory, "BBS", "USERS.BBS"))
        self.env["NAMESMITH_DRIVE_Q"] = long
        self.env["RA"] = "Q:"
        self.assert_opens("All 300")
        # RA of 300 characters: its candidates are DOS names, cut to 79
        # characters, which name neither board; the report shows RA whole.
        self.env["RA"] = long
        s = self.start(["/N"])
        self.menu(s)
        s.send(b"7")
        snap = self.assert_ended(s, NO_CONFIG)
        # Both "Searched in :" lines hold every letter of the last name.
        shown = "".join(snap.text(row) for row in range(1, 26)).replace(self.dir, "")
        self.assertEqual(shown.count("b"), 2 * (len(long) - len(short) - 1), snap.dump())

    def test_drive_letter(self):
        self.env["NAMESMITH_DRIVE_Q"] = self.dir
        self.env["RA"] = "q:\\RA"
        self.config(b"Q:\\BBS\\", "ra/config.ra")
        self.board([(b"On drive Q", b"", b"")] * 8, "bbs/USERS.BBS")
        self.assert_opens("On drive Q")
        # Without the variable the name is taken from the root directory.
        del self.env["NAMESMITH_DRIVE_Q"]
        self.env["RA"] = "Q:" + self.dir + "\\RA"
        self.config(b"q:" + self.dir.encode() + b"\\BBS", "ra/config.ra")
        self.assert_opens("On drive Q")

    def test_names_are_cut_to_79_characters(self):
        # RA of 70 characters: the first candidate is cut to "...\CONFIG.R".
        sub = "p" * (70 - len(self.dir) - 1)
        self.env["RA"] = self.dir + "/" + sub
        self.config(self.dir.encode() + b"\\", sub + "/CONFIG.R")
        self.board([(b"Cut name", b"", b"")] * 8)
        self.assert_opens("Cut name")

    def test_long_host_paths_are_not_cut(self):
        drive = os.path.join(self.dir, "d" * 60, "e" * 30)
        self.env["NAMESMITH_DRIVE_Q"] = drive
        self.env["RA"] = "Q:"
        self.config(b"Q:\\BBS\\", os.path.join(drive, "CONFIG.RA"))
        self.board([(b"Deep down", b"", b"")] * 8, os.path.join(drive, "BBS", "USERS.BBS"))
        self.assertGreater(len(os.path.join(drive, "BBS", "USERS.BBS")), 79)
        self.assert_opens("Deep down")

    def test_config_missing(self):
        cases = [("unset", None, ""),
                 ("without separator", "Q:\\NOPE", "Q:\\NOPE"),
                 ("short file only", self.dir, self.dir)]
        for name, ra, shown in cases:
            with self.subTest(name):
                if ra is None:
                    self.env.pop("RA", None)
                else:
                    self.env["RA"] = ra
                if name == "short file only":
                    self.config(self.dir.encode() + b"\\", size=CONFIG_RECORD - 1)
                self.board(callers(1))
                before = self.read()
                s = self.start(["/N"], cwd="/" if ra is None else self.dir)
                self.menu(s)
                s.send(b"1")
                snap = self.assert_report(s, "CONFIG.RA", shown, NO_CONFIG)
                # Over the list frame, which is otherwise left standing.
                self.assertEqual(snap.cell(80, 21).data, "┘")
                self.assertEqual(self.read(), before)

    def test_user_base_missing(self):
        self.config(b"C:\\NOWHERE")
        s = self.start(["/N"])
        self.menu(s)
        s.send(b"2")
        snap = self.assert_report(s, "USERS.BBS", "C:\\NOWHERE", NO_BASE)
        self.assertFalse(snap.cursor_hidden)

    def test_read_only_files_fail_to_open(self):
        self.standard(callers(1))
        for relative, file, code in (("USERS.BBS", "USERS.BBS", NO_BASE),
                                     ("CONFIG.RA", "CONFIG.RA", NO_CONFIG)):
            with self.subTest(file):
                for other in ("USERS.BBS", "CONFIG.RA"):
                    os.chmod(self.path(other), 0o666)
                os.chmod(self.path(relative), 0o444)
                # Root may write any file, but one marked read-only is
                # refused all the same.
                for prefix in (harness.unprivileged([]), ()):
                    s = self.start(["/N"], prefix=prefix)
                    self.menu(s)
                    s.send(b"7")
                    searched = self.dir + "\\" if file == "USERS.BBS" else self.dir
                    self.assert_report(s, file, searched, code)

    def test_every_cycle_holds_one_of_each(self):
        self.standard(callers(1))
        s = self.start(["/N"])
        for _ in range(30):
            self.menu(s)
            snap = self.key(s, b"7")
            while snap.find(MENU_MARK) is None:  # a prompt or the notice
                snap = self.key(s, ENTER)
        targets = [os.readlink("/proc/%d/fd/%s" % (s.pid, fd))
                   for fd in os.listdir("/proc/%d/fd" % s.pid)]
        self.assertEqual(sorted(t for t in targets if t.startswith(self.dir)),
                         [self.path("CONFIG.RA"), self.path("USERS.BBS")])
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)


class Menu(BrowseCase):
    def test_menu_lines_and_samples(self):
        self.standard(callers(1))
        s = self.start(["/N"])
        snap = self.menu(s)
        self.assert_cells(snap, 8, 5, glyphs(model.fun_text(b"Choose an example font...")), 14)
        labels = [b"[1] Fun Text       : ", b"[2] Elite Text     : ",
                  b"[3] Elite Text 2   : ", b"[4] Upcase         : ",
                  b"[5] LowerCase      : ", b"[6] Name Case      : "]
        for k, label in enumerate(labels, start=1):
            with self.subTest(style=k):
                self.assert_cells(snap, 8, 6 + k, glyphs(label + model.STYLES[k](SAMPLE)), 15)
        self.assert_cells(snap, 8, 13, "[7] Normal         : Read from the USERS.BBS", 15)
        self.assert_cells(snap, 8, 14, glyphs(model.elite_text(b"[ESC]              : Exit")), 15)
        self.assert_cells(snap, 18, 17, glyphs(model.elite_text(
            b"text in gray is the text to be changed")), 7)
        self.assertTrue(snap.cursor_hidden)


class Listing(BrowseCase):
    """The listing rows, the page prompt, the end-of-base notice."""

    def test_rows_and_columns(self):
        long_handle = b"A Handle of thirty characters!"
        self.standard([(b"Amazing User", b"Lantern Point", long_handle)] + callers(7))
        s = self.start(["/n", "/L", "/h"])
        self.menu(s)
        snap = self.key(s, b"2")
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        e = model.elite_text
        # The Handle does not fit before the window's right edge: its rest
        # goes on in column 1 of the next row, over what stands there.
        for column, row, text, fg in ((3, 5, b"Amazing User", 15), (28, 5, b"Lantern Point", 15),
                                      (54, 5, long_handle[:25], 15), (1, 6, long_handle[25:], 15),
                                      (6, 6, e(b"Amazing User")[3:], 7),
                                      (28, 6, e(b"Lantern Point"), 7),
                                      (54, 6, e(long_handle)[:25], 7),
                                      (1, 7, e(long_handle)[25:27], 7),
                                      (3, 7, b"Amazing User #0", 15)):
            self.assert_cells(snap, column, row, glyphs(text), fg)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_prompt_enter_and_other_key(self):
        records = callers(20)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        snap = self.key(s, b"1")
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        self.assert_cells(snap, 3, 19, glyphs(records[7][0]), 15)
        self.assert_cells(snap, 3, 20, glyphs(model.fun_text(records[7][0])), 7)
        # Enter: the next page in the same style.
        snap = self.key(s, ENTER)
        self.assert_cells(snap, 3, 5, glyphs(records[8][0]), 15)
        self.assert_cells(snap, 3, 6, glyphs(model.fun_text(records[8][0])), 7)
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        # Any other key: the menu, and the new style from the first record.
        snap = self.key(s, b"x")
        self.assertIsNotNone(snap.find(MENU_MARK))
        snap = self.key(s, b"4")
        self.assert_cells(snap, 3, 5, glyphs(records[0][0]), 15)
        self.assert_cells(snap, 3, 6, glyphs(model.upcase_text(records[0][0])), 7)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_last_page_filled_exactly(self):
        records = callers(8)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        self.key(s, b"7")
        # The first page's window ends at row 24: the notice's line end
        # scrolls it by one row.
        snap = self.key(s, ENTER)
        self.assert_cells(snap, 32, 23, NOTICE, 15, blink=True)
        self.assert_cells(snap, 1, 21, PROMPT, 14)
        # A second key: the listing starts again from the first record.
        snap = self.key(s, ENTER)
        self.assert_cells(snap, 3, 5, glyphs(records[0][0]), 15)
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        # Later pages run in a window to row 25: no scroll.
        snap = self.key(s, b"q")
        self.assert_cells(snap, 32, 24, NOTICE, 15, blink=True)
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        snap = self.key(s, b"z")
        self.assertIsNotNone(snap.find(MENU_MARK))
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_row_counter_goes_on_from_listing_to_listing(self):
        # Three records: the first two listings use rows 2 to 12 of the
        # window and return to the menu; the third starts on row 14 and
        # meets the prompt at its second record.
        records = callers(3)
        self.standard(records)
        s = self.start(["/N"])
        for _ in range(3):
            self.menu(s)
            snap = self.key(s, b"7")
        for n, row in ((0, 17), (1, 19)):
            self.assert_cells(snap, 3, row, glyphs(records[n][0]), 15)
            self.assert_cells(snap, 3, row + 1, glyphs(records[n][0]), 7)
        for row in range(5, 17):
            self.assertEqual(snap.text(row, 2, 79).strip(), "", snap.dump())
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_extended_key_at_prompt(self):
        # Its 0 is not Enter; its second code (72, "H") is the menu's key, a
        # key off the menu: the stored fields alone.
        records = callers(10)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        self.key(s, b"1")
        snap = self.key(s, UP)
        self.assertIsNone(snap.find(MENU_MARK))
        self.assert_cells(snap, 3, 5, glyphs(records[0][0]), 15)
        self.assertEqual(snap.text(6, 2, 79).strip(), "")
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_escape_at_menu_ends_program(self):
        for count in (3, 0):
            with self.subTest(records=count):
                before = self.standard(callers(count))
                s = self.start(["/N", "/C"])
                self.menu(s)
                s.send(ESC)
                snap = self.assert_ended(s, NORMAL)
                self.assertEqual(snap.text(5, 2, 79).find(glyphs(b"Amazing")), -1)
                self.assertEqual(snap.cursor, (1, 22))
                self.assertEqual(self.read(), before)

    def test_change_option_without_style(self):
        records = callers(8)
        for selection in (b"7", b"9"):
            with self.subTest(selection=selection):
                before = self.standard(records)
                s = self.start(["/C", "/N"])
                self.menu(s)
                snap = self.key(s, selection)
                self.assert_cells(snap, 1, 22, PROMPT, 14)
                self.assert_cells(snap, 3, 7, glyphs(records[1][0]), 15)
                s.send(CTRL_C)
                self.assert_ended(s, BREAK)
                self.assertEqual(self.read(), before)


class Change(BrowseCase):
    """The questions, the passes and the file they leave."""

    RECORDS = [(b"Quentin Zed", b"Lantern Point", b"AmazeMe"),
               (b"McDonald", b"Old MacFarm", b"McD"),
               (b"ZORRO", b"", b"the Fox")]

    def expected(self, before, style, fields):
        return model.restyle(before, [model.STYLES[style]], fields)

    def test_styles_and_lower_case_pass(self):
        lowering = {1: True, 2: True, 3: True, 4: False, 5: False, 6: True}
        reading = glyphs(model.fun_text(b" Reading RecordNo : "))
        for style, lower in lowering.items():
            with self.subTest(style=style):
                before = self.standard(self.RECORDS)
                code, out = self.transcript(["/N", "/L", "/H", "/C"],
                                            b"%dyny" % style)
                self.assertEqual(code, NORMAL)
                self.assertEqual(self.read(), self.expected(before, style, "NH"))
                t = model.STYLES[style]
                name_pass = glyphs(t(b" Changing RecordNo : "))
                # The lower-case pass counts the records before the style pass.
                counts = [reading + str(n) for n in range(3)] if lower else []
                counts += [name_pass + str(n) for n in range(3)]
                at = out.find(glyphs(t(QUESTIONS[0])))
                positions = [out.find(c, at) for c in counts]
                self.assertTrue(all(p > at for p in positions), out)
                self.assertEqual(positions, sorted(positions))
                if not lower:
                    self.assertNotIn(reading, out)

    def test_answers(self):
        cases = [(b"nnn", ""), (b"\r\ry", "H"), (b"Yy\r", "NL"), (b"yYy", "NLH"),
                 (UP + b"y", "H")]  # the two codes of a key answer two questions
        for keys, fields in cases:
            with self.subTest(keys=keys):
                before = self.standard(self.RECORDS)
                code, _ = self.transcript(["/C", "/N"], b"2" + keys)
                self.assertEqual(code, NORMAL)
                self.assertEqual(self.read(), self.expected(before, 2, fields))

    def test_name_before_change_is_shown_first(self):
        self.standard(self.RECORDS)
        question = glyphs(model.fun_text(QUESTIONS[0]))
        for args, shown in ((["/N", "/C"], True), (["/C", "/N"], False)):
            with self.subTest(args=args):
                code, out = self.transcript(args, b"1nnn")
                self.assertEqual(code, NORMAL)
                name = out.find("Quentin Zed")
                self.assertEqual(0 <= name < out.find(question), shown, out)

    def test_question_screen_and_escape(self):
        before = self.standard(self.RECORDS)
        s = self.start(["/N", "/C"])
        self.menu(s)
        snap = self.key(s, b"3")
        header = glyphs(model.elite_text2(b"Changing Fonts!"))
        self.assert_cells(snap, 34, 2, header, 12, blink=True)
        self.assert_cells(snap, 3, 6, glyphs(model.elite_text2(QUESTIONS[0])), 15)
        self.assertEqual(snap.text(5, 2, 78).strip(), "")  # the listing is cleared
        snap = self.key(s, ESC)
        self.assert_cells(snap, 3, 6, glyphs(model.elite_text2(QUESTIONS[1])), 15)
        snap = self.key(s, b"y")
        self.assert_cells(snap, 3, 6, glyphs(model.elite_text2(QUESTIONS[2])), 15)
        s.send(b"n")
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), self.expected(before, 3, "L"))


class FileFailures(BrowseCase):
    def test_partial_last_record(self):
        # The listing and the passes stop at the partial record with code
        # 100, leaving the whole records before it done: lower-cased only when
        # the lower-case pass is the one that meets it.
        cases = [(b"7", b"", None), (b"3", b"y", model.lower_case_text),
                 (b"4", b"y", model.upcase_text)]
        for choice, answer, transform in cases:
            with self.subTest(choice=choice):
                base = self.standard(callers(3)) + b"\x77" * 100
                self.write("USERS.BBS", base)
                s = self.start(["/C", "/N"])
                self.menu(s)
                self.key(s, choice)
                if answer:
                    s.send(answer)
                snap = self.assert_ended(s, 100)
                self.assertIsNotNone(snap.find("Runtime error 100 at "), snap.dump())
                passes = [transform] if transform else []
                self.assertEqual(self.read(), model.restyle(base, passes, "N"))


class Charsets(BrowseCase):
    """The screen in the terminal's character set: each code as the set's
    byte or a one-column stand-in, never a shifted column."""

    # A Name with an accented letter, a shade, a control byte and a cent
    # sign (0x9B, CSI as an 8-bit control) before "2J".
    NAME = b"Jos\x82 \xb1\x01x\x9b2J"
    LOCATION = b"Lantern Point"
    UTF8 = ("\u250c".encode(), "\u2500".encode(), "\u2592".encode(),
            "\u00e9".encode(), "\u263a".encode(), "\u00a2".encode())
    # what, environment, codec, then the bytes of: the frame's corner and
    # line, the shade, the accented letter, the control byte and the cent
    # sign. No byte 0x80-0x9F goes out but in CP437, and 0x9B in no set.
    CASES = [
        ("UTF-8", {"NAMESMITH_CHARSET": "UTF-8"}, "utf-8") + UTF8,
        ("C locale", {"LC_ALL": "C"}, "utf-8") + UTF8,
        ("ISO-8859-1", {"NAMESMITH_CHARSET": "ISO-8859-1"}, "latin-1",
         b"+", b"-", b"#", b"\xe9", b"?", b"\xa2"),
        ("KOI8-R", {"NAMESMITH_CHARSET": "KOI8-R"}, "koi8_r",
         b"+", b"-", b"#", b"?", b"?", b"?"),
        ("CP1252", {"NAMESMITH_CHARSET": "CP1252"}, "cp1252",
         b"+", b"-", b"#", b"\xe9", b"?", b"\xa2"),
        ("CP437", {"NAMESMITH_CHARSET": "CP437", "LC_ALL": "C.UTF-8"}, "cp437",
         b"\xda", b"\xc4", b"\xb1", b"\x82", b"?", b"?"),
    ]

    def environment(self, variables):
        env = {k: v for k, v in self.env.items()
               if k not in ("NAMESMITH_CHARSET", "LC_ALL", "LC_CTYPE", "LANG")}
        env.update(variables)
        return env

    def test_listing_in_each_set(self):
        self.standard([(self.NAME, self.LOCATION, b"Handle")] + callers(11))
        for what, variables, codec, corner, line, shade, letter, control, cent in self.CASES:
            with self.subTest(what):
                s = harness.PtySession([STYLEBROWSE, "/N", "/L", "/H"], self.dir,
                                       env=self.environment(variables), encoding=codec)
                self.addCleanup(s.close)
                self.menu(s)
                snap = self.key(s, b"2")
                self.assertIn(corner + line * 10, s.raw)
                self.assertIn(b"Jos" + letter + b" " + shade + control + b"x" + cent + b"2J",
                              s.raw)
                # The Location starts in its column on the row of the Name.
                column, row = snap.find(self.LOCATION.decode())
                self.assertEqual(column, 28, snap.dump())
                self.assertTrue(snap.text(row, 3).startswith("Jos"), snap.dump())
                s.send(CTRL_C)
                self.assert_ended(s, BREAK)

    def test_unknown_set_refused_before_anything(self):
        # No CONFIG.RA: any run that went on would report it.
        s = harness.PtySession([STYLEBROWSE, "/N"], self.dir,
                               env=self.environment({"NAMESMITH_CHARSET": "Klingon-8"}))
        self.addCleanup(s.close)
        result = s.wait()
        self.assertEqual(result.code, 1)
        self.assertNotIn(b"\x1b", result.raw)
        lines = result.raw.decode().strip("\r\n").split("\r\n")
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("Klingon-8", lines[0])
        self.assertIn("NAMESMITH_CHARSET", lines[0])

    def test_dumb_and_unset_term_get_the_transcript(self):
        self.standard(callers(3))
        for term in ("dumb", None):
            with self.subTest(term=term):
                s = harness.PtySession([STYLEBROWSE], self.dir, env=self.env, term=term)
                self.addCleanup(s.close)
                mark = glyphs(model.elite_text(b"Examples:")).encode()
                s.wait_for(lambda s: mark in s.raw, what="the usage screen")
                s.settle(-1)
                s.send(b"x")
                result = s.wait()
                self.assertEqual(result.code, NORMAL)
                self.assertNotIn(b"\x1b", result.raw)
                # Lines end with a carriage return too: the terminal's
                # output processing is off.
                self.assertNotIn(b"\n", result.raw.replace(b"\r\n", b""))
                self.assertIn(glyphs(model.elite_text(b"Support boards, open to every caller")),
                              result.raw.decode())


class Transcripts(BrowseCase):
    """A transcript holds the rows of each screen as the terminal showed
    them."""

    def screen_and_transcript(self, keys):
        self.standard(callers(12))
        s = self.start(["/N", "/L", "/H"])
        snap = self.menu(s)
        for key in keys:
            snap = self.key(s, key)
        rows = harness.screen_rows(snap)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)
        code, out = self.transcript(["/N", "/L", "/H"], b"".join(keys))
        self.assertEqual(code, BREAK)
        self.assertNotIn("\x1b", out)
        return rows, out.split("\n")

    def test_menu_and_listing_page(self):
        for what, keys in (("menu", []), ("listing page", [b"2"])):
            with self.subTest(what):
                rows, lines = self.screen_and_transcript(keys)
                missing = [row for row in rows if row and row not in lines]
                self.assertEqual(missing, [], "\n".join(lines))

    def test_listing_rows_come_once_in_screen_order(self):
        # The start, the menu and three pages of a listing, up to the end of
        # input at the last page's prompt: every row with text comes once,
        # the frame's top edge before the header row, the records in order.
        self.standard(callers(24))
        code, out = self.transcript(["/N", "/L", "/H"], b"1\r\r")
        self.assertEqual(code, BREAK)
        self.assertNotIn("^C", out)
        lines = [line for line in out.split("\n") if any(c.isalnum() for c in line)]
        repeated = [line for line, n in collections.Counter(lines).items() if n > 1]
        self.assertEqual(repeated, [], out)
        rows = out.split("\n")
        self.assertLess(rows.index("┌" + "─" * 78 + "┐"),
                        min(i for i, row in enumerate(rows) if "NaMe" in row), out)
        numbers = [int(n) for n in re.findall(r"^│ \S.*?#(\d+)", out, re.M)]
        self.assertEqual(numbers, sorted(numbers), out)
        self.assertEqual(sorted(set(numbers)), list(range(24)), out)

    def test_usage_screen(self):
        code, out = self.transcript([], b"x")
        s = self.start([])
        snap = self.show(s, glyphs(model.elite_text(b"Examples:")))
        s.send(b"x")
        closing = harness.screen_rows(self.assert_ended(s, NORMAL))
        closing = [row for row in closing if any(c.isalnum() for c in row)]
        self.assertEqual(code, NORMAL)
        lines = out.split("\n")
        # A text that wraps at the window's edge is one line: those rows,
        # without the frame's edges, stand within a line.
        for screen in (harness.screen_rows(snap), closing):
            missing = [row for row in screen
                       if row and row not in lines
                       and not any(row.strip("\u2502 ") in line for line in lines)]
            self.assertEqual(missing, [], out)
        # The closing screen's own rows end the transcript (below them, the
        # rows of the frame that the usage text was cleared from).
        self.assertEqual([line for line in lines if any(c.isalnum() for c in line)][-1],
                         closing[-1])


class Keys(BrowseCase):
    def test_ctrl_b_ends_the_main_loop(self):
        records = callers(3)
        before = self.standard(records)
        s = self.start(["/N"])
        for _ in range(2):
            self.menu(s)
            self.key(s, b"7")
        snap = self.key(s, b"7")  # rows 14 and 16: the prompt
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        self.key(s, CTRL_B)        # not Enter: the menu
        snap = self.key(s, b"5")  # the whole base on a fresh page, then the end
        self.assert_cells(snap, 3, 9, glyphs(records[2][0]), 15)
        self.assertIsNone(snap.find(MENU_MARK))
        self.assertIsNotNone(snap.find(NOTICE))
        s.send(b"k")
        snap = self.assert_ended(s, NORMAL)
        self.assertEqual(snap.cursor, (1, 22))
        self.assertEqual(self.read(), before)

    def test_ctrl_c(self):
        for where in ("menu", "question"):
            with self.subTest(where):
                before = self.standard(callers(3))
                s = self.start(["/N", "/C"])
                self.menu(s)
                if where == "question":
                    self.key(s, b"1")
                s.send(CTRL_C)
                snap = self.assert_ended(s, BREAK)
                self.assertIsNotNone(snap.find("^C"))
                self.assertEqual(self.read(), before)

    # Each of these arrives in one write, as a terminal sends it.
    ALT_Y, ALT_1, MOUSE_CLICK = b"\x1by", b"\x1b1", b"\x1b[M Y%"

    def question(self, snap, number):
        self.assert_cells(snap, 3, 6, glyphs(model.upcase_text(QUESTIONS[number])), 15)

    def test_alt_key_answers_two_questions_no(self):
        # Alt+Y is 0 and 21: no to the Name and no to the Location, never
        # ESC and then a yes.
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        self.question(self.key(s, b"4"), 0)
        self.question(self.key(s, self.ALT_Y), 2)
        s.send(b"n")
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), before)

    def test_alt_digit_is_zero_and_its_code(self):
        # Alt+1 is 0 and 120 ("x"). At the menu, never ESC: 0 lists the
        # stored fields up to the page prompt, which takes the x as "something
        # else", back to the menu.
        records = callers(10)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        snap = self.key(s, self.ALT_1)
        self.assertIsNotNone(snap.find(MENU_MARK), snap.dump())
        # At the page prompt the 0 is not Enter, back to the menu, where the
        # x is a key off the menu: the stored fields alone.
        self.key(s, b"1")
        snap = self.key(s, self.ALT_1)
        self.assert_cells(snap, 3, 5, glyphs(records[0][0]), 15)
        self.assertEqual(snap.text(6, 2, 79).strip(), "")
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_mouse_report_at_question_changes_nothing(self):
        # A click at column 57, row 5; its second byte is a Y.
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        self.key(s, b"4")
        snap = self.key(s, self.MOUSE_CLICK)
        self.question(snap, 0)
        self.assertEqual(s.pending_input(), 0)
        # The question still waits for its answer.
        self.question(self.key(s, b"n"), 1)
        s.type(b"nn")
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), before)

    # What nobody typed as a keystroke of its own, as a terminal, a paste
    # or a slow link delivers it: (bytes, seconds before them). None is a
    # yes; keys among them may say no.
    NOT_TYPED = [
        ("bracketed paste", [(b"\x1b[200~4 yes y\x1b[201~", 0)]),
        ("bracketed paste, end marker lost", [(b"\x1b[200~y", 0)]),
        ("bare paste in one write", [(b"yes, 4 years on the board\r", 0)]),
        ("bare paste a byte a millisecond",
         [(b"y", 0), (b"e", 0.001), (b"s", 0.001)]),
        ("keys a link let go at once", [(b"yy", 0)]),
        ("UTF-8 mouse report at column 96", [(b"\x1b[M \xc2\x80Y", 0)]),
        ("mouse report split 60 ms", [(b"\x1b[M", 0), (b" Y*", 0.06)]),
        ("DECRQM reply split 60 ms", [(b"\x1b[?2004;2", 0), (b"$y", 0.06)]),
        ("8-bit DECRQM reply", [(b"\x9b?2004;2$y", 0)]),
        # The tail of a reply or report 300 ms after the rest: past the
        # sequence timeout.
        ("8-bit CSI's last byte late", [(b"\x9b?2004;2$", 0), (b"y", 0.3)]),
        ("DECRQM reply's tail late", [(b"\x1b[?2004;2", 0), (b"$y", 0.3)]),
        ("X10 mouse report's last byte late", [(b"\x1b[M Y", 0), (b"y", 0.3)]),
        ("OSC reply's last byte late", [(b"\x1b]0;x", 0), (b"y", 0.3)]),
    ]

    # The pieces of a delivery meant to come closer together than any
    # typing, less than this apart: a machine busy enough to send them
    # later than that makes them a person's keys, and the delivery says so.
    BURST_S = 0.004

    def deliver(self, session, parts):
        """Sends the parts, each after its delay; the screen once the
        program waits again. Notes in self.late whether a part meant to
        follow within BURST_S went out later than that."""
        self.late = False
        sent = None
        for data, delay in parts:
            time.sleep(delay)
            now = time.monotonic()
            if sent is not None and delay < self.BURST_S and now - sent >= self.BURST_S:
                self.late = True
            session.send(data)
            sent = time.monotonic()
        time.sleep(0.3)  # past every wait of the decoder
        return session.settle(-1)

    def typed(self, session, key):
        """A keystroke of its own, a while after anything before it."""
        time.sleep(0.1)
        return self.key(session, key)

    def test_a_bunched_or_repeated_n_says_no_and_a_bunched_y_waits(self):
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        self.question(self.typed(s, b"4"), 0)
        # n and y let go at once by a link: no to the Name; the y is passed
        # over and the Location question waits for one typed.
        self.question(self.deliver(s, [(b"ny", 0)]), 1)
        snap = self.typed(s, b"y")
        self.question(snap, 2)
        s.send(b"nnnn")  # no to the Handle, the rest left for the shell
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), model.restyle(before, [model.upcase_text], "L"))
        self.assertEqual(s.pending_input(), 3)

    def test_a_yes_typed_100_ms_after_the_question(self):
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        self.question(self.typed(s, b"4"), 0)
        # Alt+2 (ESC NUL) is 0 and 121, a y: no to the Name, and its second
        # code is passed over: the Location question waits.
        self.question(self.typed(s, b"\x1b\x00"), 1)
        self.question(self.typed(s, b"n"), 2)
        time.sleep(0.1)
        s.send(b"y")
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), model.restyle(before, [model.upcase_text], "H"))

    def test_a_paste_typed_out_60_ms_a_key_answers_as_typing_does(self):
        # A terminal without bracketed paste, or a tool that types a paste
        # out key by key at a person's pace: no timing tells it from typing.
        # "yes" at the Name question is yes to the Name, no to the others.
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        self.question(self.typed(s, b"4"), 0)
        typist.type_out(s, typist.paced(b"yes", 0.06))
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), model.restyle(before, [model.upcase_text], "N"))

    def test_keys_typed_during_the_last_pass_stay_for_the_shell(self):
        self.standard(callers(20000))
        s = self.start(["/H", "/C"])
        self.menu(s)
        self.question(self.typed(s, b"4"), 0)
        self.question(self.typed(s, b"n"), 1)
        self.question(self.typed(s, b"n"), 2)
        time.sleep(0.1)
        s.send(b"y")
        # Held still in the middle of the pass while the keys arrive.
        s.wait_for(lambda t: t.snapshot().find("CHANGING RECORDNO") is not None,
                   what="the pass's progress", stutter="hold")
        typed = b"ls -l"
        s.send(typed)
        s.wait_for(lambda t: t.pending_input() == len(typed),
                   what="the typed keys to reach the terminal", stutter="hold")
        s.signal(signal.SIGCONT)
        self.assert_ended(s, NORMAL)
        self.assertEqual(s.pending_input(), len(typed))

    def test_pastes_at_the_page_prompt(self):
        # A bracketed paste is no key; the keys of a bare one are keys, one
        # page for each Enter in it.
        records = callers(40)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        snap = self.key(s, b"1")
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        snap = self.deliver(s, [(b"\x1b[200~\r\r\x1b[201~", 0)])
        self.assert_cells(snap, 1, 22, PROMPT, 14)
        self.assert_cells(snap, 3, 5, glyphs(records[0][0]), 15)
        snap = self.deliver(s, [(b"\r\r\r", 0)])
        self.assert_cells(snap, 3, 5, glyphs(records[24][0]), 15)
        # The note, code 13's glyph, typed is "?": something else, the menu.
        snap = self.typed(s, "\u266a".encode())
        self.assertIsNotNone(snap.find(MENU_MARK), snap.dump())
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)

    def test_return_with_line_feed_or_nul_turns_one_page(self):
        records = callers(30)
        self.standard(records)
        s = self.start(["/N"])
        self.menu(s)
        self.key(s, b"1")
        for enter, first in ((b"\r\n", 8), (b"\r\x00", 16)):
            with self.subTest(enter=enter):
                snap = self.key(s, enter)
                self.assert_cells(snap, 3, 5, glyphs(records[first][0]), 15)
                self.assert_cells(snap, 3, 6, glyphs(model.fun_text(records[first][0])), 7)
                self.assert_cells(snap, 1, 22, PROMPT, 14)
        # LF alone is Ctrl+Enter, a key other than Enter: the menu.
        snap = self.key(s, b"\n")
        self.assertIsNotNone(snap.find(MENU_MARK))
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)


class NotTyped(BrowseCase):
    """What nobody typed as a keystroke (Keys.NOT_TYPED) at each question:
    never a yes. A class of its own, each question a ctest, for time."""

    question = Keys.question
    deliver = Keys.deliver
    typed = Keys.typed
    BURST_S = Keys.BURST_S

    def test_nothing_untyped_says_yes_to_the_name(self):
        self.nothing_untyped_says_yes(0)

    def test_nothing_untyped_says_yes_to_the_location(self):
        self.nothing_untyped_says_yes(1)

    def test_nothing_untyped_says_yes_to_the_handle(self):
        self.nothing_untyped_says_yes(2)

    def nothing_untyped_says_yes(self, number):
        # At the question, then n typed to every question that is left: the
        # base as it was.
        before = self.standard(callers(3))
        for name, parts in Keys.NOT_TYPED:
            with self.subTest(at=number, what=name):
                # A delivery the machine sent too late to be a burst is a
                # person's keys: it is sent again, on the base as it was.
                for _ in range(5):
                    s = self.start(["/N", "/L", "/H", "/C"])
                    self.menu(s)
                    self.question(self.typed(s, b"4"), 0)
                    for n in range(number):
                        self.question(self.typed(s, b"n"), n + 1)
                    snap = self.deliver(s, parts)
                    while s.status is None:
                        if snap.find("CHANGE THE") is None:
                            break
                        snap = self.typed(s, b"n")
                    self.assert_ended(s, NORMAL)
                    if not self.late:
                        break
                    self.standard(callers(3))
                self.assertFalse(self.late, "the machine never sent it as a burst")
                self.assertEqual(self.read(), before)


class Typing(BrowseCase):
    """Keys as people type them (typist.py), one key per key: each profile
    at the page prompt and the questions, keys held down, keys typed ahead
    while the program is busy, keys bunched by a link."""

    def answers(self, schedule, cwd=None, prefix=(), records=3):
        """Runs /N /L /H /C with the schedule typed from the menu on; the
        base after it."""
        before = self.standard(callers(records))
        s = self.start(["/N", "/L", "/H", "/C"], prefix=prefix)
        self.menu(s)
        typist.type_out(s, schedule)
        result = s.wait(timeout=60)
        self.assertEqual(result.code, NORMAL, result.screen.dump())
        return before, self.read()

    def first_shown(self, snap):
        """The number of the record the page shows first."""
        found = re.search(r"#(\d+)", snap.text(5))
        return int(found.group(1)) if found else None

    def page(self, keys_schedule, records=200):
        """The first record shown once the schedule is typed from the menu
        on, the program having answered every key."""
        self.standard(callers(records))
        s = self.start(["/N"])
        self.menu(s)
        typist.type_out(s, keys_schedule)
        snap = s.settle(-1)
        s.send(CTRL_C)
        self.assert_ended(s, BREAK)
        return self.first_shown(snap)

    def test_paging_in_each_profile(self):
        for profile in typist.PROFILES:
            for seed in range(2):
                with self.subTest(profile=profile, seed=seed):
                    keys = typist.schedule([b"4"] + [ENTER] * 10, profile, seed)
                    self.assertEqual(self.page(keys), 80)

    def test_answers_in_each_profile(self):
        for profile in typist.PROFILES:
            for seed in range(2):
                with self.subTest(profile=profile, seed=seed):
                    keys = typist.schedule([b"4", b"y", b"n", b"y"], profile, seed)
                    before, after = self.answers(keys)
                    self.assertEqual(after, model.restyle(before, [model.upcase_text], "NH"))

    def test_holding_enter_turns_a_page_a_repeat(self):
        for rate in typist.REPEAT_RATES:
            with self.subTest(rate=rate):
                keys = [(b"4", 0)] + typist.held(ENTER, rate, 3.0, start=0.3)
                enters = len(keys) - 1
                self.assertEqual(self.page(keys, records=8 * enters + 8), 8 * enters)

    def test_holding_n_says_no_to_each_and_holding_y_yes(self):
        for rate in typist.REPEAT_RATES:
            for key, fields in ((b"n", ""), (b"y", "NLH")):
                with self.subTest(rate=rate, key=key):
                    keys = [(b"4", 0)] + typist.held(key, rate, 1.5, start=0.3)
                    before, after = self.answers(keys)
                    self.assertEqual(after, model.restyle(before, [model.upcase_text], fields))

    def test_keys_typed_ahead_on_a_loaded_machine(self):
        # The program shares its processor with four busy loops, and its
        # disk with two processes that write and flush: each pass's flush
        # waits behind theirs. y, n and y are typed 60 to 150 ms apart
        # while the passes run, on a base of 200 records.
        cpu = max(os.sched_getaffinity(0))
        load = [["taskset", "-c", str(cpu), sys.executable, "-c", "while True: pass"]] * 4
        load += [[sys.executable, "-c",
                  "import os,sys\n"
                  "f=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT)\n"
                  "while True:\n"
                  " os.pwrite(f,os.urandom(1<<22),0); os.fsync(f)\n",
                  self.path("LOAD%d" % i)] for i in range(2)]
        for argv in load:
            busy = subprocess.Popen(argv)
            self.addCleanup(busy.wait)
            self.addCleanup(busy.kill)
        for seed in range(3):
            with self.subTest(seed=seed):
                rng = random.Random(seed)
                keys, at = [], 0.0
                for key in (b"4", b"y", b"n", b"y"):
                    keys.append((key, at))
                    at += rng.uniform(0.06, 0.15)
                before, after = self.answers(keys, prefix=["taskset", "-c", str(cpu)],
                                             records=200)
                self.assertEqual(after, model.restyle(before, [model.upcase_text], "NH"))

    def test_keys_typed_while_a_pass_waits_for_a_lock(self):
        # y to the Name, whose pass waits a second for a lock another
        # process holds, then n and y typed 150 ms apart during that wait:
        # no to the Location, yes to the Handle.
        before = self.standard(callers(3))
        s = self.start(["/N", "/L", "/H", "/C"])
        self.menu(s)
        s.key(b"4")
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl,sys,time\n"
             "f=open(sys.argv[1],'r+b')\n"
             "fcntl.lockf(f, fcntl.LOCK_EX)\n"
             "print('locked', flush=True)\n"
             "time.sleep(1)\n", self.path("USERS.BBS")], stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.assertEqual(holder.stdout.readline(), b"locked\n")
        holder.stdout.close()
        typist.type_out(s, [(b"y", 0), (b"n", 0.15), (b"y", 0.3)])
        self.assert_ended(s, NORMAL)
        self.assertEqual(self.read(), model.restyle(before, [model.upcase_text], "NH"))

    def test_keys_bunched_by_a_stalling_link(self):
        # A link that stalls 300 ms every 500 ms and then lets go of what it
        # held at once: every Enter turns its page.
        for profile in ("steady", "fast"):
            with self.subTest(profile=profile):
                keys = typist.stalled(
                    typist.schedule([b"4"] + [ENTER] * 12, profile, start=0.1), 0.5, 0.3)
                self.assertEqual(self.page(keys), 96)

if __name__ == "__main__":
    unittest.main()
