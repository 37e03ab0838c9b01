"""The screens and keys of the Windows build under wine, beside the Linux
build, both driven by the end-to-end harness (tests/e2e/harness.py): each
case runs the two programs alike on pseudo-terminals of 80x25, the Linux one
as the end-to-end tests do and the Windows one under wine through
readscreen.exe (WineSession), types the same keys into both, each once the
program waits for it (or gives the Windows one the console's key events for
a key that wine cannot read off a terminal), and compares at each step the
Windows console's cells, read back from the console, with the Linux screen
as the terminal shows it: characters, colours, the cursor and whether it
shows. Then the exit codes and the user bases.

Needs STYLEBATCH, STYLEBROWSE, KEYCODES (Linux), STYLEBATCH_EXE,
STYLEBROWSE_EXE, KEYCODES_EXE and READSCREEN_EXE (Windows), wine with
WINEPREFIX made; scripts/ci/windows.sh runs it.

Where wine's console differs from Windows, the cases keep to what it
carries: typed on a terminal, Home and End reach the program as neither a
virtual-key code nor a scan code in some spellings (Keys below), which are
not typed here. Ctrl+Break cannot be typed on a terminal at all, and wine's
console refuses to make one (GenerateConsoleCtrlEvent fails with
ERROR_INVALID_HANDLE): Ctrl+C, which wine's console gives the program as the
control event (as Windows does), stands for both. Wine's
picture of its console on the terminal loses the background behind grey
text, so it is only waited on for texts: the colours are compared in the
console's cells, which are what a Windows console shows.
"""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402
from model import glyphs  # noqa: E402

NORMAL, BREAK = 251, 255
ENTER, ESC, CTRL_C, UP = b"\r", b"\x1b", b"\x03", b"\x1b[A"
MENU_MARK = "[7] Normal"
PROMPT = glyphs(model.elite_text(b"Press Enter to continue, or something else"))
NOTICE = "End of the user Base"
QUESTIONS = [b"Change the Name font ?", b"Change the Location font ?",
             b"Change the Handle font ?"]
TIMEOUT = 60


SERVER = {"started": False}


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "KEYCODES",
                             "STYLEBATCH_EXE", "STYLEBROWSE_EXE", "KEYCODES_EXE",
                             "READSCREEN_EXE")
    # One wine server for all the runs (unless one runs already): a server
    # that each run starts and ends costs each run about a second.
    SERVER["started"] = subprocess.run(
        [harness.WINE + "server", "-p"], stderr=subprocess.DEVNULL).returncode == 0


def tearDownModule():
    if SERVER["started"]:
        subprocess.run([harness.WINE + "server", "-k"], stderr=subprocess.DEVNULL)


def visible(rows):
    """What rows of (character, attribute) show: a blank's text colour is
    not seen. The blink bit is the console's bright background and the
    terminal's blinking, the same bit either way."""
    return [[(c, a & 0xF0 if c == " " else a) for c, a in row] for row in rows]


CALLERS = [(b"Quentin Zed", b"Lantern Point", b"AmazeMe"),
           (b"Jos\x82 M\x81ller", b"Z\x81rich", b"DrM\x81ll"),
           (b"McDonald", b"Old MacFarm", b"McD"),
           (b"john o'neil-smith", b"St. John's", b"j0hnNy")]


def board(count):
    """`count` records, each Name numbered to tell them apart on the
    screen."""
    return b"".join(
        model.make_record(n + b" #%d" % i, l, h, fill=0x40 + i % 32)
        for i, (n, l, h) in ((i, CALLERS[i % len(CALLERS)]) for i in range(count)))


class Pair:
    """One program of each build, the same arguments, each in a board
    directory of its own; their reason lines go to files."""

    def __init__(self, test, name, args, base=None):
        self.test = test
        self.sessions = {}
        self.errors = {}
        for side in ("linux", "windows"):
            directory = tempfile.mkdtemp(prefix="namesmith_screens_%s_" % side)
            test.addCleanup(shutil.rmtree, directory, True)
            if base is not None:
                with open(os.path.join(directory, "USERS.BBS"), "wb") as f:
                    f.write(base)
                with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
                    f.write(model.board_config(directory))
            env = dict(harness.board_environment(directory), RA=".")
            self.errors[side] = os.path.join(directory, ".err")
            if side == "linux":
                session = harness.PtySession(
                    harness.stderr_to(self.errors[side], [harness.program(name)] + args),
                    directory, env=env)
            else:
                session = harness.WineSession(
                    [harness.program(name + "_EXE")] + args, directory, env=env,
                    stderr=self.errors[side])
            test.addCleanup(session.close)
            self.sessions[side] = session

    def base(self, side):
        path = os.path.join(os.path.dirname(self.errors[side]), "USERS.BBS")
        with open(path, "rb") as f:
            return f.read()

    def show(self, text):
        """Waits for the text on both, then for the rest of that screen."""
        for session in self.sessions.values():
            session.wait_for_text(text, TIMEOUT)
            session.settle(-1, timeout=TIMEOUT)
        return self.same_screen("showing %r" % text)

    def key(self, data, what=None, compare=True, events=None):
        """Types a key into both, a keystroke of its own, and waits for each
        to answer it; then compares the screens. `events`: the Windows
        program gets these console key events (WineSession.key_events) in
        place of the bytes."""
        time.sleep(harness.TYPING_GAP)
        for side, session in self.sessions.items():
            if side == "windows" and events:
                session.key_events(*events)
            else:
                session.send(data)
        for session in self.sessions.values():
            session.settle(-1, timeout=TIMEOUT)
        return self.same_screen(what or "after %r" % data) if compare else None

    def same_screen(self, what, ended=None):
        """Both screens alike, cell by cell, with the cursor; returns the
        Linux one."""
        linux = ended[0] if ended else self.sessions["linux"].snapshot()
        windows = ended[1] if ended else self.sessions["windows"].console(TIMEOUT)
        shown, expected = visible(windows.rows), visible(harness.pc_cells(linux))
        for row in range(harness.ROWS):
            self.test.assertEqual(
                shown[row], expected[row],
                "%s: row %d differs\nWindows:\n%s\nLinux:\n%s" % (
                    what, row + 1, windows.dump(), linux.dump()))
        self.test.assertEqual((windows.cursor, windows.cursor_hidden),
                              (linux.cursor, linux.cursor_hidden),
                              "%s: the cursor" % what)
        return linux

    def end(self, code):
        """Both end with `code` and the same last screen; returns the
        reason lines."""
        results = {}
        for side, session in self.sessions.items():
            try:
                results[side] = session.wait(TIMEOUT)
            except harness.TimeoutError_:
                self.test.fail("%s did not end\n%s" % (side, session.snapshot().dump()))
        for side, result in results.items():
            self.test.assertEqual(result.code, code, "%s\n%s" % (
                side, result.screen.dump()))
        self.same_screen("the last screen",
                         (results["linux"].screen,
                          self.sessions["windows"].console()))
        errors = {}
        for side, path in self.errors.items():
            with open(path, "rb") as f:
                errors[side] = f.read().decode(errors="replace")
        return errors


class Usage(unittest.TestCase):
    """Either program without options: the usage screen, waiting for a
    key, then the closing screen."""

    def test_usage_then_closing_screen(self):
        for name in ("STYLEBATCH", "STYLEBROWSE"):
            with self.subTest(program=name):
                pair = Pair(self, name, [])
                pair.show("UsAgE")
                pair.key(b"x")
                errors = pair.end(NORMAL)
                self.assertEqual(errors["windows"], errors["linux"])


class Keys(unittest.TestCase):
    """The same keys typed on the terminal give the same codes on both
    builds (keycodes shows them), as doc/keys.md's tables give them. Wine's
    console reads some spellings of keys off the terminal as no key or as
    other keys, where Windows has the key itself: Home and End as
    `ESC[1~` and `ESC[4~` (tmux, the Linux console) and F1 as `ESC[11~`
    (none), Alt+Up as `ESC[1;3A` (none) or `ESC ESC[A` (Alt+[, [, A),
    Meta as Alt (none), the keypad's 5 as `ESC[E` and old xterm's
    `ESC O 5 P` (their bytes as keys), and Ctrl+Z (none). Those reach the
    Windows program as the console's key events instead, as Windows gives
    them."""

    KEYS = [
        ("a", b"a", "97"), ("e acute", "\u00e9".encode(), "130"),
        ("euro, not in code page 437", "\u20ac".encode(), "63"),
        ("Up", b"\x1b[A", "0,72"), ("Down", b"\x1b[B", "0,80"),
        ("Right", b"\x1b[C", "0,77"), ("Left", b"\x1b[D", "0,75"),
        ("Home", b"\x1b[H", "0,71"), ("End", b"\x1b[F", "0,79"),
        ("PgUp", b"\x1b[5~", "0,73"), ("PgDn", b"\x1b[6~", "0,81"),
        ("Ins", b"\x1b[2~", "0,82"), ("Del", b"\x1b[3~", "0,83"),
        ("F1", b"\x1bOP", "0,59"), ("F4", b"\x1bOS", "0,62"),
        ("F5", b"\x1b[15~", "0,63"), ("F10", b"\x1b[21~", "0,68"),
        ("F11", b"\x1b[23~", "0,133"), ("F12", b"\x1b[24~", "0,134"),
        ("Shift+F1", b"\x1b[1;2P", "0,84"), ("Ctrl+F5", b"\x1b[15;5~", "0,98"),
        ("Alt+F10", b"\x1b[21;3~", "0,113"), ("Shift+F12", b"\x1b[24;2~", "0,136"),
        ("Alt+Shift+F1", b"\x1b[1;4P", "0,104"),
        ("Ctrl+Up", b"\x1b[1;5A", "0,141"), ("Ctrl+Shift+Up", b"\x1b[1;6A", "0,141"),
        ("Ctrl+Left", b"\x1b[1;5D", "0,115"), ("Ctrl+Right", b"\x1b[1;5C", "0,116"),
        ("Ctrl+Home", b"\x1b[1;5H", "0,119"), ("Ctrl+PgDn", b"\x1b[6;5~", "0,118"),
        ("Ctrl+Del", b"\x1b[3;5~", "0,147"),
        ("Alt+X", b"\x1bx", "0,45"), ("Alt+Y", b"\x1by", "0,21"),
        ("Alt+1", b"\x1b1", "0,120"), ("Alt+=", b"\x1b=", "0,131"),
        ("Ctrl+Alt+A", b"\x1b\x01", "0,30"), ("Alt+Space", b"\x1b ", "32"),
        ("Alt+Esc", b"\x1b\x1b", "0,1"), ("Alt+Enter", b"\x1b\r", "0,28"),
        ("Shift+Tab", b"\x1b[Z", "0,15"), ("Tab", b"\t", "9"),
        ("Backspace as DEL", b"\x7f", "8"), ("Backspace as BS", b"\x08", "8"),
        ("Ctrl+A", b"\x01", "1"), ("Ctrl+Enter", b"\n", "10"),
        ("Ctrl+@", b"\x00", "0,3"), ("Esc", b"\x1b", "27"),
    ]

    def test_the_same_keys_give_the_same_codes(self):
        pair = Pair(self, "KEYCODES", [])
        pair.show("keys")
        # The screens are compared after each 20 keys, which their rows
        # still show.
        for first in range(0, len(self.KEYS), 20):
            for name, data, _ in self.KEYS[first:first + 20]:
                pair.key(data, compare=False)
            snap = pair.same_screen("after the keys from %s" % self.KEYS[first][0])
            rows = [snap.text(row).rstrip() for row in range(1, harness.ROWS + 1)]
            for number, (name, _, codes) in enumerate(self.KEYS[first:first + 20],
                                                      first + 1):
                self.assertIn("%d: %s" % (number, codes), rows, name)
        pair.key(ENTER, "the end")
        pair.end(NORMAL)

    # Console key events ("VK:SCAN:CHAR:STATE") that Windows gives for keys
    # whose spellings wine's console cannot read off a terminal, beside
    # those spellings typed on Linux.
    GREY, ALT, CTRL, SHIFT = 0x100, 0x2, 0x8, 0x10
    EVENTS = [
        ("Home", b"\x1b[1~", ["0x24:0x47:0:%#x" % GREY], "0,71"),
        ("End", b"\x1b[4~", ["0x23:0x4f:0:%#x" % GREY], "0,79"),
        ("F1", b"\x1b[11~", ["0x70:0x3b:0:0"], "0,59"),
        ("Alt+Up", b"\x1b[1;3A", ["0x26:0x48:0:%#x" % (GREY | ALT)], "0,152"),
        ("Ctrl+Home", b"\x1b[1;5H", ["0x24:0x47:0:%#x" % (GREY | CTRL)], "0,119"),
        ("Shift+F3", b"\x1b[1;2R", ["0x72:0x3d:0:%#x" % SHIFT], "0,86"),
        ("Alt+F4", b"\x1b[1;3S", ["0x73:0x3e:0:%#x" % ALT], "0,107"),
        ("keypad 5", b"\x1b[E", ["0x0c:0x4c:0:0"], "0,76"),
        # Alt held, 1 3 0 on the keypad, Alt let go: the character of
        # code 130, as typed in UTF-8 on Linux.
        ("Alt+130 on the keypad", "\u00e9".encode(),
         ["0x61:0x4f:0:%#x" % ALT, "0x63:0x51:0:%#x" % ALT,
          "0x60:0x52:0:%#x" % ALT, "up:0x12:0x38:0xe9:0"], "130"),
    ]

    def test_console_key_events_give_the_codes_of_the_same_keys(self):
        pair = Pair(self, "KEYCODES", [])
        pair.show("keys")
        for number, (name, data, events, codes) in enumerate(self.EVENTS, 1):
            with self.subTest(key=name):
                snap = pair.key(data, name, events=events)
                rows = [snap.text(row).rstrip() for row in range(1, harness.ROWS + 1)]
                self.assertIn("%d: %s" % (number, codes), rows)
        pair.key(ENTER, "the end")
        pair.end(NORMAL)

    def test_ctrl_z_is_a_key_on_windows(self):
        # On Linux it suspends the program (job control); wine's console
        # reads it off a terminal as no key.
        session = harness.WineSession([harness.program("KEYCODES_EXE")],
                                      tempfile.gettempdir())
        self.addCleanup(session.close)
        session.wait_for_text("keys", TIMEOUT)
        session.settle(-1, timeout=TIMEOUT)
        session.key_events("0x5a:0x2c:0x1a:%#x" % self.CTRL)
        session.settle(-1, timeout=TIMEOUT)
        self.assertEqual(session.console().text(2).rstrip(), "1: 26")


class Browse(unittest.TestCase):
    """stylebrowse: the menu, the pages of the listing and their prompt,
    the questions of /C, Ctrl+C, typed as keys on the terminal."""

    def test_menu_listing_pages_and_back(self):
        # Eight records a page: the second page's prompt meets the end of
        # the base, whose notice blinks; the key after it lists again from
        # the first record.
        pair = Pair(self, "STYLEBROWSE", ["/N", "/L", "/H"], board(16))
        pair.show(MENU_MARK)
        for key, shows in ((b"1", PROMPT), (ENTER, PROMPT), (ENTER, NOTICE),
                           (b"x", PROMPT), (b"q", MENU_MARK), (b"7", PROMPT),
                           (ESC, MENU_MARK)):
            snap = pair.key(key)
            self.assertIsNotNone(snap.find(shows), snap.dump())
        pair.key(ESC, "the end")
        errors = pair.end(NORMAL)
        self.assertEqual(errors["windows"], errors["linux"])
        self.assertEqual(pair.base("windows"), board(16))

    def test_keys_without_a_character(self):
        # At the page prompt the 0 of a key without a character is no Enter:
        # the menu, which takes its second code as a key off the menu, and
        # the stored fields alone up to the next prompt. With Shift, Ctrl or
        # Alt the second code is another (Shift+F1 0,84, Ctrl+Up 0,141,
        # Alt+X 0,45); none of them chooses a style.
        keys = [("F1", b"\x1bOP"), ("Shift+F1", b"\x1b[1;2P"),
                ("Ctrl+Up", b"\x1b[1;5A"), ("Ctrl+PgDn", b"\x1b[6;5~"),
                ("Alt+X", b"\x1bx"), ("Del", b"\x1b[3~"), ("F12", b"\x1b[24~")]
        pair = Pair(self, "STYLEBROWSE", ["/N"], board(10))
        pair.show(MENU_MARK)
        snap = pair.key(b"2", "the first page")
        self.assertIsNotNone(snap.find(glyphs(model.elite_text(b"Quentin Zed #0"))))
        for name, data in keys:
            with self.subTest(key=name):
                snap = pair.key(data, name)
                self.assertIsNotNone(snap.find(PROMPT), snap.dump())
                self.assertIsNone(snap.find(glyphs(model.elite_text(b"Quentin Zed #0"))))
        pair.key(CTRL_C, "Ctrl+C")
        pair.end(BREAK)

    def test_questions_answered_with_typed_keys(self):
        # y: the Name restyled; Up is two codes, no to the Location and no
        # to the Handle.
        base = board(3)
        pair = Pair(self, "STYLEBROWSE", ["/N", "/L", "/H", "/C"], base)
        pair.show(MENU_MARK)
        pair.key(b"4", "the first question")
        pair.key(b"y", "the second question")
        pair.key(UP, "the end")
        errors = pair.end(NORMAL)
        self.assertEqual(errors["windows"], errors["linux"])
        for side in ("linux", "windows"):
            self.assertEqual(pair.base(side),
                             model.restyle(base, [model.upcase_text], "N"), side)

    def test_keys_that_come_together_are_keys_but_no_yes(self):
        # A paste, as a terminal without bracketed paste sends it, and as a
        # Windows console gives it: many key events at once. Each key is a
        # key, but none a keystroke of its own: the y's are passed over,
        # the Enter is no, and the next question waits.
        base = board(3)
        pair = Pair(self, "STYLEBROWSE", ["/N", "/C"], base)
        pair.show(MENU_MARK)
        pair.key(b"4", "the question")
        y = "0x59:0x15:0x79:0"
        for number, events in ((0, None), (1, [y, y, y, "0x0d:0x1c:0x0d:0", y])):
            for side, session in pair.sessions.items():
                if side == "windows" and events:
                    session.key_events(*events)
                else:
                    session.send(b"yyy\ry")
                time.sleep(0.3)  # past every wait of the decoder
                session.settle(-1, timeout=TIMEOUT)
            snap = pair.same_screen("after the paste at question %d" % (number + 1))
            self.assertIsNotNone(
                snap.find(glyphs(model.upcase_text(QUESTIONS[number + 1]))))
        pair.key(b"n", "the end")
        pair.end(NORMAL)
        for side in ("linux", "windows"):
            self.assertEqual(pair.base(side), base, side)

    def test_keys_typed_while_a_pass_waits_are_each_taken(self):
        # y to the Name, whose pass waits a second for a lock this process
        # holds (host locks are wine's), then n and y typed 150 ms apart
        # during that wait: no to the Location, yes to the Handle.
        base = board(3)
        pair = Pair(self, "STYLEBROWSE", ["/N", "/L", "/H", "/C"], base)
        pair.show(MENU_MARK)
        pair.key(b"4", "the first question")
        held = []
        for side in pair.sessions:
            f = open(os.path.join(os.path.dirname(pair.errors[side]), "USERS.BBS"), "r+b")
            fcntl.lockf(f, fcntl.LOCK_EX)
            held.append(f)
        begun = time.monotonic()
        for key, at in ((b"y", 0), (b"n", 0.15), (b"y", 0.3), (None, 1.0)):
            time.sleep(max(0, begun + at - time.monotonic()))
            for session in pair.sessions.values():
                if key:
                    session.send(key)
        for f in held:
            f.close()
        pair.end(NORMAL)
        for side in ("linux", "windows"):
            self.assertEqual(pair.base(side),
                             model.restyle(base, [model.upcase_text], "NH"), side)

    def test_ctrl_c_at_the_menu_and_at_a_question(self):
        for keys in ([], [b"5"]):
            with self.subTest(keys=keys):
                base = board(3)
                pair = Pair(self, "STYLEBROWSE", ["/N", "/C"], base)
                pair.show(MENU_MARK)
                for key in keys:
                    pair.key(key)
                for session in pair.sessions.values():
                    session.send(CTRL_C)
                errors = pair.end(BREAK)
                # The console's control event is Ctrl+C's alone; on Linux
                # the terminal sends SIGINT, which another process can too.
                self.assertEqual(errors["linux"], "stylebrowse: interrupted "
                                 "(Ctrl+C or SIGINT) (exit code 255)\n")
                self.assertEqual(errors["windows"], "stylebrowse: interrupted "
                                 "(Ctrl+C) (exit code 255)\n")
                self.assertEqual(pair.base("windows"), base)


if __name__ == "__main__":
    unittest.main()
