"""Passes stopped while they keep undo records: stylebatch's passes and
stylebrowse's change over a base of 100,000 records with NAMESMITH_UNDO set,
stopped at random moments by SIGINT (sent, or Ctrl+C on the terminal),
SIGTERM and SIGKILL (the scenarios and the runs on a terminal are
interrupt_test.py's).

After every run the records it left must match what reached the base:
styleundo, given them all, takes each as whole, finds every field it names
either as the pass wrote it or as it was before (nothing is left as changed
since: nothing else wrote the base), ends with 251, and leaves the base byte
for byte as it was before the first pass, a record torn by SIGKILL
included. A change that reached the base and is in no record, or a record
whose text before is not the base's, would leave it otherwise. (The
end-to-end tests read records with the model's own reader.)

The moments are drawn from a seeded generator; the seed is printed, and
NAMESMITH_UNDO_STOP_SEED=N repeats the plan. NAMESMITH_UNDO_STOP_RUNS sets
the number of runs (default 40, half for each program),
NAMESMITH_UNDO_STOP_WORKERS the runs at once (default 4).

    STYLEBATCH=... STYLEBROWSE=... STYLEUNDO=... MAKEBOARD=... /usr/bin/python3 undo_stop_test.py
"""

import multiprocessing
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import interrupt_test as stops  # noqa: E402
import model  # noqa: E402

STYLEUNDO = harness.program("STYLEUNDO")
RUNS = int(os.environ.get("NAMESMITH_UNDO_STOP_RUNS", "40"))
WORKERS = int(os.environ.get("NAMESMITH_UNDO_STOP_WORKERS", "4"))
SEED = int(os.environ.get("NAMESMITH_UNDO_STOP_SEED") or random.SystemRandom().randrange(10 ** 9))
STOPS = {"SIGINT": 1, "Ctrl+C": 1, "SIGTERM": 1, "SIGKILL": 3}
# A line of styleundo's for each record: nothing may be left, since nothing
# but the passes wrote the base.
COUNTS = re.compile(rb"^Restored \d+ fields?; left (\d+) changed since the pass", re.M)
RS = model.RECORD_SIZE

_CURRENT = {}


def stopped_run(task):
    index, which, stop, delay = task
    scenario, template = _CURRENT["scenarios"][which], _CURRENT["template"]
    states = scenario.states
    label = "run %d (%s, %s after %.3f s)" % (index, scenario.title, stop, delay)
    directory = tempfile.mkdtemp(prefix="namesmith-undostop-", dir=stops.SCRATCH)
    problems = []
    try:
        scenario.prepare(directory, template)
        folder = os.path.join(directory, "undo")
        os.mkdir(folder)
        env = dict(scenario.env(directory), NAMESMITH_UNDO=folder)
        with stops.Session(scenario.argv(), directory, env) as s:
            s.start(scenario.keys)
            deadline = time.monotonic() + delay
            s.pump_until(lambda: time.monotonic() >= deadline, delay + 1)
            if s.status is None:
                if stop == "Ctrl+C":
                    s.send(b"\x03")
                else:
                    s.signal(stops.SIGNALS[stop])
            result = s.wait(stops.RUN_TIMEOUT)
        if result.code not in (stops.NORMAL, stops.BREAK, -signal.SIGKILL):
            problems.append("%s: exit code %s" % (label, result.code))
        after = bytes(stops.read_base(directory))
        touched = after != states[0]
        names = sorted(n for n in os.listdir(folder) if n.endswith(".undo"))
        if len(names) > len(states) - 1:
            problems.append("%s: %d records of %d passes" % (label, len(names), len(states) - 1))
        if names:
            undo = subprocess.run([STYLEUNDO] + [os.path.join(folder, n) for n in names],
                                  cwd=directory, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=stops.RUN_TIMEOUT)
            left = COUNTS.findall(undo.stdout)
            if undo.returncode != stops.NORMAL or len(left) != len(names) or any(
                    n != b"0" for n in left):
                problems.append("%s: styleundo ended with %d, left %s: %s" % (
                    label, undo.returncode, left, undo.stderr.decode(errors="replace").strip()))
        elif touched:
            problems.append("%s: the base changed and there is no record" % label)
        if stops.read_base(directory) != states[0]:
            problems.append("%s: the base is not as before the passes after styleundo" % label)
        outcome = "untouched" if not touched else "complete" if after == states[-1] else "partial"
    except AssertionError as error:  # a timeout of the harness
        problems.append("%s: %s" % (label, str(error).splitlines()[0]))
        outcome = "?"
    finally:
        shutil.rmtree(directory, True)
    return stop, outcome, problems


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "STYLEUNDO", "MAKEBOARD")
    print("stopped passes with undo records: seed %d (NAMESMITH_UNDO_STOP_SEED=%d repeats "
          "the plan), %d runs, %d at once" % (SEED, SEED, RUNS, WORKERS),
          file=sys.stderr, flush=True)


class StoppedWithUndo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="namesmith-undostop-board-", dir="/tmp")
        subprocess.run([stops.MAKEBOARD, cls.dir, "--records", str(stops.RECORDS)],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        cls.template = os.path.join(cls.dir, "USERS.BBS")
        with open(cls.template, "rb") as f:
            cls.base = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def run_stops(self, scenarios, runs, salt):
        rng = random.Random("%d:%s" % (SEED, salt))
        for scenario in scenarios:
            scenario.states = stops.chain_of_states(self.base, scenario.passes)
        _CURRENT.update(scenarios=scenarios, template=self.template)
        problems, tally = [], {}
        with multiprocessing.get_context("fork").Pool(WORKERS) as pool:
            # How long each runs to its end, with its records kept: a stop
            # drawn over that time.
            took = []
            for scenario in scenarios:
                directory = tempfile.mkdtemp(prefix="namesmith-undostop-", dir=stops.SCRATCH)
                try:
                    scenario.prepare(directory, self.template)
                    os.mkdir(os.path.join(directory, "undo"))
                    env = dict(scenario.env(directory),
                               NAMESMITH_UNDO=os.path.join(directory, "undo"))
                    with stops.Session(scenario.argv(), directory, env) as s:
                        s.start(scenario.keys)
                        began = time.monotonic()
                        self.assertEqual(s.wait(stops.RUN_TIMEOUT).code, stops.NORMAL)
                        took.append(s.ended_at - began)
                finally:
                    shutil.rmtree(directory, True)
            tasks = []
            for index in range(runs):
                which = index % len(scenarios)
                stop = rng.choices(list(STOPS), weights=list(STOPS.values()))[0]
                tasks.append((index, which, stop, rng.uniform(0, took[which])))
            for stop, outcome, failed in pool.imap_unordered(stopped_run, tasks):
                problems += failed
                tally[stop, outcome] = tally.get((stop, outcome), 0) + 1
        for scenario in scenarios:
            scenario.states = None
        summary = ", ".join("%s %s: %d" % (stop, outcome, n)
                            for (stop, outcome), n in sorted(tally.items()))
        print("\n%s: %s" % (salt, summary), file=sys.stderr, flush=True)
        if problems:
            self.fail("seed %d, %d problems:\n%s" % (SEED, len(problems),
                                                     "\n".join(problems[:20])))
        partial = sum(n for (_, outcome), n in tally.items() if outcome == "partial")
        if runs >= 20:
            self.assertGreaterEqual(partial, runs // 4, summary)

    def test_stylebatch_passes(self):
        self.run_stops(stops.batch_scenarios(), RUNS // 2, "stylebatch")

    def test_stylebrowse_change(self):
        self.run_stops(stops.browse_scenarios(), RUNS - RUNS // 2, "stylebrowse")


if __name__ == "__main__":
    unittest.main()
