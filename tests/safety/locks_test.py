"""Sharing the user base with a running board: another process (lockhelper.py)
takes and lets go of locks of each kind at chosen moments, before a pass,
while a stylebrowse question waits, and in the middle of a stylebatch pass
whose terminal is not read; two passes of ours run at once on one base; a
process that ignores the locks cuts the base during a pass, again and again.
Each case compares the file's bytes with what every side wrote.

    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 locks_test.py
"""

import concurrent.futures
import os
import random
import select
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")
HELPER = os.path.join(HERE, "lockhelper.py")

RS = model.RECORD_SIZE
NORMAL, NO_OPEN_BATCH, NO_BASE_BROWSE = 251, 200, 33
ACCESS_DENIED, SHORT_WRITE = 5, 101
LOCK_WAIT = 3.0  # how long the programs wait for a lock
MARK_OFFSET, MARK = 500, 0xA5  # a byte outside the fields the other side sets
KINDS = ("lockf", "ofd", "flock", "none")
TIMEOUT = 60




def marked(base):
    out = bytearray(base)
    out[MARK_OFFSET:len(base) - len(base) % RS:RS] = bytes([MARK]) * (len(base) // RS)
    return bytes(out)


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


class Helper:
    """lockhelper.py running on the base; see its usage."""

    def __init__(self, path, kind, start=0, length=0, go=False, mark=False, hold=None):
        argv = [sys.executable, HELPER, path, kind, str(start), str(length)]
        if go:
            argv.append("--go")
        if mark:
            argv += ["--mark", str(MARK_OFFSET), str(MARK)]
        if hold is not None:
            argv += ["--hold", str(hold)]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def go(self):
        self.proc.stdin.write(b"go\n")
        self.proc.stdin.flush()

    def wait_locked(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        assert ready, "the helper never got its lock"
        line = self.proc.stdout.readline()
        assert line == b"locked\n", line

    def release(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.proc.wait(TIMEOUT)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class LockCase(unittest.TestCase):
    RECORDS = 2000

    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-locks-")
        self.base = os.path.join(self.dir, "USERS.BBS")
        subprocess.run([MAKEBOARD, self.dir, "--records", str(self.RECORDS)], check=True,
                       timeout=TIMEOUT, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(self.dir))
        self.original = self.read()
        self.env = harness.board_environment(self.dir)

    def read(self):
        with open(self.base, "rb") as f:
            return f.read()

    def board_copy(self, name):
        """A board of its own in a new directory of that name, for a case
        that runs beside others: the original base and a CONFIG.RA that
        points to it. Returns the directory and its base's path."""
        directory = os.path.join(self.dir, name)
        os.mkdir(directory)
        base = os.path.join(directory, "USERS.BBS")
        with open(base, "wb") as f:
            f.write(self.original)
        with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(directory))
        return directory, base

    def helper(self, *args, **kwargs):
        # The helpers of earlier cases are gone before a new one starts, even
        # when a case failed, so that none is kept waiting on an old lock.
        for old in getattr(self, "helpers", []):
            old.kill()
        helper = Helper(self.base, *args, **kwargs)
        self.helpers = [helper]
        self.addCleanup(helper.kill)
        return helper

    def session(self, argv, emulate=False):
        s = harness.PtySession(argv, self.dir, env=self.env, emulate=emulate)
        self.addCleanup(s.close)
        return s

    def restyled_prefix(self, actual, done, pending):
        """How many records from the start are as `done` has them, checking
        that every later record is as `pending` has it."""
        self.assertEqual(len(actual), len(done))
        count = len(actual) // RS
        k = 0
        while k < count and actual[k * RS:(k + 1) * RS] == done[k * RS:(k + 1) * RS]:
            k += 1
        self.assertEqual(actual[k * RS:], pending[k * RS:],
                         "record %d is neither restyled nor as before" % k)
        return k


class LockedBeforeThePass(LockCase):
    """A lock another process holds when the programs open the base: it is
    refused like a base that cannot be opened, and nothing is written."""

    def test_every_kind_refuses_the_opening(self):
        ranges = [("lockf", 0, 0), ("lockf", 5 * RS, RS), ("ofd", 7 * RS, 10), ("flock", 0, 0)]
        programs = [("stylebatch", [STYLEBATCH, "/1", "/N"], b"", NO_OPEN_BATCH),
                    ("stylebrowse", [STYLEBROWSE, "/N", "/C"], b"4", NO_BASE_BROWSE)]
        cases = [(r, p) for r in ranges for p in programs]
        # Each case waits out the bounded lock wait, so they run side by
        # side, each on a board of its own.
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            outcomes = list(pool.map(self.refused_opening, range(len(cases)), cases))
        for ((kind, start, _), (name, _, _, code)), (exit_code, after) in zip(cases, outcomes):
            with self.subTest(kind=kind, start=start, program=name):
                self.assertEqual(exit_code, code)
                self.assertEqual(after, self.original)

    def refused_opening(self, index, case):
        """Runs one program on a copy of the board while the other process
        holds the lock; returns the exit code and the base's bytes after."""
        (kind, start, length), (_, argv, keys, _) = case
        directory, base = self.board_copy("board%d" % index)
        helper = Helper(base, kind, start, length)
        try:
            helper.wait_locked()
            with harness.PtySession(argv, directory, env=harness.board_environment(directory),
                                    emulate=False) as s:
                s.type(keys)
                code = s.wait(TIMEOUT).code
            helper.release()
        finally:
            helper.kill()
        with open(base, "rb") as f:
            return code, f.read()


class LockedWhileAQuestionWaits(LockCase):
    """stylebrowse /N /C, style 4: the lock is taken while "Change the Name
    font ?" waits. The pass that the answer starts waits for it a bounded
    time: held on, the program ends with 5 and nothing written; let go
    within the wait, the pass runs and every Name is restyled."""

    QUESTION = "CHANGE THE NAME FONT ?"

    def ask(self, session):
        session.wait_for_text("7")  # the menu
        session.send(b"4")
        session.wait_for_text(self.QUESTION)
        return session

    def test_held_on_ends_the_pass_with_5(self):
        # Each kind waits out the bounded lock wait, so they run side by
        # side, each on a board of its own.
        with concurrent.futures.ThreadPoolExecutor(len(KINDS)) as pool:
            outcomes = list(pool.map(self.held_on, KINDS))
        for kind, (result, took, after, err) in zip(KINDS, outcomes):
            with self.subTest(kind=kind):
                self.assertEqual(result.code, ACCESS_DENIED)
                self.assertIn(b"Runtime error 005 at ReadNextRecord.", result.raw)
                # The holder has the base open, which keeps the pass from its
                # lease before its lock: the reason names it.
                self.assertRegex(err, r"^stylebrowse: .*USERS\.BBS: open in \S+, pid \d+ "
                                      r"\(exit code 5\)\n$")
                self.assertGreaterEqual(took, LOCK_WAIT - 0.1)
                self.assertLess(took, LOCK_WAIT + 5)
                self.assertEqual(after, self.original)

    def held_on(self, kind):
        """Answers the question while the other process holds a lock of the
        kind on record 3; returns the result, the seconds from the answer to
        the end, the base's bytes after and what went to standard error."""
        directory, base = self.board_copy(kind)
        err_file = os.path.join(directory, "stderr.txt")
        env = dict(harness.board_environment(directory), ERRFILE=err_file)
        argv = ["sh", "-c", 'exec "$0" "$@" 2>"$ERRFILE"', STYLEBROWSE, "/N", "/C"]
        with harness.PtySession(argv, directory, env=env) as s:
            self.ask(s)
            helper = Helper(base, kind, 3 * RS, RS)
            try:
                helper.wait_locked()
                started = time.monotonic()
                s.send(b"y")
                result = s.wait(TIMEOUT)
                took = time.monotonic() - started
                helper.release()
            finally:
                helper.kill()
        with open(base, "rb") as f, open(err_file) as err:
            return result, took, f.read(), err.read()

    def test_let_go_within_the_wait(self):
        s = self.ask(self.session([STYLEBROWSE, "/N", "/C"], emulate=True))
        helper = self.helper("lockf", 0, 0, mark=True, hold=1.0)
        helper.wait_locked()
        s.send(b"y")
        s.wait_for_text(self.QUESTION.replace("NAME", "LOCATION"), timeout=TIMEOUT)
        s.type(b"nn")
        self.assertEqual(s.wait(TIMEOUT).code, NORMAL)
        helper.release()
        self.assertEqual(self.read(),
                         model.restyle(marked(self.original), [model.upcase_text], "N"))


class LockedInTheMiddleOfAPass(LockCase):
    """stylebatch /1 /N /L /H on a terminal that is not read. Once the pass
    is under way, another process takes a lock on the whole base, sets one
    byte of every record and lets go. The pass holds no lock while its
    output waits, so the other side gets in between two runs of records;
    none of its changes is reverted and every record is restyled."""

    RECORDS = 200000

    def land_mid_pass(self, past_the_wait, kind="lockf"):
        """The scene run until the other side gets in during the pass (up to
        five tries); returns (records restyled by then, the program's
        result)."""
        self.styled = model.restyle(self.original, [model.fun_text], "NLH")
        for _ in range(5):
            landed = self.landed_mid_pass(past_the_wait, kind)
            if landed:
                return landed
        self.fail("the other side never got in before the pass ended")

    def landed_mid_pass(self, past_the_wait, kind):
        """Runs the scene; returns (records restyled when the other side got
        the lock, the program's result), or None when the pass was over
        first. The other side lets go once the base is read under its lock,
        well within the wait, or, `past_the_wait`, once the program ended."""
        with open(self.base, "wb") as f:
            f.write(self.original)
        helper = self.helper(kind, 0, 0, go=True, mark=True)
        s = self.session([STYLEBATCH, "/1", "/N", "/L", "/H"], emulate=True)
        # The pass is under way once the first record is restyled.
        first = model.restyle(self.original[:RS], [model.fun_text], "NLH")
        deadline = time.monotonic() + TIMEOUT
        while self.read_first() != first:
            self.assertLess(time.monotonic(), deadline)
            # Looked at a moment apart: a process that has the base open
            # nearly all the time keeps the pass from its lease.
            time.sleep(0.001)
        helper.go()
        helper.wait_locked()
        # Read while the lock is held, so that no write-back of the pass
        # comes in between.
        snapshot = self.read()
        if not past_the_wait:
            helper.release()
        done = self.restyled_prefix(snapshot, marked(self.styled), marked(self.original))
        result = s.wait(TIMEOUT)
        helper.release()
        if done == self.RECORDS:
            return None
        return done, result

    def read_first(self):
        """The first record, or None while the pass holds its lease."""
        try:
            fd = os.open(self.base, os.O_RDONLY | os.O_NONBLOCK)
        except BlockingIOError:
            return None
        with os.fdopen(fd, "rb") as f:
            return f.read(RS)

    def test_let_go_soon(self):
        done, result = self.land_mid_pass(past_the_wait=False)
        self.assertEqual(result.code, NORMAL)
        self.assertGreater(done, 0)
        self.assertEqual(self.read(), marked(self.styled))

    def test_held_past_the_wait(self):
        done, result = self.land_mid_pass(past_the_wait=True)
        self.assertEqual(result.code, ACCESS_DENIED)
        self.assertIn(b"Runtime error 005 at ReadNextRecord.", result.raw)
        # Nothing written after the other side's change: the records done
        # before it, marked over; the rest marked only.
        self.assertEqual(
            self.restyled_prefix(self.read(), marked(self.styled), marked(self.original)), done)


class NoLockInTheMiddleOfAPass(LockedInTheMiddleOfAPass):
    """The same scene with a board that takes no lock: it opens the base
    during the pass, sets its byte of every record and closes the base. Its
    open waits for the run in hand, the pass then waits for it to close the
    base, and neither side loses a change. A smaller base, so that the other
    side has the base open for well under the wait even on a busy machine."""

    RECORDS = 40000
    # Only this scene's own case runs here.
    test_let_go_soon = None
    test_held_past_the_wait = None

    def test_let_go_soon_without_a_lock(self):
        done, result = self.land_mid_pass(past_the_wait=False, kind="none")
        self.assertEqual(result.code, NORMAL)
        self.assertGreater(done, 0)
        self.assertEqual(self.read(), marked(self.styled))


class OpenElsewhere(LockCase):
    """Another process has the base open before stylebatch starts: a read
    lease held for a moment is waited out and the pass runs; a process that
    keeps the base open for writing past the wait is named in the refusal,
    and nothing is written."""

    def run_batch(self):
        started = time.monotonic()
        proc = subprocess.run([STYLEBATCH, "/4", "/N"], cwd=self.dir, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
        return proc.returncode, proc.stderr.decode(), time.monotonic() - started

    def test_read_lease_for_a_second(self):
        helper = self.helper("readlease", hold=1.0)
        helper.wait_locked()
        code, err, took = self.run_batch()
        self.assertEqual((code, err), (NORMAL, ""))
        self.assertGreater(took, 0.5)
        self.assertEqual(self.read(), model.restyle(self.original, [model.upcase_text], "N"))

    def test_open_past_the_wait(self):
        helper = self.helper("none")
        helper.wait_locked()
        with open("/proc/%d/comm" % helper.proc.pid) as f:
            command = f.read().strip()
        code, err, took = self.run_batch()
        self.assertEqual((code, err), (NO_OPEN_BATCH, "stylebatch: USERS.BBS: open in %s, pid %d "
                                       "(exit code 200)\n" % (command, helper.proc.pid)))
        self.assertGreaterEqual(took, LOCK_WAIT - 0.1)
        self.assertEqual(self.read(), self.original)


class TwoPassesAtOnce(LockCase):
    """Two of our passes on one base at once serialise on the locks: every
    field change of both lands."""

    RECORDS = 300000

    def test_two_stylebatch_passes(self):
        self.both_programs([([STYLEBATCH, "/4", "/N"], b""), ([STYLEBATCH, "/4", "/H"], b"")],
                           "NH")

    def test_stylebrowse_and_stylebatch(self):
        # stylebrowse /N /C answered 4 y n n, beside stylebatch /4 /H.
        self.both_programs([([STYLEBROWSE, "/N", "/C"], b"4ynn"),
                            ([STYLEBATCH, "/4", "/H"], b"")], "NH")

    def both_programs(self, runs, fields):
        sessions = [self.session(argv) for argv, _ in runs]
        for s, (_, keys) in zip(sessions, runs):
            s.type(keys)
        codes = [s.wait(TIMEOUT).code for s in sessions]
        self.assertEqual(codes, [NORMAL, NORMAL])
        self.assertEqual(self.read(), model.restyle(self.original, [model.upcase_text], fields))


class CutDuringAPass(LockCase):
    """A process that ignores the locks cuts the base from 100,000 records to
    1,000 at a random moment of a pass, again and again: the file always
    ends where it was cut, with no zero record and nothing written past
    the cut; the pass ends with 101 when it met the cut, else normally."""

    RECORDS = 100000
    CUT = 1000
    RUNS = int(os.environ.get("NAMESMITH_CUT_RUNS", "60"))
    AT_ONCE = 4
    ARGV = [STYLEBATCH, "/1", "/N"]

    def test_never_longer_than_the_cut(self):
        styled = model.restyle(self.original, [model.fun_text], "N")
        started = time.monotonic()
        self.assertEqual(self.session(self.ARGV).wait(TIMEOUT).code, NORMAL)
        took = time.monotonic() - started
        rng = random.Random(int(os.environ.get("NAMESMITH_CUT_SEED", "7")))
        delays = [rng.uniform(0, took) for _ in range(self.RUNS)]
        # The runs go side by side, each on a base of its own.
        with concurrent.futures.ThreadPoolExecutor(self.AT_ONCE) as pool:
            outcomes = list(pool.map(self.cut_run, range(self.RUNS), delays))
        codes = {}
        for run, (code, after) in enumerate(outcomes):
            codes[code] = codes.get(code, 0) + 1
            self.assertEqual(len(after), self.CUT * RS, "run %d" % run)
            self.assertIn(code, (NORMAL, SHORT_WRITE), "run %d" % run)
            self.restyled_prefix(after, styled[:len(after)], self.original[:len(after)])
        print("\ncuts: %s" % ", ".join("exit %d: %d" % kv for kv in sorted(codes.items())),
              file=sys.stderr)

    def cut_run(self, run, delay):
        """One pass on a fresh copy of the base, cut `delay` seconds after
        its start; returns the exit code and the base's bytes after."""
        directory, base = self.board_copy("cut%d" % run)
        try:
            with harness.PtySession(self.ARGV, directory, env=harness.board_environment(directory),
                                    emulate=False) as s:
                time.sleep(delay)
                os.truncate(base, self.CUT * RS)
                code = s.wait(TIMEOUT).code
            with open(base, "rb") as f:
                return code, f.read()
        finally:
            shutil.rmtree(directory, True)


if __name__ == "__main__":
    unittest.main()
