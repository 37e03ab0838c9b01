"""Interrupted passes: stylebatch's passes and stylebrowse's change over a
base of 100,000 records, stopped at random moments by SIGINT (sent, or typed
as Ctrl+C on the terminal), SIGTERM, SIGHUP and SIGKILL.

After every run the base must be one the passes can leave at some stop:
every pass before the current one done on every record, the current one on
a prefix of the records, nothing else changed, the size the same; after
SIGKILL the record after that prefix may also be torn, each of its bytes
either as before or as after the current pass. The exit
code is 255 for the catchable stops, death by SIGKILL for the other (or 251
when the run had already ended); the catchable stops hand the terminal back
as they found it, and after SIGKILL a second run on the same terminal and
base completes the passes.

The runs go in parallel worker processes, each on its own copy of the base
in its own directory. The moments are drawn from a seeded generator; the
seed is printed, and NAMESMITH_INTERRUPT_SEED=N repeats the plan (the runs'
timing on the machine can differ). NAMESMITH_INTERRUPT_RUNS sets the number
of runs (default 200, half for each program), NAMESMITH_INTERRUPT_WORKERS
the number of runs at once (default 8).

    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 interrupt_test.py
"""

import multiprocessing
import os
import random
import shutil
import signal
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

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")

# Enough records that a pass, which never waits for its terminal, lasts
# long enough for most stops drawn over a run to fall inside it.
RECORDS = 100000
# The bases of the runs live in memory where the system offers it: a pass
# ends by flushing its records to the disk, and 200 runs of 100 MB each
# would otherwise wait on the disk, which would put most stops after the
# passes (and write gigabytes for nothing).
SCRATCH = "/dev/shm" if os.access("/dev/shm", os.W_OK) else "/tmp"
RUNS = int(os.environ.get("NAMESMITH_INTERRUPT_RUNS", "200"))
WORKERS = int(os.environ.get("NAMESMITH_INTERRUPT_WORKERS", "8"))
SEED = int(os.environ.get("NAMESMITH_INTERRUPT_SEED") or random.SystemRandom().randrange(10 ** 9))

NORMAL, BREAK = 251, 255
RS = model.RECORD_SIZE
# Attributes reset, autowrap on, cursor shown: the last thing sent on the way out.
LEAVE = b"\x1b[0m\x1b[?7h\x1b[?25h"
RUN_TIMEOUT = 60

# How a run is stopped, and how often (relative weights). Ctrl+C typed on
# the terminal reaches the program as SIGINT from the line discipline.
STOPS = {"SIGINT": 2, "Ctrl+C": 1, "SIGTERM": 2, "SIGHUP": 2, "SIGKILL": 2}
SIGNALS = {"SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM,
           "SIGHUP": signal.SIGHUP, "SIGKILL": signal.SIGKILL}

# stylebrowse's styles that lower-case a field in a pass of its own before
# the style pass over it.
LOWER_FIRST = {1, 2, 3, 6}




def chain_of_states(base, passes):
    """The base before the first pass and after each pass, in order."""
    states = [base]
    for transform, fields in passes:
        states.append(model.restyle(states[-1], [transform], fields))
    return states


def torn_between(record, before, after):
    """True when every byte of the record is its byte in one of the two."""
    return all(b in (x, y) for b, x, y in zip(record, before, after))


def first_difference(a, b, start, end):
    """The first index from start to end where a and b differ; end when they
    agree all the way. Compares pieces that the allocator reuses, which is
    many times faster than one copy of a whole base."""
    piece = 1 << 16
    while start < end:
        stop = min(start + piece, end)
        if a[start:stop] != b[start:stop]:
            if piece == 1:
                return start
            piece = max(1, piece >> 6)  # narrow down within this piece
            continue
        start = stop
    return end


def stop_point(actual, states, torn=False):
    """(p, k) when `actual` is the base with the passes before p done on
    every record and pass p done on records 0 to k-1 only; None when it is
    no such base. A record that two neighbouring states share counts for
    either. The base after all passes is (last pass, number of records).
    With `torn`, record k may also be part before and part after pass p,
    each byte one or the other: what a SIGKILL during its write-back
    leaves."""
    if len(actual) != len(states[0]):
        return None
    whole = len(actual) // RS * RS
    if actual[whole:] != states[0][whole:]:
        return None
    for p in range(len(states) - 1):
        before, after = states[p], states[p + 1]
        # Records 0 to k-1 are as after pass p, record k is not.
        i = first_difference(actual, after, 0, whole) // RS * RS
        rest = i
        if torn and i < whole and actual[i:i + RS] != before[i:i + RS]:
            if torn_between(actual[i:i + RS], before[i:i + RS], after[i:i + RS]):
                rest = i + RS
        # Every record from there on is as before pass p.
        if first_difference(actual, before, rest, whole) == whole:
            return p, i // RS
    return None


def describe(point, states):
    if point is None:
        return "no state a stopped pass can leave"
    p, k = point
    return "pass %d of %d done on %d of %d records" % (
        p + 1, len(states) - 1, k, len(states[0]) // RS)


class Session(harness.PtySession):
    """A run on a pseudo-terminal that keeps only the tail of the output: a
    pass over 100,000 records needs no screen, and the tail holds the
    sequences of the way out. The terminal can be used for a further run."""

    TAIL = 4096

    def __init__(self, argv, cwd, env):
        self.tail = bytearray()
        super().__init__(argv, cwd, env=env, emulate=False)

    def _take(self, data):
        self.byte_count += len(data)
        self.tail += data
        del self.tail[:-self.TAIL]

    def _drain(self):
        # Called once the program's exit is seen, before the last output is
        # read.
        self.ended_at = time.monotonic()
        super()._drain()

    def spawn(self, argv, cwd, env=None):
        # A Ctrl+C that the terminal reads after the program has handed it
        # back (a run that ended just before the stop) would, in the modes
        # of a new terminal, throw away the output this side has not read
        # yet, the hand-back sequence among it. With NOFLSH it keeps it;
        # the program restores these modes like any others.
        modes = termios.tcgetattr(self.slave)
        modes[3] |= termios.NOFLSH
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        super().spawn(argv, cwd, env)

    def respawn(self, argv, cwd, env):
        """Starts a new run on the same terminal, in the modes the last run
        left it in, without the keys it did not read."""
        assert self.status is not None
        termios.tcflush(self.slave, termios.TCIFLUSH)
        self.tail = bytearray()
        self.spawn(argv, cwd, env)

    def pump_until(self, condition, timeout):
        """Reads output until condition() holds or the program ends; False on
        a timeout."""
        deadline = time.monotonic() + timeout
        while not condition() and self.status is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self._pump(min(0.005, left))
        return True

    def start(self, keys):
        """Waits for the program to take the terminal (its first output comes
        after its signal handlers are set), then types the keys."""
        if not self.pump_until(lambda: self.byte_count > 0, 20):
            raise harness.TimeoutError_("no output within 20 s")
        if keys and self.status is None:
            self.type(keys)


class Scenario:
    """A command line, the keys typed once it runs, and the passes it makes
    as (transform, fields) in order."""

    def __init__(self, title, program, args, keys, passes):
        self.title, self.program, self.args = title, program, args
        self.keys, self.passes = keys, passes
        self.states = None
        self.duration = None

    def argv(self):
        return [self.program] + self.args

    def prepare(self, directory, template):
        shutil.copyfile(template, os.path.join(directory, "USERS.BBS"))
        if self.program == STYLEBROWSE:
            with open(os.path.join(directory, "CONFIG.RA"), "wb") as f:
                f.write(model.board_config(directory))

    def env(self, directory):
        env = harness.board_environment(directory)
        if self.program != STYLEBROWSE:
            del env["RA"]
        return env


def batch_scenarios():
    return [
        Scenario("stylebatch /1 /N /L /H", STYLEBATCH, ["/1", "/N", "/L", "/H"], b"",
                 [(model.fun_text, "NLH")]),
        Scenario("stylebatch /C /N", STYLEBATCH, ["/C", "/N"], b"",
                 [(model.lower_case_text, "N")]),
        Scenario("stylebatch /1 /N /3", STYLEBATCH, ["/1", "/N", "/3"], b"",
                 [(model.fun_text, "N"), (model.elite_text2, "N")]),
    ]


def browse_scenarios():
    out = []
    for style in (1, 4, 6):
        passes = []
        for letter in "NLH":
            if style in LOWER_FIRST:
                passes.append((model.lower_case_text, letter))
            passes.append((model.STYLES[style], letter))
        out.append(Scenario("stylebrowse /N /L /H /C, keys %d y y y" % style, STYLEBROWSE,
                            ["/N", "/L", "/H", "/C"], b"%dyyy" % style, passes))
    return out


# Each worker reads the bases into one buffer of its own: memory already in
# use takes a base much faster than a new allocation of its size.
_BUFFER = bytearray()


def read_base(directory):
    """The base's bytes, valid until the next call in this process."""
    with open(os.path.join(directory, "USERS.BBS"), "rb", buffering=0) as f:
        size = os.fstat(f.fileno()).st_size
        if len(_BUFFER) != size:
            _BUFFER[:] = bytes(size)
        if f.readinto(_BUFFER) == size and not f.read(1):
            return _BUFFER
        f.seek(0)
        return f.read()


# What the worker processes use; set before they are forked.
_CURRENT = {}


def full_run(which):
    """One run of the scenario numbered `which` to its end; returns (seconds
    from the keys to the exit, problems)."""
    scenario, template = _CURRENT["scenarios"][which], _CURRENT["template"]
    directory = tempfile.mkdtemp(prefix="namesmith-interrupt-", dir=SCRATCH)
    try:
        scenario.prepare(directory, template)
        with Session(scenario.argv(), directory, scenario.env(directory)) as s:
            s.start(scenario.keys)
            began = time.monotonic()
            result = s.wait(RUN_TIMEOUT)
            took = s.ended_at - began
        problems = []
        if result.code != NORMAL:
            problems.append("uninterrupted run: exit code %s" % result.code)
        if read_base(directory) != scenario.states[-1]:
            problems.append("uninterrupted run: the base is not as the passes leave it")
        return took, problems
    finally:
        shutil.rmtree(directory, True)


def interrupted_run(task):
    """One run stopped at a drawn moment; returns (index, stop, outcome,
    problems), outcome being where the base stood: "untouched", "partial"
    or "complete"."""
    index, which, stop, delay = task
    scenario, template = _CURRENT["scenarios"][which], _CURRENT["template"]
    states = scenario.states
    label = "run %d (%s, %s after %.3f s)" % (index, scenario.title, stop, delay)
    problems = []
    directory = tempfile.mkdtemp(prefix="namesmith-interrupt-", dir=SCRATCH)
    try:
        scenario.prepare(directory, template)
        env = scenario.env(directory)
        with Session(scenario.argv(), directory, env) as s:
            s.start(scenario.keys)
            deadline = time.monotonic() + delay
            s.pump_until(lambda: time.monotonic() >= deadline, delay + 1)
            ended_first = s.status is not None
            # For the report of a stop that found the terminal in other modes
            # than the program sets.
            echo_at_stop = not ended_first and bool(termios.tcgetattr(s.slave)[3] & termios.ECHO)
            if not ended_first:
                if stop == "Ctrl+C":
                    s.send(b"\x03")
                else:
                    s.signal(SIGNALS[stop])
            result = s.wait(RUN_TIMEOUT)
            after = read_base(directory)
            point = stop_point(after, states, torn=stop == "SIGKILL")
            complete = after == states[-1]
            outcome = ("untouched" if after == states[0] else
                       "complete" if complete else
                       "torn" if point is not None and stop_point(after, states) is None
                       else "partial")
            if point is None:
                problems.append("%s: %s" % (label, describe(point, states)))
            expected = -signal.SIGKILL if stop == "SIGKILL" else BREAK
            if result.code == NORMAL:
                # Only a run that ended before the stop, or while it was on
                # its way out, ends normally; its passes are all done.
                if not complete:
                    problems.append("%s: exit code 251 with %s" % (
                        label, describe(point, states)))
            elif ended_first or result.code != expected:
                problems.append("%s: exit code %s, expected %s" % (
                    label, result.code, expected))
            if stop != "SIGKILL" and result.code != -signal.SIGKILL:
                if result.termios_after != result.termios_before:
                    problems.append("%s: terminal modes not restored" % label)
                if LEAVE not in s.tail[-256:]:
                    problems.append("%s: no hand-back sequence at the end of the output "
                                    "(exit code %s, echo on when stopped: %s): %r"
                                    % (label, result.code, echo_at_stop, bytes(s.tail[-200:])))
            if result.code == -signal.SIGKILL:
                # The terminal is left as the killed run had set it; a new
                # run on it and on the base it left completes the passes.
                # Every style sees letters alone, not their case, so the
                # passes redone give the base they give from the start.
                s.respawn(scenario.argv(), directory, env)
                s.start(scenario.keys)
                again = s.wait(RUN_TIMEOUT)
                if again.code != NORMAL:
                    problems.append("%s: the run after SIGKILL ended with %s" % (
                        label, again.code))
                if read_base(directory) != states[-1]:
                    problems.append("%s: the run after SIGKILL did not complete the passes"
                                    % label)
                if again.termios_after != again.termios_before:
                    problems.append("%s: the run after SIGKILL did not restore the "
                                    "terminal modes" % label)
    except AssertionError as error:  # a timeout of the harness
        problems.append("%s: %s" % (label, str(error).splitlines()[0]))
        outcome = "?"
    finally:
        shutil.rmtree(directory, True)
    return index, stop, outcome, problems


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")
    print("interrupted runs: seed %d (NAMESMITH_INTERRUPT_SEED=%d repeats the plan), "
          "%d runs, %d at once" % (SEED, SEED, RUNS, WORKERS), file=sys.stderr, flush=True)


class Interrupted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="namesmith-interrupt-board-", dir="/tmp")
        subprocess.run([MAKEBOARD, cls.dir, "--records", str(RECORDS)], check=True,
                       timeout=60, stdout=subprocess.DEVNULL)
        cls.template = os.path.join(cls.dir, "USERS.BBS")
        with open(cls.template, "rb") as f:
            cls.base = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def run_scenarios(self, scenarios, runs, salt):
        rng = random.Random("%d:%s" % (SEED, salt))
        problems, tally = [], {}
        share = [runs // len(scenarios) + (i < runs % len(scenarios))
                 for i in range(len(scenarios))]
        for scenario in scenarios:
            scenario.states = chain_of_states(self.base, scenario.passes)
        _CURRENT.update(scenarios=scenarios, template=self.template)
        # Forked while this process runs one thread: the workers start the
        # programs with a pre-exec step, which threads would make unsafe.
        # The states are made before, so that every worker shares them.
        with multiprocessing.get_context("fork").Pool(WORKERS) as pool:
            # Every scenario's uninterrupted run, side by side; then all the
            # interrupted runs in one queue.
            tasks = []
            index = 0
            fulls = pool.map(full_run, range(len(scenarios)))
            for which, (scenario, count, (took, failed)) in enumerate(
                    zip(scenarios, share, fulls)):
                problems += ["%s: %s" % (scenario.title, p) for p in failed]
                # Stops drawn over the whole run, from the keys to its end
                # alone: runs at once take longer, so more stops fall inside
                # the passes.
                for _ in range(count):
                    stop = rng.choices(list(STOPS), weights=list(STOPS.values()))[0]
                    tasks.append((index, which, stop, rng.uniform(0, took)))
                    index += 1
            for _, stop, outcome, failed in pool.imap_unordered(interrupted_run, tasks):
                problems += failed
                tally[stop, outcome] = tally.get((stop, outcome), 0) + 1
            pool.close()
            pool.join()
        for scenario in scenarios:
            scenario.states = None
        summary = ", ".join("%s %s: %d" % (stop, outcome, n)
                            for (stop, outcome), n in sorted(tally.items()))
        print("\n%s: %s" % (salt, summary), file=sys.stderr, flush=True)
        if problems:
            self.fail("seed %d, %d problems:\n%s" % (
                SEED, len(problems), "\n".join(problems[:20])))
        partial = sum(n for (_, outcome), n in tally.items() if outcome in ("partial", "torn"))
        # Stops that all fall before or after the passes would prove nothing.
        if runs >= 20:
            self.assertGreaterEqual(partial, runs // 4, summary)

    def test_a_torn_record_is_finished_by_running_again(self):
        # What SIGKILL can leave, made on purpose: the records before k
        # restyled, record k torn byte by byte between before and after
        # (with its tear inside the Name and the Handle), the rest as they
        # were. The same command run again gives the fully restyled base.
        for scenario in batch_scenarios()[:1] + browse_scenarios()[:1]:
            with self.subTest(scenario.title):
                states = chain_of_states(self.base, scenario.passes)
                before, after = states[0], states[-1]
                k = 777
                i = k * RS
                torn = bytearray(before[i:i + RS])
                for j in list(range(0, 20)) + list(range(266, 290)):
                    if j % 3:
                        torn[j] = after[i + j]
                self.assertNotIn(bytes(torn), (before[i:i + RS], after[i:i + RS]))
                directory = tempfile.mkdtemp(prefix="namesmith-torn-", dir=SCRATCH)
                self.addCleanup(shutil.rmtree, directory, True)
                scenario.prepare(directory, self.template)
                with open(os.path.join(directory, "USERS.BBS"), "wb") as f:
                    f.write(after[:i] + bytes(torn) + before[i + RS:])
                with Session(scenario.argv(), directory, scenario.env(directory)) as s:
                    s.start(scenario.keys)
                    self.assertEqual(s.wait(RUN_TIMEOUT).code, NORMAL)
                self.assertEqual(read_base(directory), after)

    def test_stylebatch_passes(self):
        self.run_scenarios(batch_scenarios(), RUNS // 2, "stylebatch")

    def test_stylebrowse_change(self):
        self.run_scenarios(browse_scenarios(), RUNS - RUNS // 2, "stylebrowse")


if __name__ == "__main__":
    unittest.main()
