"""The Windows build under wine beside the Linux build: each case runs both
programs the same way, each in a console of its own (a tmux pane of 80x25,
which wine's console draws on), and compares what they leave: the last
screen with its colours, the exit code, the reason line and the user base.

Needs the programs of both builds, named by the environment variables
STYLEBATCH, STYLEBROWSE, STYLEUNDO (Linux) and STYLEBATCH_EXE,
STYLEBROWSE_EXE, STYLEUNDO_EXE, READSCREEN_EXE, HOLDLOCK_EXE, HOLDOPEN_EXE
(Windows), wine with WINEPREFIX set up, and tmux. scripts/ci/windows.sh
runs it:
    STYLEBATCH=... STYLEBATCH_EXE=... python3 wine_test.py -v Batch

Where wine carries keys differently from Windows, the tests keep to what
it carries: wine's console on a terminal reports Home and End with neither
a virtual-key code nor a scan code, so they are not typed here.
"""

import fcntl
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import model  # noqa: E402

NORMAL, NO_BASE_BATCH, NO_BASE_BROWSE, BREAK = 251, 200, 33, 255
SOCKET = "namesmith-wine-%d" % os.getpid()
TIMEOUT = 60


def program(name):
    return os.path.abspath(os.environ.get(name) or "/nonexistent")


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET] + list(args), check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=30).stdout


def tearDownModule():
    tmux("kill-server", check=False)


DOS_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def cells_of_capture(text):
    """The rows of a pane's capture with its colours (capture-pane -e) as
    (character, attribute) cells, the attribute as on the PC: blink,
    background, bright, text colour."""
    rows = []
    attr = 0x07
    for line in text.split("\n")[:25]:
        row = []
        for part in re.split("(\x1b\\[[0-9;]*m)", line):
            if not part.startswith("\x1b["):
                row.extend((c, attr) for c in part)
                continue
            codes = [int(p) if p else 0 for p in part[2:-1].split(";")]
            for code in codes:
                if code == 0:
                    attr = 0x07
                elif code == 5:
                    attr |= 0x80
                elif 30 <= code <= 37:
                    attr = attr & 0xF0 | DOS_OF_ANSI[code - 30]
                elif 90 <= code <= 97:
                    attr = attr & 0xF0 | 8 | DOS_OF_ANSI[code - 90]
                elif code == 39:
                    attr = attr & 0xF0 | 0x07
                elif 40 <= code <= 47:
                    attr = attr & 0x8F | DOS_OF_ANSI[code - 40] << 4
                elif 100 <= code <= 107:
                    attr = attr | 0x80
                    attr = attr & 0x8F | DOS_OF_ANSI[code - 100] << 4
                elif code == 49:
                    attr &= 0x8F
        rows.append((row + [(" ", 0x07)] * 80)[:80])
    return (rows + [[(" ", 0x07)] * 80] * 25)[:25]


def visible(row):
    """What a row shows: a blank's text colour is not seen. The blink bit
    is the console's bright background and the terminal's blinking, the
    same bit either way."""
    return [(c, attr & 0xF0 if c == " " else attr) for c, attr in row]


class Run:
    """One program in a tmux pane of its own, in `cwd`; standard error goes
    to a file, and the exit code to another once the program has ended. A
    Windows program runs under readscreen, which writes the console's cells
    out at its end."""

    count = 0

    def __init__(self, argv, cwd, env=None, windows=False):
        Run.count += 1
        self.name = "run%d" % Run.count
        self.cwd = cwd
        self.err = os.path.join(cwd, ".err-%s" % self.name)
        self.code_file = os.path.join(cwd, ".code-%s" % self.name)
        self.dump = os.path.join(cwd, ".screen-%s" % self.name) if windows else None
        if windows:
            argv = ["wine", program("READSCREEN_EXE"), self.dump] + argv
        assignments = " ".join("%s=%s" % (k, shlex.quote(v))
                               for k, v in (env or {}).items())
        command = "cd %s && env %s %s 2>%s; echo $? >%s; exec sleep 600" % (
            shlex.quote(cwd), assignments, " ".join(map(shlex.quote, argv)),
            shlex.quote(self.err), shlex.quote(self.code_file))
        tmux("new-session", "-d", "-s", self.name, "-x", "80", "-y", "25",
             command)

    def screen(self):
        """The screen as rows of (character, attribute), and last the
        cursor's column and row (0-based)."""
        if self.dump is not None:
            rows = []
            with open(self.dump, encoding="utf-8") as f:
                lines = f.read().split("\n")
            for line in lines[:25]:
                text, attributes = line.split("\t")
                rows.append(visible(
                    [(c, int(attributes[2 * i:2 * i + 2], 16))
                     for i, c in enumerate(text)]))
            _, x, y = lines[-2].split()[:3]
            return rows + [(int(x), int(y))]
        text = tmux("capture-pane", "-t", self.name, "-e", "-N", "-p").decode()
        x, y = tmux("display-message", "-p", "-t", self.name,
                    "#{cursor_x} #{cursor_y}").split()
        return ([visible(row) for row in cells_of_capture(text)] +
                [(int(x), int(y))])

    def plain(self):
        return tmux("capture-pane", "-t", self.name, "-p").decode()

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.plain():
                return
            time.sleep(0.05)
        raise AssertionError("never shown: %r\n%s" % (text, self.plain()))

    def keys(self, *keys):
        tmux("send-keys", "-t", self.name, *keys)

    def wait(self, timeout=TIMEOUT):
        """The exit code, the last screen and the reason line."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.code_file):
            if time.monotonic() > deadline:
                raise AssertionError("did not end:\n" + self.plain())
            time.sleep(0.05)
        time.sleep(0.1)  # the file is made before it is written
        with open(self.code_file) as f:
            code = int(f.read())
        with open(self.err, "rb") as f:
            err = f.read().decode(errors="replace")
        screen = self.screen()
        tmux("kill-session", "-t", self.name, check=False)
        return code, screen, err


class WineCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="namesmith_wine_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.dirs = {}
        for side in ("linux", "windows"):
            self.dirs[side] = os.path.join(self.root, side)
            os.mkdir(self.dirs[side])

    def put(self, name, data):
        for directory in self.dirs.values():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)

    def base(self, side):
        path = os.path.join(self.dirs[side], "USERS.BBS")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def start(self, linux, windows, args, env=None):
        """Both programs with the same arguments, side by side."""
        return {
            "linux": Run([program(linux)] + args, self.dirs["linux"], env),
            "windows": Run([program(windows)] + args, self.dirs["windows"],
                           env, windows=True),
        }

    def start_browse(self, args):
        """stylebrowse on each side, finding its board through RA and
        CONFIG.RA."""
        for directory in self.dirs.values():
            with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
                f.write(model.board_config(directory))
        return self.start("STYLEBROWSE", "STYLEBROWSE_EXE", args,
                          env={"RA": "."})

    def assert_same_end(self, runs, code, timeout=TIMEOUT, windows_err=None):
        """Both programs end alike; `windows_err` is the Windows program's
        reason line where it words the end in Windows terms."""
        ends = {}
        for side, run in runs.items():
            code, screen, err = run.wait(timeout)
            # A reason line may name the board's directory, one a side.
            ends[side] = code, screen, err.replace(self.dirs[side], "DIR")
        linux, windows = ends["linux"], ends["windows"]
        self.assertEqual(linux[0], code, linux[1])
        self.assertEqual(windows[0], code, windows[1])
        for row, (shown, expected) in enumerate(zip(windows[1], linux[1])):
            self.assertEqual(shown, expected,
                             "row %d" % (row + 1) if row < 25 else "cursor")
        self.assertEqual(windows[2], linux[2] if windows_err is None
                         else windows_err)
        self.assertEqual(self.base("windows"), self.base("linux"))
        return linux


RECORDS = [(b"Quentin Zed", b"Lantern Point", b"AmazeMe"),
           (b"Jos\x82 M\x81ller", b"Z\x81rich", b"DrM\x81ll"),
           (b"McDonald", b"Old MacFarm", b"McD")]


def board(records=RECORDS):
    return b"".join(model.make_record(n, l, h, fill=0x40 + i)
                    for i, (n, l, h) in enumerate(records))


class Batch(WineCase):
    """stylebatch: its screens, its passes and its failures to open."""

    def test_runs_end_as_on_linux(self):
        for args in (["/3", "/N", "/L", "/H"], ["/6", "/h", "/1", "/n"]):
            with self.subTest(args=args):
                self.put("USERS.BBS", board())
                self.assert_same_end(
                    self.start("STYLEBATCH", "STYLEBATCH_EXE", args), NORMAL)
                self.assertNotEqual(self.base("windows"), board())

    def test_usage_screen_waits_for_a_key(self):
        runs = self.start("STYLEBATCH", "STYLEBATCH_EXE", [])
        for run in runs.values():
            run.wait_for("UsAgE")
            run.keys("x")
        self.assert_same_end(runs, NORMAL)

    def test_missing_base_is_exit_200_with_its_reason(self):
        _, _, err = self.assert_same_end(
            self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]),
            NO_BASE_BATCH)
        self.assertIn("USERS.BBS: no such file (exit code 200)", err)


    def test_a_reason_line_nobody_reads_does_not_hold_the_end(self):
        # Standard error a full pipe that nobody reads: the line is given up.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 65536)
        except BlockingIOError:
            pass
        # Held by the write, the program would run into the time limit.
        result = subprocess.run(
            ["wine", program("STYLEBATCH_EXE"), "/4", "/N"],
            cwd=self.dirs["windows"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=write_end, timeout=TIMEOUT)
        self.assertEqual(result.returncode, NO_BASE_BATCH)

    def test_a_base_marked_read_only_is_refused_for_root_too(self):
        # The system opens it for writing regardless: for root under wine.
        self.put("USERS.BBS", board())
        for directory in self.dirs.values():
            os.chmod(os.path.join(directory, "USERS.BBS"), 0o444)
        _, _, err = self.assert_same_end(
            self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]),
            NO_BASE_BATCH)
        self.assertIn("USERS.BBS: marked read-only (exit code 200)", err)
        self.assertEqual(self.base("windows"), board())


class Locks(WineCase):
    """A base that a Linux process keeps locked (as a board under a DOS
    emulator does): wine's locks are the host's, so both builds wait the
    same bounded time and give up the same way."""

    def hold(self):
        files = []
        for side in ("linux", "windows"):
            f = open(os.path.join(self.dirs[side], "USERS.BBS"), "r+b")
            fcntl.lockf(f, fcntl.LOCK_EX)
            files.append(f)
        return files

    def test_a_base_kept_locked_is_not_opened(self):
        self.put("USERS.BBS", board())
        # A lock held by this process is another process's to the programs.
        held = self.hold()
        try:
            _, _, err = self.assert_same_end(
                self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]),
                NO_BASE_BATCH)
        finally:
            for f in held:
                f.close()
        self.assertIn("USERS.BBS: locked by another process (exit code 200)",
                      err)
        self.assertEqual(self.base("windows"), board())

    def test_a_lock_let_go_within_the_wait_is_waited_out(self):
        self.put("USERS.BBS", board())
        held = self.hold()
        runs = self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"])
        time.sleep(1.0)
        for f in held:
            f.close()
        self.assert_same_end(runs, NORMAL)
        self.assertEqual(self.base("windows"),
                         model.restyle(board(), [model.upcase_text], "N"))


    def test_a_base_a_wine_program_keeps_locked_is_not_opened(self):
        # A Windows board's lock (LockFileEx, a host lock under wine) keeps
        # out both builds the same way.
        self.put("USERS.BBS", board())
        for side in ("linux", "windows"):
            holder = subprocess.Popen(
                ["wine", program("HOLDLOCK_EXE"), "USERS.BBS"],
                cwd=self.dirs[side], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE)

            def release(holder=holder):
                holder.stdin.close()
                holder.wait(TIMEOUT)
                holder.stdout.close()
            self.addCleanup(release)
            self.assertEqual(holder.stdout.readline().rstrip(), b"locked")
        _, _, err = self.assert_same_end(
            self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]),
            NO_BASE_BATCH)
        self.assertIn("USERS.BBS: locked by another process (exit code 200)",
                      err)
        self.assertEqual(self.base("windows"), board())


class Openers(WineCase):
    """A Windows program under wine that keeps the base open beside the
    programs, as a board's node or a backup does (holdopen). One that keeps
    it open for writing is waited for the bounded time and then refused, by
    both builds; one that only reads it, and a listing in stylebrowse, keep
    no pass from the base."""

    def hold_open(self, mode):
        """holdopen in each side's board; each is let go by the function
        returned, or at the test's end."""
        holders = []
        for side in ("linux", "windows"):
            holder = subprocess.Popen(
                ["wine", program("HOLDOPEN_EXE"), "USERS.BBS", mode],
                cwd=self.dirs[side], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE)
            holders.append(holder)
            self.assertEqual(holder.stdout.readline().rstrip(), b"open")

        def release():
            for holder in holders:
                if holder.stdin.closed:
                    continue
                holder.stdin.close()
                holder.wait(TIMEOUT)
                holder.stdout.close()
        self.addCleanup(release)
        return release

    def test_a_writer_kept_past_the_wait_is_refused(self):
        # stylebrowse looks for the base once a style is chosen.
        cases = [("STYLEBATCH", ["/4", "/N"], NO_BASE_BATCH),
                 ("STYLEBROWSE", ["/N"], NO_BASE_BROWSE)]
        for name, args, code in cases:
            with self.subTest(program=name):
                self.put("USERS.BBS", board())
                release = self.hold_open("w")
                if name == "STYLEBROWSE":
                    runs = self.start_browse(args)
                    for run in runs.values():
                        run.wait_for("[7] Normal")
                        run.keys("4")
                else:
                    runs = self.start(name, name + "_EXE", args)
                ends = {}
                for side, run in runs.items():
                    end, _, err = run.wait()
                    ends[side] = end, err.replace(self.dirs[side], "DIR")
                release()
                # Wine's server keeps the files of every wine program open,
                # and wine's Restart Manager lists no process with a file
                # open.
                linux = ends["linux"]
                self.assertEqual(linux[0], code)
                self.assertRegex(linux[1], r"USERS\.BBS: open in wineserver64, pid \d+")
                self.assertEqual(ends["windows"], (code, re.sub(
                    r"open in wineserver64, pid \d+", "open in another process",
                    linux[1])))
                self.assertEqual(self.base("windows"), board())

    def test_a_writer_gone_within_the_wait_is_waited_out(self):
        self.put("USERS.BBS", board())
        release = self.hold_open("w")
        runs = self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"])
        time.sleep(1.0)
        release()
        self.assert_same_end(runs, NORMAL)
        self.assertEqual(self.base("windows"),
                         model.restyle(board(), [model.upcase_text], "N"))

    def test_a_reader_stops_no_pass(self):
        self.put("USERS.BBS", board())
        self.hold_open("r")
        self.assert_same_end(
            self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]), NORMAL)
        self.assertEqual(self.base("windows"),
                         model.restyle(board(), [model.upcase_text], "N"))

    def test_a_writer_come_while_a_question_waits_ends_the_pass_with_5(self):
        self.put("USERS.BBS", board())
        runs = self.start_browse(["/N", "/C"])
        for run in runs.values():
            run.wait_for("[7] Normal")
            run.keys("4")
            run.wait_for("?")
        self.hold_open("w")
        for run in runs.values():
            run.keys("y")
        _, screen, _ = self.assert_same_end(
            runs, 5,
            windows_err="stylebrowse: DIR\\USERS.BBS: open in another process "
            "(exit code 5)\n")
        self.assertEqual(self.base("windows"), board())
        self.assertIn("Runtime error 005 at ReadNextRecord.",
                      "".join(c for row in screen[:25] for c, _ in row))

    def test_a_pass_beside_a_listing_of_stylebrowse(self):
        # The listing keeps the base open, for reading only.
        self.put("USERS.BBS", board())
        listings = self.start_browse(["/N"])
        for run in listings.values():
            run.wait_for("[7] Normal")
        self.assert_same_end(
            self.start("STYLEBATCH", "STYLEBATCH_EXE", ["/4", "/N"]), NORMAL)
        self.assertEqual(self.base("windows"),
                         model.restyle(board(), [model.upcase_text], "N"))
        for run in listings.values():
            run.keys("Escape")
        self.assert_same_end(listings, NORMAL)


class LockedWhileAQuestionWaits(WineCase):
    """stylebrowse /N /C: a Linux process locks record 3 while "Change the
    Name font ?" waits. The pass the answer starts waits for it the bounded
    time, then ends with 5 and nothing written, on both builds."""

    def test_held_on_ends_the_pass_with_5(self):
        self.put("USERS.BBS", board())
        runs = self.start_browse(["/N", "/C"])
        for run in runs.values():
            run.wait_for("[7] Normal")
            run.keys("4")
            run.wait_for("?")
        held = []
        for side in ("linux", "windows"):
            f = open(os.path.join(self.dirs[side], "USERS.BBS"), "r+b")
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, model.RECORD_SIZE,
                        2 * model.RECORD_SIZE)
            held.append(f)
        try:
            for run in runs.values():
                run.keys("y")
            # Windows cannot tell which process holds the lock.
            _, screen, _ = self.assert_same_end(
                runs, 5, windows_err="stylebrowse: DIR\\USERS.BBS: locked by "
                "another process (exit code 5)\n")
        finally:
            for f in held:
                f.close()
        self.assertEqual(self.base("windows"), board())
        self.assertIn("Runtime error 005 at ReadNextRecord.",
                      "".join(c for row in screen[:25] for c, _ in row))


class Transcripts(WineCase):
    """Output to a pipe and keys from one: both builds write the same
    transcript, the same reason line and the same base."""

    def run_piped(self, side, argv, keys):
        directory = self.dirs[side]
        with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(directory))
        result = subprocess.run(
            argv, cwd=directory, input=keys, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, timeout=TIMEOUT,
            env=dict(os.environ, RA="."))
        err = result.stderr.decode(errors="replace")
        return result.returncode, result.stdout, err.replace(directory, "DIR")

    def test_piped_runs_end_as_on_linux(self):
        cases = [
            ("STYLEBROWSE", ["/N", "/L", "/C"], b"4ynn", NORMAL),
            ("STYLEBROWSE", ["/H", "/C"], b"6\x03", BREAK),
            ("STYLEBROWSE", ["/N"], b"", BREAK),  # input ends at the menu
            ("STYLEBATCH", ["/2", "/N", "/H"], b"", NORMAL),
        ]
        for name, args, keys, code in cases:
            with self.subTest(program=name, args=args, keys=keys):
                self.put("USERS.BBS", board())
                linux = self.run_piped("linux", [program(name)] + args, keys)
                windows = self.run_piped(
                    "windows", ["wine", program(name + "_EXE")] + args, keys)
                self.assertEqual(linux[0], code, linux[2])
                self.assertEqual(windows, linux)
                self.assertEqual(self.base("windows"), self.base("linux"))


class Undo(WineCase):
    """The undo record of a pass, made in the folder NAMESMITH_UNDO names
    in the system's own terms, and styleundo putting the pass back: both
    builds end alike and leave the base as it was before the pass."""

    def run_piped(self, side, name, args, folder):
        directory = self.dirs[side]
        argv = [program(name)] + args
        if side == "windows":
            argv = ["wine", program(name + "_EXE")] + args
            folder = "Z:" + folder.replace("/", "\\")
        result = subprocess.run(argv, cwd=directory, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=TIMEOUT, env=dict(os.environ, NAMESMITH_UNDO=folder))
        err = result.stderr.decode(errors="replace")
        return result.returncode, result.stdout.decode(errors="replace"), err

    def test_a_pass_put_back(self):
        self.put("USERS.BBS", board())
        counts = {}
        for side, directory in self.dirs.items():
            folder = os.path.join(directory, "undo")
            os.mkdir(folder)
            code, _, err = self.run_piped(side, "STYLEBATCH", ["/6", "/N", "/L", "/H"], folder)
            self.assertEqual(code, NORMAL, err)
            self.assertNotEqual(self.base(side), board())
            records = os.listdir(folder)
            self.assertEqual(len(records), 1, side)
            record = os.path.join(folder, records[0])
            if side == "windows":
                # Named by a wildcard, which the program expands itself.
                record = "Z:" + os.path.join(folder, "*.undo").replace("/", "\\")
            code, out, err = self.run_piped(side, "STYLEUNDO", [record], folder)
            self.assertEqual((code, err), (NORMAL, ""), side)
            self.assertEqual(self.base(side), board())
            counts[side] = out.rstrip("\n").split("\n")[-1]
        self.assertEqual(counts["windows"], counts["linux"])
        self.assertTrue(counts["linux"].startswith("Restored 5 fields;"), counts["linux"])

    def test_a_missing_folder_ends_the_pass_before_it_writes(self):
        self.put("USERS.BBS", board())
        for side, directory in self.dirs.items():
            code, out, err = self.run_piped(side, "STYLEBATCH", ["/6", "/N"],
                                            os.path.join(directory, "missing"))
            self.assertEqual(code, 3, err)
            self.assertIn("Runtime error 003 at WriteUndoRecord.", out)
            self.assertTrue(err.endswith("missing: no such directory (exit code 3)\n"), err)
            self.assertEqual(self.base(side), board())


class Browse(WineCase):
    """stylebrowse: the base found through RA and CONFIG.RA, keys typed at
    its menu and its questions."""

    def type_at(self, runs, shown, *keys):
        for run in runs.values():
            run.wait_for(shown)
            run.keys(*keys)

    def test_change_with_keys_typed(self):
        # A digit at the menu, then the answers; Up is two codes and answers
        # two questions "no".
        cases = [
            (["5", "y", "n", "n"], "N"),
            (["2", "Up", "y"], "H"),
        ]
        for keys, fields in cases:
            with self.subTest(keys=keys):
                self.put("USERS.BBS", board())
                runs = self.start_browse(["/N", "/L", "/H", "/C"])
                self.type_at(runs, "[7] Normal", keys[0])
                for key in keys[1:]:
                    self.type_at(runs, "?", key)
                    time.sleep(0.3)
                self.assert_same_end(runs, NORMAL)
                style = model.STYLES[int(keys[0])]
                self.assertEqual(self.base("windows"),
                                 model.restyle(board(), [style], fields))

    def test_escape_and_ctrl_c_at_the_menu(self):
        # Ctrl+C reaches the Windows program as the console's control event.
        cases = [("Escape", NORMAL, None),
                 ("C-c", BREAK,
                  "stylebrowse: interrupted (Ctrl+C) (exit code 255)\n")]
        for key, code, windows_err in cases:
            with self.subTest(key=key):
                self.put("USERS.BBS", board())
                runs = self.start_browse(["/N"])
                self.type_at(runs, "[7] Normal", key)
                self.assert_same_end(runs, code, windows_err=windows_err)

    def test_an_ra_with_letters_beyond_ascii_is_found(self):
        # The board's directory "Bórd": RA names it in the system's own
        # spelling on each side, CONFIG.RA in code page 437 on Windows.
        ends = {}
        for side, directory in self.dirs.items():
            folder = os.path.join(directory, "B\u00f3rd")
            os.mkdir(folder)
            with open(os.path.join(folder, "USERS.BBS"), "wb") as f:
                f.write(board())
            if side == "linux":
                ra, stored = folder, folder.encode()
                argv = [program("STYLEBROWSE")]
            else:
                ra = "Z:" + folder.replace("/", "\\")
                stored = ra.encode("cp437")
                argv = ["wine", program("STYLEBROWSE_EXE")]
            with open(os.path.join(folder, "CONFIG.RA"), "wb") as f:
                f.write(model.config_bytes(stored + b"\\"))
            # Wine reads the environment in the locale's character set.
            result = subprocess.run(
                argv + ["/N"], cwd=directory, input=b"4\x1b",
                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                timeout=TIMEOUT, env=dict(os.environ, RA=ra, LC_ALL="C.UTF-8"))
            ends[side] = result.returncode, result.stdout, result.stderr
        self.assertEqual(ends["linux"][0], NORMAL, ends["linux"][2])
        self.assertEqual(ends["windows"], ends["linux"])


if __name__ == "__main__":
    unittest.main()
