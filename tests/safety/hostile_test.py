"""Hostile and damaged files: both programs meet a USERS.BBS that is no
regular file, has an odd size, is very large or is changed by another
process during a pass, a CONFIG.RA that is missing, short, a directory or
holds a hostile BasePath, and fields with every byte value.

Every run is bounded by a timeout and must end with a documented exit code,
without a signal or a sanitizer report, without creating, removing or
changing any file but the bytes the pass writes (compared with the model of
tests/e2e/model.py), and without a raw control byte of the data reaching the
terminal or the transcript.

The programs are found through STYLEBATCH, STYLEBROWSE and MAKEBOARD. Run
one group with
    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 hostile_test.py ClassName
"""

import array
import fcntl
import hashlib
import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402
from model import glyphs  # noqa: E402

# Absolute: the programs run in the board directory.
STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")

RECORD = model.RECORD_SIZE
CONFIG_RECORD = model.CONFIG_RECORD
# Exit codes
NORMAL, CANNOT_OPEN, NO_CONFIG, NO_BASE = 251, 200, 34, 33
PARTIAL_READ, SHORT_WRITE = 100, 101
REPLACED = 32  # the base replaced or removed by another process during a pass
ESC = b"\x1b"
RUN_TIMEOUT = 60

BATCH_ARGS = ["/1", "/N", "/L", "/H"]
BROWSE_ARGS = ["/N", "/L", "/H", "/C"]
# Style 1 at the menu, then yes to the three questions: a lower-casing pass
# and a Fun Text pass for each field.
BROWSE_KEYS = b"1yyy"
BATCH_PASSES = [model.fun_text]
BROWSE_PASSES = [model.lower_case_text, model.fun_text]

BATCH_REFUSAL = [glyphs(model.elite_text(b"ERROR: could not open USERS.BBS")),
                 glyphs(model.elite_text(b"This program should be in same dir as the USERS.BBS"))]

_boards = {}
_board_dir = None


def setUpModule():
    global _board_dir
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")
    _board_dir = tempfile.mkdtemp(prefix="namesmith-boards-", dir="/tmp")


def tearDownModule():
    shutil.rmtree(_board_dir, True)


def board(records):
    """The bytes of a makeboard base of `records` records (made once)."""
    if records not in _boards:
        where = os.path.join(_board_dir, str(records))
        os.mkdir(where)
        subprocess.run([MAKEBOARD, where, "--records", str(records)], check=True,
                       timeout=RUN_TIMEOUT)
        with open(os.path.join(where, "USERS.BBS"), "rb") as f:
            _boards[records] = f.read()
        shutil.rmtree(where)
    return _boards[records]




# The renderer's own sequences: CSI with digits, ';' and '?' only.
OWN_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def stray_controls(text):
    """The C0 and C1 control characters in a text, but for the newline."""
    return [c for c in text if (ord(c) < 32 and c != "\n") or 0x7F <= ord(c) <= 0x9F]


class HostileCase(unittest.TestCase):
    """A scratch board directory per test; runs of both programs that are
    checked for a hang, a signal and a sanitizer report."""

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-hostile-")
        self.base = os.path.join(self.dir, "USERS.BBS")
        self.env = harness.board_environment(self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)
        return data

    def read(self, path=None):
        with open(path or self.base, "rb") as f:
            return f.read()

    def config(self, base_path, size=CONFIG_RECORD):
        """CONFIG.RA in the board directory, RA naming that directory."""
        self.write(self.path("CONFIG.RA"), model.config_bytes(base_path, size))

    def standard_config(self):
        self.config(self.dir.encode() + b"\\")

    def tree(self, skip_content=()):
        """Every entry under the board directory: kind and content (a digest
        of a file, the target of a link). Paths in skip_content keep their
        kind only."""
        entries = {}
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                full = os.path.join(root, name)
                info = os.lstat(full)
                if stat.S_ISLNK(info.st_mode):
                    entries[full] = ("link", os.readlink(full))
                elif stat.S_ISDIR(info.st_mode):
                    entries[full] = ("dir",)
                elif stat.S_ISFIFO(info.st_mode):
                    entries[full] = ("fifo",)
                elif full in skip_content:
                    entries[full] = ("file",)
                else:
                    entries[full] = ("file", hashlib.sha256(self.read(full)).hexdigest())
        return entries

    def assert_bytes(self, actual, expected, what="USERS.BBS"):
        """Equal byte strings; a difference is told by its place (a diff of
        megabytes would take minutes)."""
        if actual == expected:
            return
        self.assertEqual(len(actual), len(expected), "%s: the size" % what)
        at = next(i for i, (a, b) in enumerate(zip(actual, expected)) if a != b)
        self.fail("%s: first difference in record %d at byte %d: %r, expected %r" % (
            what, at // RECORD, at % RECORD, actual[at:at + 16], expected[at:at + 16]))

    def assert_sane(self, code, err=b"", what=""):
        """Ended by itself, with no sanitizer report."""
        self.assertGreaterEqual(code, 0, "%s ended by signal %d" % (what, -code))
        for mark in (b"Sanitizer", b"runtime error:", b"LeakSanitizer"):
            self.assertNotIn(mark, err, "%s: %s" % (what, err[-2000:].decode("utf-8", "replace")))

    def transcript(self, program, args, stdin):
        code, out, err = harness.run_transcript(
            ["/usr/bin/env", "RA=" + self.env["RA"], program] + list(args), self.dir,
            stdin, RUN_TIMEOUT)
        self.assert_sane(code, err, os.path.basename(program))
        text = out.decode("utf-8")  # strict: glyphs only
        self.assertEqual(stray_controls(text), [], "raw control in the transcript")
        return code, text

    def batch(self, args=BATCH_ARGS):
        return self.transcript(STYLEBATCH, args, b"x")

    def browse(self, keys=BROWSE_KEYS, args=BROWSE_ARGS):
        return self.transcript(STYLEBROWSE, args, keys)

    def pty(self, program, args):
        # The screen alone: the line that says why goes below it, and has
        # tests of its own (unix_test).
        session = harness.PtySession(harness.stderr_to("/dev/null", [program] + list(args)),
                                     self.dir, env=self.env)
        self.addCleanup(session.close)
        return session

    def finish_pty(self, session):
        result = session.wait(RUN_TIMEOUT)
        self.assert_sane(result.code, result.raw, "run on a terminal")
        # What is left once the renderer's own sequences are taken out are
        # glyphs, newlines never, and the bells the console rings for code 7.
        rest = OWN_SEQUENCE.sub(b"", result.raw).decode("utf-8")
        self.assertEqual([c for c in stray_controls(rest) if c != "\x07"], [],
                         "raw control sent to the terminal")
        return result

    def assert_browse_refused(self, code, out, base_path):
        self.assertEqual(code, NO_BASE, out[-500:])
        # The report's rows as the screen shows them at the end, each
        # beginning a line of the transcript, over what stays of the frame.
        assert_report(self, out, ["ERROR: could not open USERS.BBS",
                                  dos_row(b"Searched in :" + base_path),
                                  dos_row(b"Searched in :" + base_path + b"\\"),
                                  "Exit with errorlevel 33"])


class UserBaseKinds(HostileCase):
    """USERS.BBS as something other than a regular file: refused at once
    as access denied (a FIFO or a device is never read, so never waited
    on); a link to a regular file works on the target in place."""

    def make(self, kind):
        if kind == "directory":
            os.mkdir(self.base)
        elif kind == "named pipe":
            os.mkfifo(self.base)
        elif kind == "dangling link":
            os.symlink("gone/USERS.DAT", self.base)
        elif kind == "link to a directory":
            os.mkdir(self.path("sub"))
            os.symlink("sub", self.base)
        elif kind == "link to a named pipe":
            os.mkfifo(self.path("pipe"))
            os.symlink(self.path("pipe"), self.base)
        elif kind == "link to a device":
            os.symlink("/dev/zero", self.base)

    def test_refused(self):
        kinds = ["directory", "named pipe", "dangling link", "link to a directory",
                 "link to a named pipe", "link to a device"]
        for kind in kinds:
            for program in ("stylebatch", "stylebrowse"):
                with self.subTest(kind=kind, program=program):
                    for name in os.listdir(self.dir):
                        full = self.path(name)
                        (shutil.rmtree if os.path.isdir(full) and not os.path.islink(full)
                         else os.remove)(full)
                    self.make(kind)
                    if program == "stylebatch":
                        before = self.tree()
                        code, out = self.batch()
                        self.assertEqual(code, CANNOT_OPEN, out)
                        lines = out.split("\n")
                        self.assertIn(BATCH_REFUSAL[0], lines)
                        self.assertEqual(lines[lines.index(BATCH_REFUSAL[0]) + 1],
                                         BATCH_REFUSAL[1])
                    else:
                        self.standard_config()
                        before = self.tree()
                        code, out = self.browse(b"1")
                        self.assert_browse_refused(code, out, self.dir.encode() + b"\\")
                    self.assertEqual(self.tree(), before, "an entry created or changed")

    def test_link_to_a_base(self):
        # A relative link into a subdirectory: the target is rewritten in
        # place (the same inode), the link stays the same link.
        original = board(40)
        cases = [("stylebatch", lambda: self.batch(), BATCH_PASSES),
                 ("stylebrowse", lambda: self.browse(), BROWSE_PASSES)]
        os.mkdir(self.path("real"))
        target = self.path("real", "base.dat")
        os.symlink("real/base.dat", self.base)
        self.standard_config()
        for program, run, passes in cases:
            with self.subTest(program=program):
                self.write(target, original)
                inode = os.stat(target).st_ino
                before = self.tree(skip_content=(target,))
                code, out = run()
                self.assertEqual(code, NORMAL, out[-500:])
                self.assert_bytes(self.read(target), model.restyle(original, passes, "NLH"))
                self.assertEqual(os.stat(target).st_ino, inode)
                self.assertEqual(os.readlink(self.base), "real/base.dat")
                self.assertEqual(self.tree(skip_content=(target,)), before)


class UserBaseSizes(HostileCase):
    """Sizes around one record, and a base past the 32,768 records a
    16-bit record number could count."""

    def test_around_one_record(self):
        one = board(1)
        cases = [
            # size, exit code of stylebatch, keys and exit code of stylebrowse
            (0, NORMAL, b"1" + ESC, NORMAL),
            (1, PARTIAL_READ, b"1", PARTIAL_READ),
            (RECORD - 1, PARTIAL_READ, b"1", PARTIAL_READ),
            (RECORD, NORMAL, BROWSE_KEYS, NORMAL),
        ]
        self.standard_config()
        for size, batch_code, keys, browse_code in cases:
            data = one[:size]
            for program in ("stylebatch", "stylebrowse"):
                with self.subTest(size=size, program=program):
                    self.write(self.base, data)
                    before = self.tree(skip_content=(self.base,))
                    if program == "stylebatch":
                        code, out = self.batch()
                        expected_code, passes = batch_code, BATCH_PASSES
                    else:
                        code, out = self.browse(keys)
                        expected_code, passes = browse_code, BROWSE_PASSES
                    self.assertEqual(code, expected_code, out[-500:])
                    if code == PARTIAL_READ:
                        self.assertIn("Runtime error 100 at ", out)
                    # A partial record is never written; a whole one is restyled.
                    self.assert_bytes(self.read(), model.restyle(data, passes, "NLH"))
                    self.assertEqual(self.tree(skip_content=(self.base,)), before)
                    if program == "stylebatch":
                        shown = glyphs(model.PROGRESS)
                        self.assertEqual(out.count(shown), size // RECORD)

    def test_more_than_32768_records(self):
        count = 32770
        original = board(count)
        self.standard_config()
        last = range(32766, count)

        self.write(self.base, original)
        before = self.tree(skip_content=(self.base,))
        code, out = self.batch()
        self.assertEqual(code, NORMAL, out[-500:])
        after = model.restyle(original, BATCH_PASSES, "NLH")
        self.assert_bytes(self.read(), after)
        self.assertEqual(self.tree(skip_content=(self.base,)), before)
        lines = out.split("\n")
        self.assertEqual(sum(1 for line in lines if glyphs(model.PROGRESS) in line), count)
        records = model.records(after)
        for n in last:
            shown = [model.field(records[n], letter) for letter in "NLH"]
            self.assertIn(glyphs(model.progress_line(n, shown)), lines)

        # Name only in stylebrowse: a lower-casing pass and a Fun Text pass,
        # each counting up to the last record.
        self.write(self.base, original)
        code, out = self.browse(b"1ynn")
        self.assertEqual(code, NORMAL, out[-500:])
        self.assert_bytes(self.read(), model.restyle(original, BROWSE_PASSES, "N"))
        self.assertEqual(self.tree(skip_content=(self.base,)), before)
        # One line per count; a count written over a longer one leaves the
        # longer one's last digits standing after it, as on the screen.
        for word in (b" Reading RecordNo : ", b" Changing RecordNo : "):
            progress = glyphs(model.fun_text(word))
            shown = re.findall(re.escape(progress) + r"(-?\d+)", out)
            self.assertEqual(len(shown), count, word)
            for n, digits in enumerate(shown):
                self.assertTrue(digits.startswith(str(n)), (word, n, digits))


class ChangedDuringPass(HostileCase):
    """Another process truncates or grows USERS.BBS while a pass holds a
    record it has read and not yet written back.

    The pass is held there deterministically: its output goes to a pipe of
    16 KiB that is not read. The transcript is sent in blocks of 64 KiB,
    and only from the screen writes that a pass makes between reading a
    record and writing it back, so once the pipe is full the program waits
    inside that step. The other process then changes the file, and the pipe
    is read to the end."""

    RECORDS = 10000
    HELD = 100  # a record count the pass is surely past when it is held
    PIPE = 16384

    def held_pass(self, program, args, keys, change):
        """Runs the program with its output held, applies change() (run in a
        helper process) once it waits, then lets it finish. Returns the exit
        code and the transcript."""
        keys_file = tempfile.TemporaryFile()
        keys_file.write(keys)
        keys_file.seek(0)
        err_file = tempfile.TemporaryFile()
        self.addCleanup(keys_file.close)
        self.addCleanup(err_file.close)
        r, w = os.pipe()
        fcntl.fcntl(r, 1031, self.PIPE)  # F_SETPIPE_SZ
        proc = subprocess.Popen([program] + list(args), cwd=self.dir, env=self.env,
                                stdin=keys_file, stdout=w, stderr=err_file,
                                start_new_session=True)
        os.close(w)
        out = bytearray()
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            held, last = 0, None
            while held < 5:
                self.assertIsNone(proc.poll(), "the program ended before it was held")
                self.assertLess(time.monotonic(), deadline, "the pass was never held")
                time.sleep(0.02)
                level = self.waiting_on_output(proc.pid, r)
                held = held + 1 if level and level == last else 0
                last = level
            subprocess.run([sys.executable, "-c", change], check=True, timeout=RUN_TIMEOUT)
            while True:
                ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
                self.assertTrue(ready, "the program did not end (a hang)")
                chunk = os.read(r, 65536)
                if not chunk:
                    break
                out += chunk
            code = proc.wait(max(1.0, deadline - time.monotonic()))
        finally:
            os.close(r)
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
        err_file.seek(0)
        self.held_err = err_file.read()  # the line on standard error
        self.assert_sane(code, self.held_err, "held pass")
        text = out.decode("utf-8")
        self.assertEqual(stray_controls(text), [])
        return code, text

    @staticmethod
    def waiting_on_output(pid, pipe):
        """The bytes in the pipe while the program sleeps writing to it (or waiting for room in it), or 0.
        (A pipe counts its room in pages, so it may hold a little less than
        its capacity when full.)"""
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        try:
            with open("/proc/%d/wchan" % pid) as f:
                wchan = f.read()
        except OSError:
            wchan = ""
        if state != "S" or (wchan not in ("", "0") and "pipe" not in wchan
                                and "poll" not in wchan):
            return 0
        pending = array.array("i", [0])
        fcntl.ioctl(pipe, termios.FIONREAD, pending)
        return pending[0]

    def truncate(self, size):
        return "import os; os.truncate(%r, %d)" % (self.base, size)

    def append(self, data):
        extra = os.path.join(tempfile.mkdtemp(prefix="namesmith-extra-", dir="/tmp"), "extra")
        self.addCleanup(shutil.rmtree, os.path.dirname(extra), True)
        self.write(extra, data)
        return ("f = open(%r, 'ab'); f.write(open(%r, 'rb').read()); f.close()"
                % (self.base, extra))

    def test_truncated_and_grown(self):
        original = board(self.RECORDS)
        half = self.RECORDS // 2 * RECORD
        extra = board(self.RECORDS + 600)[self.RECORDS * RECORD:]  # 600 records more
        behind = self.HELD * RECORD
        programs = [
            ("stylebatch", STYLEBATCH, ["/1", "/N"], b"x", [model.fun_text], "N"),
            ("stylebrowse", STYLEBROWSE, BROWSE_ARGS, BROWSE_KEYS, BROWSE_PASSES, "NLH"),
        ]
        # what, the change, the exit code, the file afterwards from the
        # passes and fields of the program. The pass is held in its first
        # pass over the first field, past record HELD and before half.
        cases = [
            # Cut ahead of the pass: it goes on to the new end, as if the
            # base had always been that long.
            ("cut to half", self.truncate(half), NORMAL,
             lambda p, f: model.restyle(original[:half], p, f)),
            ("cut to half and a partial record", self.truncate(half + 500), PARTIAL_READ,
             lambda p, f: model.restyle(original[:half + 500], p[:1], f[:1])),
            # Cut behind the record held: its place is gone, so it is not
            # written back (which would lengthen the file); the pass ends
            # as for a write that stored less than the whole record.
            ("cut behind the pass", self.truncate(behind), SHORT_WRITE,
             lambda p, f: model.restyle(original, p[:1], f[:1])[:behind]),
            ("cut behind the pass within a record", self.truncate(behind + 500), SHORT_WRITE,
             lambda p, f: model.restyle(original, p[:1], f[:1])[:behind + 500]),
            # Grown: the pass goes on over the new records.
            ("grown", self.append(extra), NORMAL,
             lambda p, f: model.restyle(original + extra, p, f)),
            ("grown by a partial record", self.append(extra[:1500]), PARTIAL_READ,
             lambda p, f: model.restyle(original + extra[:1500], p[:1], f[:1])),
        ]
        self.standard_config()
        for name, change, expected_code, expected in cases:
            for program, path, args, keys, passes, fields in programs:
                with self.subTest(name, program=program):
                    self.write(self.base, original)
                    before = self.tree(skip_content=(self.base,))
                    code, out = self.held_pass(path, args, keys, change)
                    after = self.read()
                    want = expected(passes, fields)
                    self.assertEqual(len(after), len(want), "the size the other process left")
                    self.assertEqual(code, expected_code, out[-300:])
                    if code != NORMAL:
                        self.assertRegex(out.rstrip("\n").split("\n")[-1],
                                         r"^Runtime error %03d at \w+\.$" % code)
                    self.assert_bytes(after, want)
                    self.assertEqual(self.tree(skip_content=(self.base,)), before)

    def test_replaced_and_removed(self):
        """A copy renamed over USERS.BBS, or USERS.BBS removed, while a pass
        holds a record: the pass ends with 32 before its next run and says
        which, and the file now under the name is the copy, untouched."""
        original = board(self.RECORDS)
        copy = os.path.join(self.dir, "USERS.NEW")
        cases = [
            ("replaced", "import os; os.rename(%r, %r)" % (copy, self.base),
             b"USERS.BBS: replaced by another process during the pass (exit code 32)"),
            ("removed", "import os; os.unlink(%r)" % self.base,
             b"USERS.BBS: removed by another process during the pass (exit code 32)"),
        ]
        programs = [("stylebatch", STYLEBATCH, ["/1", "/N"], b"x"),
                    ("stylebrowse", STYLEBROWSE, BROWSE_ARGS, BROWSE_KEYS)]
        self.standard_config()
        for name, change, line in cases:
            for program, path, args, keys in programs:
                with self.subTest(name, program=program):
                    self.write(self.base, original)
                    self.write(copy, original)
                    code, out = self.held_pass(path, args, keys, change)
                    self.assertEqual(code, REPLACED, out[-300:])
                    self.assertRegex(out.rstrip("\n").split("\n")[-1],
                                     r"^Runtime error 032 at \w+\.$")
                    self.assertIn(line, self.held_err)
                    if name == "replaced":
                        self.assert_bytes(self.read(), original)
                    else:
                        self.assertFalse(os.path.exists(self.base))


def assert_report(test, out, lines):
    """The last rows of the transcript that begin with `lines`, in order;
    between them only rows of the frame and earlier states of the report's
    rows (text written over, as controls in a name do), and after them only
    rows of the frame."""
    rows = out.split("\n")
    starts = [i for i, row in enumerate(rows) if row.startswith(lines[0])]
    test.assertTrue(starts, out[-1500:])
    i = starts[-1]
    for line in lines[1:]:
        i += 1
        while i < len(rows) and not rows[i].startswith(line):
            i += 1
        test.assertLess(i, len(rows), (line, out[-1500:]))
    test.assertEqual([row for row in rows[i + 1:] if any(c.isalnum() for c in row)], [],
                     out[-1500:])


def dos_row(data):
    """The text one line of DOS console output leaves on a row that it does
    not overflow: 7 rings, 8 goes back a column, 13 to the first column,
    every other byte is placed as its glyph."""
    cells, column = {}, 1
    for b in data:
        if b == 7:
            continue
        if b == 8:
            column = max(1, column - 1)
        elif b == 13:
            column = 1
        else:
            cells[column] = glyphs(bytes([b]))
            column += 1
    return "".join(cells[c] for c in range(1, max(cells) + 1))


class ConfigFiles(HostileCase):
    """CONFIG.RA missing, short or a directory: the CONFIG.RA report and
    exit code 34; a hostile BasePath: shown safely, names cut to 79."""

    def assert_config_report(self, code, out):
        self.assertEqual(code, NO_CONFIG, out[-500:])
        searched = glyphs(self.dir.encode())
        assert_report(self, out, ["ERROR: could not open CONFIG.RA",
                                  "Searched in :%s" % searched,
                                  "Searched in :%s\\" % searched,
                                  "Exit with errorlevel 34"])

    def test_unusable_config(self):
        cases = [("missing", None), ("empty", 0), ("up to its BasePath", 1000),
                 ("one byte short", CONFIG_RECORD - 1), ("a directory", "dir")]
        self.write(self.base, board(3))
        for name, size in cases:
            with self.subTest(name):
                config = self.path("CONFIG.RA")
                if os.path.isdir(config):
                    os.rmdir(config)
                elif os.path.exists(config):
                    os.remove(config)
                if size == "dir":
                    os.mkdir(config)
                elif size is not None:
                    self.config(self.dir.encode() + b"\\", size)
                before = self.tree()
                code, out = self.browse()
                self.assert_config_report(code, out)
                self.assertEqual(self.tree(), before)

    # Sent as they are, these would clear the terminal, ring, turn the
    # colours red and move the cursor.
    CONTROLS = b"\x1b[2J\x07\x1b[31mRED\x08\x08\x08x\rBACK"

    def test_base_path_with_control_bytes(self):
        base_path = self.dir.encode() + b"\\" + self.CONTROLS
        self.config(base_path)
        self.write(self.base, board(3))
        before = self.tree()

        code, out = self.browse()
        self.assert_browse_refused(code, out, base_path)
        self.assertEqual(self.tree(), before)

        s = self.pty(STYLEBROWSE, BROWSE_ARGS)
        s.wait_for_text("[7] Normal")
        s.send(b"1")
        result = self.finish_pty(s)
        self.assertEqual(result.code, NO_BASE, result.screen.dump())
        self.assertNotIn(b"\x1b[2J\x07", result.raw)
        self.assertNotIn(b"\x1b[31mRED", result.raw)
        # Each line holds a bell; a frame rings once for all its bells, and
        # the two lines go out in one frame or two.
        self.assertIn(result.raw.count(b"\x07"), (1, 2), "the lines' bells ring")
        # The report stands from row 4; the lines of BasePath on rows 5 and 6.
        for row, line in ((5, b"Searched in :" + base_path),
                          (6, b"Searched in :" + base_path + b"\\")):
            shown = dos_row(line)
            self.assertIn("←[2J←[31m", shown)
            self.assertEqual(result.screen.text(row, 1, len(shown)), shown,
                             result.screen.dump())
        self.assertEqual(self.tree(), before)

    def test_base_path_of_255_characters(self):
        original = board(12)
        # Every candidate is cut to its first 79 characters, which here name
        # a file in the board directory; the rest of BasePath is never used.
        prefix = self.dir.encode() + b"\\"
        stem = b"u" * (79 - len(prefix))
        found = prefix + stem + b"\\" + b"v" * (255 - len(prefix) - len(stem) - 1)
        missing = prefix + b"w" * (255 - len(prefix))
        self.assertEqual((len(found), len(missing)), (255, 255))
        target = self.path(stem.decode())
        self.write(target, original)

        self.config(found)
        before = self.tree(skip_content=(target,))
        code, out = self.browse()
        self.assertEqual(code, NORMAL, out[-500:])
        self.assert_bytes(self.read(target), model.restyle(original, BROWSE_PASSES, "NLH"))
        self.assertEqual(self.tree(skip_content=(target,)), before)

        self.config(missing)
        before = self.tree()
        code, out = self.browse()
        self.assert_browse_refused(code, out, missing)
        self.assertEqual(self.tree(), before)


class EveryByteValue(HostileCase):
    """Names, Locations and Handles holding every byte value 1 to 255: the
    file gets exactly the styled bytes; the transcript and the terminal get
    glyphs, never a raw control byte of the data."""

    EVIL = b"\x1b[2J\x1b[31mEVIL\x9b2J"

    def every_byte_base(self):
        values = bytes(range(1, 256))
        backwards = values[::-1]
        # First, so that the listing of stylebrowse shows it too.
        out = [model.make_record(self.EVIL, self.EVIL, self.EVIL, fill=0)]
        for i in range(11):  # 11 Locations of 25 hold the 255 bytes
            out.append(model.make_record(values[35 * i:35 * i + 35],
                                         values[25 * i:25 * i + 25],
                                         backwards[35 * i:35 * i + 35], fill=0x80 + i))
        return b"".join(out)

    def test_every_byte_value(self):
        original = self.every_byte_base()
        self.standard_config()
        runs = [("stylebatch", STYLEBATCH, BATCH_ARGS, b"", BATCH_PASSES),
                ("stylebrowse", STYLEBROWSE, BROWSE_ARGS, BROWSE_KEYS, BROWSE_PASSES)]
        for name, program, args, keys, passes in runs:
            expected = model.restyle(original, passes, "NLH")
            with self.subTest(program=name, output="transcript"):
                self.write(self.base, original)
                before = self.tree(skip_content=(self.base,))
                code, out = self.transcript(program, args, keys or b"x")
                self.assertEqual(code, NORMAL, out[-500:])
                self.assert_bytes(self.read(), expected)
                self.assertEqual(self.tree(skip_content=(self.base,)), before)
                self.assertIn(glyphs(b"\x1b[2"), out)
            with self.subTest(program=name, output="terminal"):
                self.write(self.base, original)
                s = self.pty(program, args)
                if keys:
                    s.wait_for_text("[7] Normal")
                    s.type(keys)
                result = self.finish_pty(s)
                self.assertEqual(result.code, NORMAL, result.screen.dump())
                self.assert_bytes(self.read(), expected)
                self.assertEqual(self.tree(skip_content=(self.base,)), before)
                self.assertNotIn(b"\x1b[31m", result.raw)
                self.assertNotIn(b"\x1b[2J\x1b[31", result.raw)


if __name__ == "__main__":
    unittest.main()
