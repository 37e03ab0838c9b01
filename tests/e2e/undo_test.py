"""End-to-end tests of the undo records that passes keep where
NAMESMITH_UNDO names a folder, and of styleundo, which puts the passes back:
the real programs on a board in a scratch directory, their output to pipes.

The records are read by the model's own reader (model.read_undo), from the
format the manual page gives. The programs are found through the
environment: STYLEBATCH, STYLEBROWSE, STYLEUNDO and MAKEBOARD. Run one group
with
    STYLEBATCH=... STYLEBROWSE=... STYLEUNDO=... MAKEBOARD=... /usr/bin/python3 undo_test.py ClassName
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
STYLEUNDO = harness.program("STYLEUNDO")
MAKEBOARD = harness.program("MAKEBOARD")
NORMAL, INVALID_DATA, SHARING, NO_FILE, NO_PATH, DENIED = 251, 13, 32, 2, 3, 5
RS = model.RECORD_SIZE


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "STYLEUNDO", "MAKEBOARD")


def hostile_records():
    """Records whose fields hold every byte value, a length byte past the
    Name's width and an empty field, after the sample board's callers."""
    every = bytes(range(256))
    out = [model.make_record(every[i:i + 35], every[i + 35:i + 60], every[i + 60:i + 95], fill=i)
           for i in range(0, 256, 95)]
    damaged = bytearray(model.make_record(b"x" * 35, b"", b"mIxEd CaSe", fill=0x61))
    damaged[0] = 200
    out.append(bytes(damaged))
    return b"".join(out)


class UndoCase(unittest.TestCase):
    """A board (USERS.BBS, CONFIG.RA, RA set to it) and an undo folder that
    NAMESMITH_UNDO names."""

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-undo-")
        self.board = os.path.join(self.dir, "board")
        self.folder = os.path.join(self.dir, "undo")
        os.mkdir(self.folder)
        os.mkdir(self.board)
        subprocess.run([MAKEBOARD, self.board, "--config"], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        self.base = os.path.join(self.board, "USERS.BBS")
        with open(self.base, "ab") as f:
            f.write(hostile_records())
        self.original = self.read_base()
        self.env = dict(harness.board_environment(self.board), NAMESMITH_UNDO=self.folder)

    def read_base(self):
        with open(self.base, "rb") as f:
            return f.read()

    def write_base(self, data):
        with open(self.base, "r+b") as f:
            f.write(data)
            f.truncate()

    def run_program(self, argv, stdin=b"", env=None):
        proc = subprocess.run(argv, cwd=self.board, env=env or self.env, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, start_new_session=True)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), \
            proc.stderr.decode("utf-8", "replace")

    def records(self, folder=None):
        """The records in the folder, oldest first (their names sort so)."""
        folder = folder or self.folder
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder))]

    def undo(self, *records):
        return self.run_program([STYLEUNDO] + list(records or self.records()))

    def assert_records_cover(self, before, after):
        """Every record reads whole and names this base; each change's text
        before is what the base held before its pass (the records replayed
        in order); every byte the passes changed is in a change."""
        state = before
        covered = bytearray(len(before))
        info = os.stat(self.base)
        for path in self.records():
            with open(path, "rb") as f:
                header, changes, ended = model.read_undo(f.read())
            self.assertTrue(ended, path)
            self.assertEqual(header["base"], self.base.encode())
            self.assertEqual((header["volume"], header["index"]), (info.st_dev, info.st_ino))
            for number, letter, was, _ in changes:
                at = number * RS + model.FIELDS[letter][0]
                self.assertEqual(state[at:at + len(was)], was, (path, number, letter))
                covered[at:at + len(was)] = b"\x01" * len(was)
            state = model.replay_undo(state, changes)
        self.assertEqual(state, after)
        for i in range(len(before)):
            if before[i] != after[i]:
                self.assertTrue(covered[i], "byte %d of record %d changed unrecorded" % (
                    i % RS, i // RS))


class AllChoices(UndoCase):
    """Every style and field choice of both programs: a pass, its undo, and
    the base is byte for byte what it was."""

    def check_run(self, argv, stdin):
        for path in self.records():
            os.unlink(path)
        self.write_base(self.original)
        code, out, err = self.run_program(argv, stdin)
        self.assertEqual(code, NORMAL, err)
        after = self.read_base()
        self.assertNotEqual(after, self.original, "the pass changed nothing")
        self.assert_records_cover(self.original, after)
        code, out, err = self.undo()
        self.assertEqual(code, NORMAL, err)
        self.assertEqual(err, "")
        self.assertEqual(self.read_base(), self.original)
        counts = re.findall(r"^Restored (\d+) fields?; left (\d+) changed since the pass; "
                            r"(\d+) as before already\.$", out, re.M)
        self.assertEqual(len(counts), len(self.records()), out)
        self.assertTrue(all(left == already == "0" for _, left, already in counts), out)

    def test_stylebatch(self):
        runs = [["/%d" % k] + fields for k in range(1, 7)
                for fields in (["/N"], ["/L"], ["/H"], ["/N", "/L", "/H"])]
        runs += [["/C", "/N", "/L", "/H"], ["/1", "/N", "/3"], ["/2", "/H", "/H"]]
        for args in runs:
            with self.subTest(args=args):
                self.check_run([STYLEBATCH] + args, b"")

    def test_stylebrowse(self):
        for style in range(1, 7):
            for answers in ("ynn", "nyn", "nny", "yyy"):
                with self.subTest(style=style, answers=answers):
                    self.check_run([STYLEBROWSE, "/N", "/L", "/H", "/C"],
                                   b"%d%s" % (style, answers.encode()))


class BoardChangesSince(UndoCase):
    """What the board writes between the pass and its undo stays, and is
    counted; undoing twice changes nothing the second time."""

    def test_the_board_s_changes_survive(self):
        code, _, err = self.run_program([STYLEBATCH, "/6", "/N", "/L", "/H"])
        self.assertEqual(code, NORMAL, err)
        restyled = self.read_base()
        board = bytearray(restyled)
        # A new Name in record 3 and a new Handle in record 4 (both fields
        # were restyled), a counter in every record, two callers more.
        for number, letter, text in ((3, "N", b"Ronald Mac"), (4, "H", b"jj")):
            offset = number * RS + model.FIELDS[letter][0]
            board[offset] = len(text)
            board[offset + 1:offset + 1 + len(text)] = text
        for number in range(len(board) // RS):
            board[number * RS + 500] = 0xAA
        board += model.make_record(b"NEW CALLER", b"", b"NEWBIE") * 2
        self.write_base(bytes(board))
        want = bytearray(self.original)
        for number in range(len(want) // RS):
            want[number * RS + 500] = 0xAA
        want += model.make_record(b"NEW CALLER", b"", b"NEWBIE") * 2
        for number, letter in ((3, "N"), (4, "H")):
            offset = number * RS + model.FIELDS[letter][0]
            want[offset:offset + 36] = board[offset:offset + 36]
        with open(self.records()[0], "rb") as f:
            _, changes, _ = model.read_undo(f.read())
        fields = len({(n, f) for n, f, _, _ in changes})
        code, out, err = self.undo()
        self.assertEqual((code, err), (NORMAL, ""))
        self.assertEqual(self.read_base(), bytes(want))
        self.assertIn("Restored %d fields; left 2 changed since the pass; 0 as before already."
                      % (fields - 2), out)
        self.assertIn("Left RecordNo [3] Name [Ronald Mac]", out)
        self.assertIn("Left RecordNo [4] Handle [jj]", out)
        code, out, err = self.undo()
        self.assertEqual((code, err), (NORMAL, ""))
        self.assertEqual(self.read_base(), bytes(want))
        self.assertIn("Restored 0 fields; left 2 changed since the pass; %d as before already."
                      % (fields - 2), out)
        self.assertNotIn("Restored RecordNo", out)


class Refusals(UndoCase):
    """A record cut short, damaged, not a record, or of a file that is no
    longer under its base's name is refused with its reason, and nothing of
    any base is written."""

    def test_refused_with_nothing_written(self):
        code, _, err = self.run_program([STYLEBATCH, "/4", "/N", "/L", "/H"])
        self.assertEqual(code, NORMAL, err)
        good = self.records()[0]
        with open(good, "rb") as f:
            data = f.read()
        flipped = bytearray(data)
        flipped[len(data) // 2] ^= 0x20
        bad = os.path.join(self.dir, "bad")
        os.mkdir(bad)
        cases = [
            ("a text file", b"Name,Location\r\n", INVALID_DATA, "not an undo record"),
            ("cut short", data[:len(data) // 2], INVALID_DATA, "cut short"),
            ("a byte flipped", bytes(flipped), INVALID_DATA, "damaged: the block at byte"),
            ("its end cut off", data[:-20], INVALID_DATA, "cut short"),
        ]
        before = os.stat(self.base)
        restyled = self.read_base()
        for what, content, want_code, reason in cases:
            with self.subTest(what=what):
                path = os.path.join(bad, what.replace(" ", "-") + ".undo")
                with open(path, "wb") as f:
                    f.write(content)
                # With the good record first: it is not restored either.
                code, out, err = self.undo(good, path)
                self.assertEqual(code, want_code, err)
                self.assertRegex(err, r"^styleundo: %s: %s.* \(exit code %d\)\n$" % (
                    re.escape(path), re.escape(reason), want_code))
                self.assertIn("Nothing was restored.", out)
                self.assertEqual(self.read_base(), restyled)
        self.assertEqual(os.stat(self.base).st_mtime_ns, before.st_mtime_ns)
        # The base's name gives another file: a copy renamed over it, as a
        # packer leaves it; then none at all.
        shutil.copyfile(self.base, self.base + ".copy")
        os.rename(self.base + ".copy", self.base)
        for want_code, reason in ((SHARING, "not the file the undo record was made on"),
                                  (NO_FILE, "no such file")):
            code, out, err = self.undo(good)
            self.assertEqual(code, want_code, err)
            self.assertEqual(err, "styleundo: %s: %s%s (exit code %d)\n" % (
                self.base, reason, ": another file has its name now" if want_code == SHARING
                else "", want_code))
            if want_code == SHARING:
                self.assertEqual(self.read_base(), restyled)
                os.unlink(self.base)
        code, _, err = self.undo(os.path.join(bad, "none.undo"))
        self.assertEqual((code, err), (NO_FILE, "styleundo: %s: no such file (exit code 2)\n"
                                       % os.path.join(bad, "none.undo")))


class UnwritableFolder(UndoCase):
    """NAMESMITH_UNDO naming a folder the record cannot be made in ends the
    pass before anything of the base is written, with the reason; unset,
    nothing is made at all."""

    def test_each_program_ends_before_it_writes(self):
        plain = os.path.join(self.dir, "plain")
        open(plain, "w").close()
        read_only = os.path.join(self.dir, "read-only")
        os.mkdir(read_only, 0o555)
        # The board as the unprivileged user may run it.
        os.chmod(self.board, 0o755)
        for name in os.listdir(self.board):
            os.chmod(os.path.join(self.board, name), 0o666)
        runs = {"stylebatch": ([STYLEBATCH, "/6", "/N"], b""),
                "stylebrowse": ([STYLEBROWSE, "/N", "/C"], b"6y")}
        cases = [(os.path.join(self.dir, "missing"), False, NO_PATH, "no such directory"),
                 (plain, False, NO_PATH, "not a directory"),
                 (read_only, True, DENIED, "permission denied")]
        for program, (argv, keys) in runs.items():
            for folder, unprivileged, want_code, reason in cases:
                with self.subTest(program=program, folder=folder):
                    env = dict(self.env, NAMESMITH_UNDO=folder)
                    code, out, err = self.run_program(
                        harness.unprivileged(argv) if unprivileged else argv, keys, env)
                    self.assertEqual(code, want_code, err)
                    self.assertIn("Runtime error %03d at WriteUndoRecord." % want_code, out)
                    self.assertEqual(err, "%s: %s: %s (exit code %d)\n" % (
                        program, folder, reason, want_code))
                    self.assertEqual(self.read_base(), self.original)
        self.assertEqual(os.listdir(read_only), [])
        self.assertEqual(os.listdir(self.folder), [])
        # Unset or empty: the pass runs and makes no record anywhere.
        board_files = sorted(os.listdir(self.board))
        for env in ({k: v for k, v in self.env.items() if k != "NAMESMITH_UNDO"},
                    dict(self.env, NAMESMITH_UNDO="")):
            code, _, err = self.run_program([STYLEBATCH, "/6", "/N"], env=env)
            self.assertEqual(code, NORMAL, err)
            self.assertEqual(os.listdir(self.folder), [])
            self.assertEqual(sorted(os.listdir(self.board)), board_files)


class ShowAsText(UndoCase):
    """styleundo /S shows a record field by field, its text before the pass
    above its text after it, and writes nothing."""

    def test_a_record_as_text(self):
        self.write_base(model.make_record(b"McDonald", b"Old MacFarm", b"McD") +
                        model.make_record(b"ZORRO", b"", b"the Fox"))
        code, _, err = self.run_program([STYLEBATCH, "/6", "/N", "/L", "/H"])
        self.assertEqual(code, NORMAL, err)
        record = self.records()[0]
        restyled = self.read_base()
        code, out, err = self.run_program([STYLEUNDO, "/s", record])
        self.assertEqual((code, err), (NORMAL, ""))
        self.assertEqual(self.read_base(), restyled)
        lines = out.rstrip("\n").split("\n")
        info = os.stat(self.base)
        self.assertEqual(lines[0], "Undo record " + record)
        self.assertRegex(lines[1], r"^  stylebatch /6 /N /L /H, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, "
                                   r"ended well$")
        self.assertEqual(lines[2], "  base %s (volume %d, file %d), 2 records when the pass began"
                         % (self.base, info.st_dev, info.st_ino))
        self.assertEqual(lines[3:], [
            "RecordNo [0] Name", "  before [McDonald]", "  after  [Mcdonald]",
            "RecordNo [0] Location", "  before [Old MacFarm]", "  after  [Old Macfarm]",
            "RecordNo [0] Handle", "  before [McD]", "  after  [Mcd]",
            "RecordNo [1] Name", "  before [ZORRO]", "  after  [Zorro]",
            "RecordNo [1] Handle", "  before [the Fox]", "  after  [The Fox]",
            "5 changes in 1 run."])

    def test_unix_forms(self):
        for args in ([], ["--help"], ["-h"], ["/?"], ["/S"]):
            with self.subTest(args=args):
                code, out, err = self.run_program([STYLEUNDO] + args)
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith("Usage: styleundo [/S] RECORD...\n"), out)
                self.assertIn("styleundo(1)", out)
                self.assertTrue(all(len(line) <= 79 for line in out.splitlines()))
        self.assertEqual(self.run_program([STYLEUNDO, "--version"]),
                         (0, "styleundo 1.20\n", ""))


if __name__ == "__main__":
    unittest.main()
