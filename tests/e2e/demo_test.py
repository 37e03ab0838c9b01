"""End-to-end tests of scripts/demo.sh, the first thing a newcomer runs, and
of scripts/deps.sh, which it and scripts/test.sh run first.

The programs are found through the environment (STYLEBATCH, STYLEBROWSE,
MAKEBOARD); the demo runs them as they are instead of building. Run with
    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 demo_test.py
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
DEMO = os.path.join(SCRIPTS, "demo.sh")
DEPS = os.path.join(SCRIPTS, "deps.sh")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


class Demo(unittest.TestCase):
    def setUp(self):
        # The demo makes its board under TMPDIR: a directory of the test's
        # own shows what it leaves behind.
        self.tmp = harness.scratch_directory(self, "namesmith-demo-")
        self.env = dict(os.environ, TMPDIR=self.tmp)

    def test_default_run_lists_pages_changes_nothing_and_removes_its_board(self):
        with harness.PtySession([DEMO], self.tmp, env=self.env) as s:
            s.wait_for_text("Press Enter to start.")
            intro = s.snapshot().dump()
            for words in ("7 shows the stored texts", "1-6 a style", "Esc leaves",
                          "nothing is changed"):
                self.assertIn(words, intro.replace("\n", ""))
            s.send(b"\r")
            s.wait_for_text("[7] Normal")
            s.send(b"1")
            page = s.wait_for(lambda s: s.snapshot().find("PReSS eNTeR") is not None,
                              what="the first page prompt")
            self.assertIsNotNone(page.find("Amazing User"))
            self.assertIsNotNone(page.find("AMAzInG USEr"))
            board = [name for name in os.listdir(self.tmp) if name.startswith("namesmith-board.")]
            self.assertEqual(len(board), 1)
            base = os.path.join(self.tmp, board[0], "USERS.BBS")
            before = read(base)
            s.send(b"\r")
            second = s.wait_for(
                lambda s: s.snapshot().find("Mary-Kate MacIntyre") is not None
                and s.snapshot().find("PReSS eNTeR") is not None, what="the second page")
            self.assertIsNone(second.find("Amazing User"))
            self.assertEqual(read(base), before)
            s.send(b"x")
            s.wait_for_text("[7] Normal")
            s.send(b"\x1b")
            result = s.wait()
        text = result.raw.decode("utf-8", "replace")
        self.assertEqual(result.code, 0, text[-2000:])
        self.assertIn("stylebrowse ended with exit code 251.", text)
        self.assertIn("0 of 24 records changed", text)
        self.assertIn("The demo board was removed", text)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_stylebatch_run_shows_each_change_and_keeps_the_board_on_request(self):
        proc = subprocess.run([DEMO, "--keep", "stylebatch", "/4", "/N"], env=self.env,
                              input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=harness.DEFAULT_TIMEOUT)
        out = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("stylebatch ended with exit code 251.", out)
        lines = out.splitlines()
        self.assertIn("Name, record: before, after", lines)
        self.assertIn("    1  José Müller                          JOSé MüLLER", lines)
        self.assertIn("21 of 24 records changed; 0 bytes outside the texts of the Name, "
                      "Location and Handle changed.", lines)
        # Records 2, 11 and 20 are stored in capitals already; only Names change.
        self.assertNotIn("    2  ZORRO", " ".join(lines))
        self.assertNotIn("Location, record: before, after", lines)
        [board] = os.listdir(self.tmp)
        self.assertIn("The demo board is kept in %s." % os.path.join(self.tmp, board), lines)
        with open(os.path.join(self.tmp, board, "USERS.BBS"), "rb") as f:
            self.assertEqual(f.read(35)[1:13], b"AMAZING USER")


class SetUp(unittest.TestCase):
    def test_asks_before_installing_what_is_missing(self):
        # A package that no machine has: named, asked about, and with "n"
        # nothing is installed (apt-get is never reached).
        missing = "namesmith-test-no-such-package"
        tmp = harness.scratch_directory(self, "namesmith-deps-")
        with harness.PtySession([DEPS, missing], tmp) as s:
            s.wait_for_text("[y/N]")
            self.assertIn(missing.encode(), bytes(s.raw))
            s.send(b"n\r")
            result = s.wait()
        self.assertEqual(result.code, 1)
        self.assertIn(b"Nothing installed.", result.raw)

    def test_installs_nothing_when_nothing_is_missing(self):
        proc = subprocess.run([DEPS, "bash"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=harness.DEFAULT_TIMEOUT)
        self.assertEqual((proc.returncode, proc.stdout), (0, b""))


if __name__ == "__main__":
    unittest.main()
