"""Every way a signal can end or stop the programs, on a pseudo-terminal:

- each signal whose default action ends a process, sent during a pass and at
  a key wait: the terminal is handed back as it was found (modes, cursor
  shown, autowrap on), the exit status shows the signal (255 for Ctrl+Break
  and the termination signals), and the base holds whole records;
- SIGTERM, SIGINT and SIGHUP when nobody reads the output (the terminal's
  reader stopped, or a pipe that is not read): the program still ends;
- Ctrl+Z under a job-control shell, then fg: the terminal is cooked while
  the program is stopped, and afterwards the screen is painted anew and the
  program goes on where it was;
- a file-size limit below the base's size: the write fails with code 101;
- fields full of bells: the bells sent follow the frame rate, not the
  records.

    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 signal_test.py
"""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

import pyte

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import interrupt_test as interrupts  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")

NORMAL, BREAK, DISK_WRITE_ERROR = 251, 255, 101
RECORDS = 20000
# A pass long enough for Ctrl+Z typed at its start to come in its middle.
SUSPENDED_RECORDS = 100000
MENU_MARK = "[7] Normal"

BATCH_ALL = ["/1", "/N", "/L", "/H"]
BATCH_PASSES = [(model.fun_text, "NLH")]
BROWSE_CHANGE = ["/N", "/L", "/H", "/C"]
BROWSE_KEYS = b"4yyy"
BROWSE_PASSES = [(model.upcase_text, "N"), (model.upcase_text, "L"),
                 (model.upcase_text, "H")]

# Signals that end a process by default and that a program must hand the
# terminal back for, with the exit status each gives: death by the signal,
# or 255 for those the programs take as Ctrl+Break.
ENDING = [(signal.SIGTERM, BREAK), (signal.SIGINT, BREAK), (signal.SIGHUP, BREAK)] + [
    (s, -s) for s in (
        signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGPROF,
        signal.SIGVTALRM, signal.SIGXCPU, signal.SIGTRAP, signal.SIGSYS,
        getattr(signal, "SIGSTKFLT", None), getattr(signal, "SIGPWR", None), signal.SIGIO,
        signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT)
    if s is not None]

# Runs the program without core files (the fault signals would leave one).
NO_CORE = ["/bin/sh", "-c", 'ulimit -c 0; exec "$0" "$@"']


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


def modes(attributes):
    """The terminal modes that matter for handing a terminal back."""
    iflag, oflag, cflag, lflag, _, _, cc = attributes
    return iflag, oflag, cflag, lflag, [cc[i] for i in (
        termios.VINTR, termios.VQUIT, termios.VSUSP, termios.VMIN, termios.VTIME,
        termios.VERASE, termios.VKILL, termios.VEOF)]


def handed_back(session):
    """What the terminal shows once the program has ended: its modes, whether
    the cursor is hidden, whether autowrap is on."""
    return (termios.tcgetattr(session.slave), session.screen.cursor.hidden,
            pyte.modes.DECAWM in session.screen.mode)


class BoardCase(unittest.TestCase):
    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-signal-")
        self.env = harness.board_environment(self.dir)
        self.base = os.path.join(self.dir, "USERS.BBS")
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(self.dir))

    def board(self, records=None, data=None):
        if data is None:
            subprocess.run([MAKEBOARD, self.dir, "--records", str(records)], check=True,
                           timeout=60, stdout=subprocess.DEVNULL)
            with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
                f.write(model.board_config(self.dir))
        else:
            self.write_base(data)
        return self.read_base()

    def read_base(self):
        with open(self.base, "rb") as f:
            return f.read()

    def write_base(self, data):
        with open(self.base, "wb") as f:
            f.write(data)

    def assert_whole_records(self, before, passes):
        states = interrupts.chain_of_states(before, passes)
        point = interrupts.stop_point(self.read_base(), states)
        self.assertIsNotNone(point, interrupts.describe(point, states))
        return states

    def assert_handed_back(self, session, found):
        """The terminal as the program found it: modes, cursor, autowrap."""
        self.assert_terminal_as_found(handed_back(session), found)

    def assert_terminal_as_found(self, shown, found):
        after, cursor_hidden, autowrap = shown
        self.assertEqual(modes(after), modes(found))
        self.assertFalse(cursor_hidden, "cursor left hidden")
        self.assertTrue(autowrap, "autowrap left off")


class EndingSignals(BoardCase):
    """Each ending signal during a pass and at a key wait."""

    def run_until_signal(self, argv, keys, ready, sig):
        with harness.PtySession(NO_CORE + argv, self.dir, env=self.env) as s:
            found = s.termios_before
            ready(s, keys)
            if s.status is None:
                s.signal(sig)
            result = s.wait()
            self.assert_handed_back(s, found)
        return result

    @staticmethod
    def in_pass(session, keys):
        if keys:
            session.wait_for_text(MENU_MARK)
            session.type(keys)
        # Well into the pass: its progress lines are coming. A pass takes
        # milliseconds, and one that ends before its progress is seen ends
        # normally.
        session.wait_for(lambda s: s.status is not None or s.snapshot().find("[") is not None,
                         what="the pass's progress")

    @staticmethod
    def at_menu(session, keys):
        session.wait_for_text(MENU_MARK)
        session.settle(-1)

    def test_during_a_pass(self):
        before = self.board(RECORDS)
        programs = [("stylebatch", [STYLEBATCH] + BATCH_ALL, b"", BATCH_PASSES),
                    ("stylebrowse", [STYLEBROWSE] + BROWSE_CHANGE, BROWSE_KEYS, BROWSE_PASSES)]
        cases = [(program, sig, expected) for program in programs for sig, expected in ENDING]
        # The runs go side by side, each on a board of its own.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            outcomes = list(pool.map(self.signal_during_pass, range(len(cases)), cases))
        states = {name: interrupts.chain_of_states(before, passes)
                  for name, _, _, passes in programs}
        for ((name, _, _, _), sig, expected), (result, (shown, found), after) in zip(
                cases, outcomes):
            with self.subTest(program=name, signal=signal.Signals(sig).name):
                # A pass that ended before the signal came ends normally.
                self.assertIn(result.code, (expected, NORMAL), result.screen.dump())
                self.assert_terminal_as_found(shown, found)
                point = interrupts.stop_point(after, states[name])
                self.assertIsNotNone(point, interrupts.describe(point, states[name]))

    def signal_during_pass(self, index, case):
        """One program run on a copy of the board, given the signal during
        its pass; returns its result, what the terminal showed after it and
        the base's bytes after."""
        (_, argv, keys, _), sig, _ = case
        directory = os.path.join(self.dir, "run%d" % index)
        os.mkdir(directory)
        shutil.copyfile(self.base, os.path.join(directory, "USERS.BBS"))
        with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(directory))
        with harness.PtySession(NO_CORE + argv, directory,
                                env=harness.board_environment(directory)) as s:
            self.in_pass(s, keys)
            if s.status is None:
                s.signal(sig)
            result = s.wait()
            shown = handed_back(s), s.termios_before
        with open(os.path.join(directory, "USERS.BBS"), "rb") as f:
            return result, shown, f.read()

    def test_at_a_key_wait(self):
        before = self.board(8)
        for sig, expected in ENDING:
            with self.subTest(signal=signal.Signals(sig).name):
                result = self.run_until_signal([STYLEBROWSE, "/N"], b"", self.at_menu, sig)
                self.assertEqual(result.code, expected, result.screen.dump())
                self.assertEqual(self.read_base(), before)


class SignalAtTheModeChange(BoardCase):
    """An ending signal sent just as the program takes the terminal, under
    dash, which puts no modes back after its child (bash does): whenever
    it lands, the terminal is left in the modes it had."""

    RUNS = 50
    SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT]

    def child(self, s):
        """The pid of the shell's child, as soon as there is one."""
        path = "/proc/%d/task/%d/children" % (s.pid, s.pid)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    children = f.read().split()
            except OSError:
                return None
            if children:
                return int(children[0])
        return None

    def test_signal_sent_as_the_terminal_is_taken(self):
        raw_left = []
        for sig in self.SIGNALS:
            for run in range(self.RUNS):
                s = harness.PtySession(
                    ["/usr/bin/dash", "-c", 'ulimit -c 0; "$0" "/?"', STYLEBATCH],
                    self.dir, env=self.env)
                self.addCleanup(s.close)
                found = s.termios_before  # read before the program started
                pid = self.child(s)
                if pid is not None:
                    # From at once to a few milliseconds in: around the
                    # program's start, where it takes the terminal.
                    time.sleep(run % 8 * 0.0005)
                    try:
                        os.kill(pid, sig)
                    except ProcessLookupError:
                        pass
                # A signal that reached the shell's child before it became
                # the program may be lost: the program then waits for a key.
                deadline = time.monotonic() + 1
                while s.status is None and time.monotonic() < deadline:
                    s._pump(0.02)
                if s.status is None:
                    s.send(b"x")
                s.wait(30)
                if modes(termios.tcgetattr(s.slave)) != modes(found):
                    raw_left.append((signal.Signals(sig).name, run))
                s.close()
        self.assertEqual(raw_left, [])


class NobodyReads(BoardCase):
    """Output that nobody takes does not keep a termination signal from
    ending the program. The bound is generous: it shows that the program
    ends, not how fast."""

    BOUND = 5.0

    def wait_exit(self, pid):
        deadline = time.monotonic() + self.BOUND
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                os.killpg(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                self.fail("still running %s s after the signal" % self.BOUND)
            time.sleep(0.01)

    def test_terminal_stalled(self):
        """A terminal that takes no more output, as on a hung link: its
        output is suspended and its reader stops."""
        before = self.board(RECORDS)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signal.Signals(sig).name):
                self.write_base(before)
                s = harness.PtySession([STYLEBATCH] + BATCH_ALL, self.dir, env=self.env,
                                       emulate=False)
                try:
                    found = s.termios_before
                    while s.byte_count == 0 and s.status is None:
                        s._pump(0.01)
                    termios.tcflow(s.slave, termios.TCOOFF)
                    time.sleep(0.5)
                    s.signal(sig)
                    code = self.wait_exit(s.pid)
                    s.status, s.proc.returncode = 0, code  # reaped
                    self.assertEqual(code, BREAK)
                    self.assertEqual(modes(termios.tcgetattr(s.slave)), modes(found))
                finally:
                    termios.tcflow(s.slave, termios.TCOON)
                    s.close()
                self.assert_whole_records(before, BATCH_PASSES)

    def test_pipe_not_read(self):
        before = self.board(RECORDS)
        proc = subprocess.Popen([STYLEBATCH] + BATCH_ALL, cwd=self.dir, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            time.sleep(0.5)  # the pipe is full long before
            proc.send_signal(signal.SIGTERM)
            code = self.wait_exit(proc.pid)
            proc.returncode = code
        finally:
            if proc.returncode is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            proc.stdout.close()
        self.assertEqual(code, BREAK)
        self.assert_whole_records(before, BATCH_PASSES)


class JobControl(BoardCase):
    """Ctrl+Z typed on the terminal under an interactive bash (a program of a
    process group that no shell controls is never stopped by the kernel),
    then fg."""

    PROMPT = "READY> "

    def shell(self):
        env = dict(self.env, PS1=self.PROMPT, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        s = harness.PtySession(["/bin/bash", "--norc", "--noprofile", "--noediting", "-i"],
                               self.dir, env=env)
        self.addCleanup(s.close)
        s.wait_for_text(self.PROMPT)
        return s

    def command(self, s, line):
        s.send(line.encode() + b"\r")

    def menu_drawn(self, s):
        """Waits for the menu and then for its key wait: the mark may come in
        before the rows below it under a loaded machine. Returns the screen
        with the whole frame drawn."""
        s.wait_for_text(MENU_MARK)
        return s.settle(-1)

    def job(self, s):
        """The pid of the shell's one child."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/%d/task/%d/children" % (s.pid, s.pid)) as f:
                children = f.read().split()
            if children:
                return int(children[0])
            s._pump(0.01)
        self.fail("the shell started no program")

    @staticmethod
    def state(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return "gone"

    # Ways to stop a program: Ctrl+Z typed, or a stop signal sent.
    STOPS = [("Ctrl+Z", None), ("SIGTSTP", signal.SIGTSTP), ("SIGTTIN", signal.SIGTTIN),
             ("SIGTTOU", signal.SIGTTOU)]

    def suspend(self, s, pid, found, stop=None):
        """Stops the program (Ctrl+Z unless a signal is given): it stops
        with the terminal as it found it."""
        if stop is None:
            s.send(b"\x1a")
        else:
            os.kill(pid, stop)
        deadline = time.monotonic() + 10
        while self.state(pid) != "T":
            self.assertLess(time.monotonic(), deadline, "the program did not stop")
            s._pump(0.01)
        s.wait_for_text("Stopped")
        self.assert_handed_back(s, found)

    def wait_end(self, s, pid, timeout=120):
        """Waits for the job to end, then for the shell's prompt."""
        deadline = time.monotonic() + timeout
        while self.state(pid) not in ("Z", "gone"):
            self.assertLess(time.monotonic(), deadline, "the program did not end")
            s._pump(0.02)
        s.wait_for_text(self.PROMPT)

    def exit_code(self, s):
        self.command(s, "echo rc=$?")
        snap = s.wait_for(lambda t: re.search(r"rc=\d+", "\n".join(t.screen.display)),
                          what="the exit code")
        return int(re.search(r"rc=(\d+)", snap.dump()).group(1))

    def test_suspend_at_the_menu(self):
        before = self.board(8)
        for how, stop in self.STOPS:
            with self.subTest(how):
                s = self.shell()
                found = termios.tcgetattr(s.slave)
                self.command(s, "%s /N" % STYLEBROWSE)
                menu = self.menu_drawn(s)
                pid = self.job(s)
                self.suspend(s, pid, found, stop)
                self.command(s, "fg")
                shown = s.wait_for(lambda t: [t.snapshot().text(r) for r in range(1, 26)] ==
                                   [menu.text(r) for r in range(1, 26)],
                                   what="the menu painted anew")
                self.assertEqual(shown.cursor_hidden, menu.cursor_hidden)
                self.assertNotIn(pyte.modes.DECAWM, s.screen.mode)
                # The menu still waits for its key, in raw mode: Esc alone acts.
                s.send(b"\x1b")
                self.wait_end(s, pid)
                self.assertEqual(self.exit_code(s), NORMAL)
                self.assertEqual(self.read_base(), before)
                self.assertEqual(modes(termios.tcgetattr(s.slave)), modes(found))
                s.close()

    # What the program sends to take the terminal: autowrap off, bracketed
    # paste on.
    TAKE = b"\x1b[?7l"

    def put_in_background(self, s, pid, found):
        """Ctrl+Z, then bg: the program goes on, and the shell's terminal
        stays as the shell has it while it does, however long."""
        self.suspend(s, pid, found)
        mark = len(s.raw)
        self.command(s, "bg")
        s.wait_for(lambda t: self.state(pid) != "T", what="the job to go on")
        s.wait_for_text(self.PROMPT.strip() + " ")
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            s._pump(0.02)
        self.assertNotIn(self.TAKE, s.raw[mark:], "drawn from the background")
        self.assert_handed_back(s, found)
        return mark

    def test_background_never_draws(self):
        # A key wait in the background waits without drawing; fg paints it
        # anew and it takes its key.
        before = self.board(8)
        s = self.shell()
        found = termios.tcgetattr(s.slave)
        self.command(s, "%s /N" % STYLEBROWSE)
        menu = self.menu_drawn(s)
        pid = self.job(s)
        self.put_in_background(s, pid, found)
        self.assertEqual(self.state(pid), "S")
        self.command(s, "fg")
        s.wait_for(lambda t: [t.snapshot().text(r) for r in range(1, 26)] ==
                   [menu.text(r) for r in range(1, 26)], what="the menu painted anew")
        s.send(b"\x1b")
        self.wait_end(s, pid)
        self.assertEqual(self.exit_code(s), NORMAL)
        self.assertEqual(self.read_base(), before)
        self.assertEqual(modes(termios.tcgetattr(s.slave)), modes(found))

    def test_ended_in_the_background(self):
        # kill %1 while the key wait waits in the background: the program
        # ends by the signal's break without touching the terminal.
        before = self.board(8)
        s = self.shell()
        found = termios.tcgetattr(s.slave)
        self.command(s, "%s /N 2>/dev/null" % STYLEBROWSE)
        s.wait_for_text(MENU_MARK)
        pid = self.job(s)
        mark = self.put_in_background(s, pid, found)
        self.command(s, "kill %1; wait %1")
        self.wait_end(s, pid)
        self.assertEqual(self.exit_code(s), BREAK)
        self.assertNotIn(self.TAKE, s.raw[mark:], "drawn from the background")
        self.assert_handed_back(s, found)
        self.assertEqual(self.read_base(), before)

    def test_a_pass_in_the_background_goes_on_without_drawing(self):
        before = self.board(SUSPENDED_RECORDS)
        s = self.shell()
        found = termios.tcgetattr(s.slave)
        self.command(s, "%s %s" % (STYLEBATCH, " ".join(BATCH_ALL)))
        pid = self.job(s)
        s.wait_for(lambda t: self.TAKE in t.raw[-4096:], what="the program's screen")
        mark = self.put_in_background(s, pid, found)
        self.command(s, "wait %1; echo rc=$?")
        snap = s.wait_for(lambda t: re.search(r"rc=\d+", "\n".join(t.screen.display)),
                          what="the exit code", timeout=120)
        self.assertEqual(int(re.search(r"rc=(\d+)", snap.dump()).group(1)), NORMAL)
        self.assertNotIn(self.TAKE, s.raw[mark:], "drawn from the background")
        self.assert_handed_back(s, found)
        self.assertEqual(self.read_base(), model.restyle(before, [model.fun_text], "NLH"))

    def test_suspend_during_a_pass(self):
        # A pass takes a few tens of milliseconds, so Ctrl+Z goes as soon as
        # the program runs, and a try whose stop came before the pass began
        # or after it ended is done again on the base as it was.
        before = self.board(SUSPENDED_RECORDS)
        done = model.restyle(before, [model.fun_text], "NLH")
        s = self.shell()
        found = termios.tcgetattr(s.slave)
        for delay in (0.01, 0.02, 0.005, 0.03, 0.0, 0.015, 0.04, 0.025):
            stops_seen = s.raw.count(b"Stopped")
            self.command(s, "%s %s" % (STYLEBATCH, " ".join(BATCH_ALL)))
            pid = self.job(s)
            # Once the program has taken the terminal, a moment into its run.
            s.wait_for(lambda t: b"\x1b[?7l" in t.raw[-4096:], what="the program's screen")
            time.sleep(delay)
            s.send(b"\x1a")
            deadline = time.monotonic() + 10
            while self.state(pid) not in ("T", "Z", "gone"):
                self.assertLess(time.monotonic(), deadline, "the program did not stop")
                s._pump(0.01)
            stopped_at = None
            if self.state(pid) == "T":
                s.wait_for(lambda t: t.raw.count(b"Stopped") > stops_seen, what="Stopped")
                self.assert_handed_back(s, found)
                stopped_at = self.read_base()
                if stopped_at not in (before, done):
                    break
                self.command(s, "fg")
            self.wait_end(s, pid)
            self.write_base(before)
        else:
            self.fail("no Ctrl+Z of eight came in the middle of a pass")
        time.sleep(0.3)
        self.assertEqual(self.read_base(), stopped_at, "the pass went on while stopped")
        self.command(s, "fg")
        self.wait_end(s, pid)
        self.assertEqual(self.exit_code(s), NORMAL)
        # The pass went on with the next record and did every one once.
        self.assertEqual(self.read_base(), done)
        self.assertEqual(modes(termios.tcgetattr(s.slave)), modes(found))


class FileSizeLimit(BoardCase):
    """A file-size limit below the base's size, within the fields of a
    record (past its Name, before the end of its Handle): the write-back of
    that record fails with 101 and leaves it as it was, the records before
    it are rewritten, the terminal is handed back and the transcript keeps
    the runtime error."""

    WHOLE = 100  # records below the limit
    LIMIT = WHOLE * model.RECORD_SIZE + 200

    def test_write_past_the_limit(self):
        before = self.board(1000)
        limited = [sys.executable, "-c",
                   "import os, resource, sys; "
                   "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d)); "
                   "os.execv(sys.argv[1], sys.argv[1:])" % (self.LIMIT, self.LIMIT),
                   STYLEBATCH] + BATCH_ALL
        with self.subTest(output="terminal"):
            with harness.PtySession(limited, self.dir, env=self.env) as s:
                found = s.termios_before
                result = s.wait()
                self.assert_handed_back(s, found)
            self.assertEqual(result.code, DISK_WRITE_ERROR, result.screen.dump())
            self.assertIsNotNone(result.screen.find("Runtime error 101"))
            self.assert_limited_pass(before)
        with self.subTest(output="transcript"):
            self.write_base(before)
            code, out, _ = harness.run_transcript(limited, self.dir)
            self.assertEqual(code, DISK_WRITE_ERROR)
            self.assertIn(b"Runtime error 101 at ", out.splitlines()[-1])
            self.assert_limited_pass(before)

    def assert_limited_pass(self, before):
        after = self.read_base()
        self.assertEqual(len(after), len(before))
        done = self.WHOLE
        expected = model.restyle(before, [model.fun_text], "NLH")
        self.assertEqual(after[:done * model.RECORD_SIZE], expected[:done * model.RECORD_SIZE])
        self.assertEqual(after[done * model.RECORD_SIZE:], before[done * model.RECORD_SIZE:])


class BellCounter(harness.PtySession):
    """A run that only counts the bytes and the bells it is sent (no byte of
    a glyph is 7, so every 7 is a bell)."""

    def __init__(self, argv, cwd, env):
        self.bells = 0
        super().__init__(argv, cwd, env=env, emulate=False)

    def _take(self, data):
        self.byte_count += len(data)
        self.bells += data.count(b"\x07")


class Bells(BoardCase):
    """Fields that are all bells: a frame rings once at most, so the bells
    and the bytes sent follow the frame rate (about 30 a second) and not
    the records."""

    RECORDS = 20000
    FRAMES_PER_SECOND = 30
    # A frame that paints every cell, each with its own colours.
    FULL_FRAME_BYTES = 80 * 25 * 24

    def test_fields_of_bells(self):
        bells = b"\x07" * 35
        self.board(data=model.make_record(bells, bells[:25], bells) * self.RECORDS)
        started = time.monotonic()
        with BellCounter([STYLEBATCH, "/4", "/N", "/L", "/H"], self.dir, self.env) as s:
            result = s.wait(timeout=120)
        elapsed = time.monotonic() - started
        self.assertEqual(result.code, NORMAL)
        frames = elapsed * self.FRAMES_PER_SECOND + 10
        self.assertLessEqual(s.bells, frames, "%d bells in %.1f s" % (s.bells, elapsed))
        self.assertLessEqual(s.byte_count, frames * self.FULL_FRAME_BYTES)


if __name__ == "__main__":
    unittest.main()
