"""End-to-end tests of what both programs give a Unix user beside their DOS
forms: --help, -h and --version, and the line on standard error that says
why a program ended.

The programs are found through the environment: STYLEBATCH, STYLEBROWSE and
MAKEBOARD, the paths of the built binaries. Run one group with
    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 unix_test.py ClassName
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")
PROGRAMS = {"stylebatch": STYLEBATCH, "stylebrowse": STYLEBROWSE}

# The version the banner shows.
VERSION = "1.20"
# stylebatch's two lines for a USERS.BBS it cannot open.
ERROR_LINES = ["eRRoR: CouLD NoT oPeN uSeRS.BBS",
               "THiS PRoGRaM SHouLD Be iN SaMe DiR aS THe uSeRS.BBS"]
# The sequence that hands the terminal back.
LEAVE = b"\x1b[0m\x1b[?7h\x1b[?25h"
# Signals that end a program by their default action dump no core here.
NO_CORE = ["/bin/sh", "-c", 'ulimit -c 0; exec "$0" "$@"']


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


class BoardCase(unittest.TestCase):
    """A board in a scratch directory: USERS.BBS and a CONFIG.RA naming it,
    RA set to it."""

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-unix-")
        self.env = harness.board_environment(self.dir)
        subprocess.run([MAKEBOARD, self.dir, "--config"], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        self.base = os.path.join(self.dir, "USERS.BBS")

    def files(self):
        """Every file of the board with its bytes and its time of change."""
        state = {}
        for name in sorted(os.listdir(self.dir)):
            path = os.path.join(self.dir, name)
            info = os.stat(path)
            with open(path, "rb") as f:
                state[name] = (f.read(), info.st_mtime_ns, info.st_ctime_ns)
        return state

    def run_piped(self, argv, stdin=b""):
        proc = subprocess.run(argv, cwd=self.dir, env=self.env, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=harness.DEFAULT_TIMEOUT, start_new_session=True)
        return proc.returncode, proc.stdout, proc.stderr


class UnixForms(BoardCase):
    """--help and -h as parameter 1 print the usage as text and end with 0
    at once; --version prints the version; neither touches the screen nor
    a file. No parameter and "/?" keep the usage screen."""

    def test_help_prints_the_usage_as_text(self):
        before = self.files()
        for program, path in PROGRAMS.items():
            for args in (["--help"], ["-h"], ["--help", "/N", "/C"], ["-h", "/1"]):
                with self.subTest(program=program, args=args):
                    code, out, err = self.run_piped([path] + args)
                    self.assertEqual((code, err), (0, b""))
                    text = out.decode("ascii")
                    self.assertTrue(text.startswith("Usage: %s [" % program), text)
                    self.assertIn("--version", text)
                    self.assertIn("%s(1)" % program, text)
                    self.assertTrue(all(len(line) <= 79 for line in text.splitlines()))
                    # On a terminal: the lines alone, ended with no key
                    # typed, the modes as they were.
                    with harness.PtySession([path] + args, self.dir, env=self.env) as session:
                        result = session.wait()
                    self.assertEqual(result.code, 0)
                    self.assertEqual(result.raw, out.replace(b"\n", b"\r\n"))
                    self.assertEqual(result.termios_after, result.termios_before)
        self.assertEqual(self.files(), before)
        # Nothing is looked for: without a board, and with RA naming none,
        # the same text.
        elsewhere = harness.scratch_directory(self, "namesmith-unix-")
        for program, path in PROGRAMS.items():
            with self.subTest(program=program, board=None):
                proc = subprocess.run([path, "--help"], cwd=elsewhere,
                                      env=dict(self.env, RA=elsewhere), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, timeout=harness.DEFAULT_TIMEOUT)
                self.assertEqual((proc.returncode, proc.stdout),
                                 (0, self.run_piped([path, "--help"])[1]))

    def test_dos_forms_keep_the_usage_screen(self):
        # No parameter and "/?" show the usage screen and wait for a key;
        # "--help" is no longer the same screen.
        for program, path in PROGRAMS.items():
            with self.subTest(program=program):
                screens = []
                for args in ([], ["/?"]):
                    with harness.PtySession([path] + args, self.dir, env=self.env) as session:
                        session.settle(0)
                        self.assertTrue(session.waiting_for_key())
                        session.send(b"x")
                        result = session.wait()
                    self.assertEqual(result.code, 251)
                    screens.append(result.screen.dump())
                self.assertEqual(screens[0], screens[1])
                self.assertNotIn("Usage: %s [" % program, screens[0])

    def test_version(self):
        before = self.files()
        for program, path in PROGRAMS.items():
            for args in (["--version"], ["--version", "/1", "/N"]):
                with self.subTest(program=program, args=args):
                    self.assertEqual(self.run_piped([path] + args),
                                     (0, ("%s %s\n" % (program, VERSION)).encode(), b""))
                    # On a terminal: the line alone, no screen, the modes
                    # as they were.
                    with harness.PtySession([path] + args, self.dir, env=self.env) as session:
                        result = session.wait()
                    self.assertEqual(result.code, 0)
                    self.assertEqual(result.raw, ("%s %s\r\n" % (program, VERSION)).encode())
                    self.assertEqual(result.termios_after, result.termios_before)
        self.assertEqual(self.files(), before)

    def test_other_spellings_keep_their_meaning(self):
        # Only parameter 1, spelt exactly, is a Unix form: elsewhere, or in
        # another case, it is a word like any other, and stylebatch rewrites
        # the base as the other parameters say.
        before = self.files()["USERS.BBS"][0]
        code, out, _ = self.run_piped([STYLEBATCH, "/4", "/N", "--version"])
        self.assertEqual(code, 251)
        self.assertNotIn(b"stylebatch 1.20", out)
        self.assertNotEqual(self.files()["USERS.BBS"][0], before)
        code, out, _ = self.run_piped([STYLEBATCH, "--VERSION"])
        self.assertEqual(code, 251)
        self.assertNotIn(b"stylebatch 1.20", out)


class ReasonLines(BoardCase):
    """Every end but the normal one writes one line to standard error; on
    the terminal the screen is on, below the screen."""

    def lock_base(self):
        harness.hold_lock(self, self.base)

    def nobody_copy(self, path):
        # Root may write a file without write permission; nobody may not.
        program = os.path.join(self.dir, os.path.basename(path))
        shutil.copy(path, program)
        os.chmod(program, 0o755)
        return harness.unprivileged([program])

    def test_failures_with_standard_error_redirected(self):
        # Each row: what is done to the board, the command line, the keys,
        # the line expected on standard error ({d}: the board's directory)
        # and the exit code.
        cases = [
            ("missing base", lambda: os.remove(self.base),
             lambda: [STYLEBATCH, "/1", "/N"], b"",
             "stylebatch: USERS.BBS: no such file (exit code 200)", 200),
            ("locked base", self.lock_base, lambda: [STYLEBATCH, "/1", "/N"], b"",
             "stylebatch: USERS.BBS: locked by another process (exit code 200)", 200),
            ("base without permission", lambda: os.chmod(self.base, 0o600),
             lambda: self.nobody_copy(STYLEBATCH) + ["/1", "/N"], b"",
             "stylebatch: USERS.BBS: permission denied (exit code 200)", 200),
            ("base is a directory",
             lambda: (os.remove(self.base), os.mkdir(self.base)),
             lambda: [STYLEBATCH, "/1", "/N"], b"",
             "stylebatch: USERS.BBS: is a directory (exit code 200)", 200),
            ("base cut inside a record",
             lambda: os.truncate(self.base, 1016 + 500),
             lambda: [STYLEBATCH, "/1", "/N"], b"",
             "stylebatch: USERS.BBS: the file ends part-way through a record "
             "(exit code 100)", 100),
            ("no configuration", lambda: os.remove(os.path.join(self.dir, "CONFIG.RA")),
             lambda: [STYLEBROWSE, "/N"], b"1",
             "stylebrowse: {d}\\CONFIG.RA: no such file; {d}CONFIG.RA: no such file "
             "(exit code 34)", 34),
            ("short configuration",
             lambda: os.truncate(os.path.join(self.dir, "CONFIG.RA"), 6330),
             lambda: [STYLEBROWSE, "/N"], b"1",
             "stylebrowse: {d}\\CONFIG.RA: shorter than one configuration record; "
             "{d}CONFIG.RA: no such file (exit code 34)", 34),
            ("browse: missing base", lambda: os.remove(self.base),
             lambda: [STYLEBROWSE, "/N"], b"1",
             "stylebrowse: {d}\\USERS.BBS: no such file; {d}\\\\USERS.BBS: no such file "
             "(exit code 33)", 33),
            ("browse: locked base", self.lock_base, lambda: [STYLEBROWSE, "/N"], b"1",
             "stylebrowse: {d}\\USERS.BBS: locked by another process; "
             "{d}\\\\USERS.BBS: locked by another process (exit code 33)", 33),
            ("input ends at a key wait", lambda: None, lambda: [STYLEBROWSE, "/N"], b"",
             "stylebrowse: standard input ended while a key was awaited "
             "(exit code 255)", 255),
        ]
        for what, prepare, argv, keys, line, code in cases:
            with self.subTest(what):
                self.setUp()
                prepare()
                got_code, out, err = self.run_piped(argv(), keys)
                self.assertEqual((got_code, err.decode()),
                                 (code, line.format(d=self.dir) + "\n"), out[-400:])

    def test_lost_screen_output(self):
        # Standard output on a full device: the screen is lost, the reason
        # is not.
        for program, path in PROGRAMS.items():
            for args in (["/?"], ["--version"]):
                with self.subTest(program=program, args=args):
                    with open("/dev/full", "wb") as full:
                        proc = subprocess.run([path] + args, cwd=self.dir, env=self.env,
                                              input=b"x", stdout=full,
                                              stderr=subprocess.PIPE, timeout=20)
                    self.assertEqual(
                        (proc.returncode, proc.stderr.decode()),
                        (31, "%s: standard output (/dev/full): no space left on device "
                             "(exit code 31)\n" % program))

    def test_on_the_screens_terminal_below_the_screen(self):
        # Standard error on the terminal the screen is on: the screen stays as
        # the program drew it, and once the terminal is handed back the line
        # goes on a new line below it, where the shell goes on.
        mode = os.stat(self.base).st_mode
        cases = [
            ("missing", lambda: os.remove(self.base), [], "no such file"),
            ("read-only, for an unprivileged user",
             lambda: os.chmod(self.base, 0o444), "nobody", "permission denied"),
            ("locked", self.lock_base, [], "locked by another process"),
            ("a directory", lambda: (os.remove(self.base), os.mkdir(self.base)), [],
             "is a directory"),
        ]
        for what, prepare, runner, reason in cases:
            with self.subTest(what):
                if os.path.isdir(self.base):
                    os.rmdir(self.base)
                if not os.path.exists(self.base):
                    subprocess.run([MAKEBOARD, self.dir], check=True, timeout=60)
                os.chmod(self.base, mode)
                prepare()
                argv = (self.nobody_copy(STYLEBATCH) if runner else [STYLEBATCH]) + ["/1", "/N"]
                with harness.PtySession(argv, self.dir, env=self.env) as session:
                    result = session.wait()
                self.assertEqual(result.code, 200)
                line = "stylebatch: USERS.BBS: %s (exit code 200)" % reason
                rows = [result.screen.text(row).rstrip() for row in range(1, 26)]
                self.assertEqual(rows[:3], [ERROR_LINES[0], ERROR_LINES[1], line],
                                 result.screen.dump())
                self.assertEqual(set(rows[3:]), {""})
                # Written after the hand-back, with the terminal's modes as found.
                self.assertGreater(result.raw.index(line.encode()),
                                   result.raw.rindex(LEAVE))
                self.assertEqual(result.termios_after, result.termios_before)

    def test_below_a_screen_that_fills_the_terminal(self):
        os.remove(self.base)
        with harness.PtySession([STYLEBROWSE, "/N"], self.dir, env=self.env) as s:
            s.wait_for_text("[7] Normal")
            s.send(b"1")
            result = s.wait()
        self.assertEqual(result.code, 33)
        rows = [result.screen.text(row).rstrip() for row in range(1, 26)]
        shown = [row for row in rows if row]
        line = ("stylebrowse: {d}\\USERS.BBS: no such file; {d}\\\\USERS.BBS: no such file "
                "(exit code 33)").format(d=self.dir)
        # The line may wrap; the screen scrolls up for it and its line end,
        # and the report stays in sight above it.
        self.assertEqual("".join(shown[-((len(line) + 79) // 80):]), line, result.screen.dump())
        self.assertEqual(rows[-1], "")
        self.assertIn("Exit with errorlevel 33", "".join(rows))

    def test_signals_the_program_does_not_handle(self):
        # A signal that ends the program by its default action writes its
        # line from the handler, after handing the terminal back; SIGBUS,
        # whose handler also takes the faults of a pass's mapped window, the
        # same.
        for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGSEGV, signal.SIGALRM,
                    signal.SIGBUS, signal.SIGIO):
            line = "stylebrowse: ended by %s (exit code %d)" % (sig.name, 128 + sig)
            with self.subTest(sig.name, stderr="terminal"):
                with harness.PtySession(NO_CORE + [STYLEBROWSE, "/N"], self.dir,
                                        env=self.env) as s:
                    s.wait_for_text("[7] Normal")
                    s.settle(-1)
                    s.signal(sig)
                    result = s.wait()
                self.assertEqual(result.code, -sig)
                rows = harness.without_emulator_lines(
                    [result.screen.text(row).rstrip() for row in range(1, 26)])
                self.assertEqual(rows[-2:], [line, ""], result.screen.dump())
                self.assertGreater(result.raw.index(line.encode()),
                                   result.raw.rindex(LEAVE))
            with self.subTest(sig.name, stderr="pipe"):
                proc = subprocess.Popen(NO_CORE + [STYLEBROWSE, "/N"], cwd=self.dir,
                                        env=self.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
                self.assertTrue(proc.stdout.read(1))  # started: the screen comes
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=20)
                self.assertEqual((proc.returncode, harness.without_emulator_lines(err.decode())),
                                 (-sig, line + "\n"))

    def test_signal_during_a_pass(self):
        os.mkdir(self.dir + "/big")
        subprocess.run([MAKEBOARD, self.dir + "/big", "--records", "30000"], check=True,
                       timeout=60, stdout=subprocess.DEVNULL)
        for sig, code, line in [
                (signal.SIGTERM, 255, "stylebatch: terminated (SIGTERM) (exit code 255)\n"),
                (signal.SIGBUS, -signal.SIGBUS, "stylebatch: ended by SIGBUS (exit code 135)\n")]:
            with self.subTest(sig.name):
                proc = subprocess.Popen(NO_CORE + [STYLEBATCH, "/1", "/N"],
                                        cwd=self.dir + "/big", stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, start_new_session=True)
                self.assertTrue(proc.stdout.read(4096))
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=20)
                self.assertEqual((proc.returncode, harness.without_emulator_lines(err.decode())),
                                 (code, line))


if __name__ == "__main__":
    unittest.main()
