"""The programs beside a board in Debian's DOSBox, which takes no host lock
and writes a DOS program's data to the file only when the program closes
it. The board is a DOS program of our own (holdbase.asm, assembled here
with nasm) run headless in DOSBox: it opens USERS.BBS, reads the Name of
record 1, rewrites the Name of record 0 and keeps the file open for a
chosen time. Whatever the order, the DOS program's change lands, and an
exit 251 means every record is restyled; a refusal means that the
programs touched nothing.

    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 dosbox_test.py

Ends with 77 (skipped) where nasm or DOSBox is missing or DOSBox cannot
start without a display.
"""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")
SOURCE = os.path.join(HERE, "holdbase.asm")

RS = model.RECORD_SIZE
NORMAL, NO_OPEN_BATCH, NO_BASE_BROWSE = 251, 200, 33
DOS_NAME = b"Dos Board"  # what the DOS program gives record 0
SHORT_HOLD, LONG_HOLD = 1, 10  # seconds, beside the programs' wait of 3
TIMEOUT = 90

# Headless: no display, no sound, the emulated machine as fast as it goes.
CONFIG = """[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[cpu]
cycles=max
[autoexec]
mount c "{board}"
c:
HOLDBASE {hold} > LOG.TXT
exit
"""
DOSBOX_ENV = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")


def skip(reason):
    print("skipped: %s" % reason)
    sys.exit(77)


def setUpModule():
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")
    for tool in ("dosbox", "nasm"):
        if shutil.which(tool) is None:
            skip("no %s on PATH" % tool)
    # DOSBox started once on an empty drive, to see that it runs here.
    with tempfile.TemporaryDirectory() as scratch:
        conf = os.path.join(scratch, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.split("mount")[0] + "exit\n")
        try:
            proc = subprocess.run(["dosbox", "-conf", conf, "-noconsole"], cwd=scratch,
                                  env=DOSBOX_ENV, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        except subprocess.TimeoutExpired:
            skip("DOSBox did not end within 60 s")
        if proc.returncode != 0:
            skip("DOSBox cannot run here: %s" % proc.stdout.decode(errors="replace")[-300:])


class DosBoard:
    """A board directory with USERS.BBS, CONFIG.RA and the DOS program, and
    DOSBox running that program on it."""

    def __init__(self, test, records):
        self.dir = harness.scratch_directory(test, "namesmith-dosbox-")
        self.base = os.path.join(self.dir, "USERS.BBS")
        subprocess.run([MAKEBOARD, self.dir, "--records", str(records)], check=True,
                       timeout=TIMEOUT, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(self.dir))
        subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(self.dir, "HOLDBASE.COM"),
                        SOURCE], check=True, timeout=TIMEOUT)
        self.original = self.read()
        # What the DOS program leaves: record 0 with its Name.
        self.after_dos = model.with_field(self.original[:RS], "N", DOS_NAME) + self.original[RS:]
        self.env = harness.board_environment(self.dir)
        self.proc = None
        test.addCleanup(self.stop)

    def read(self):
        with open(self.base, "rb") as f:
            return f.read()

    def start(self, hold, until_open=True):
        """Starts DOSBox on the DOS program, which keeps the base open for
        `hold` seconds; returns once the DOS program has it open (with
        `until_open`)."""
        conf = os.path.join(self.dir, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONFIG.format(board=self.dir, hold=hold))
        self.log = open(os.path.join(self.dir, "dosbox.log"), "wb")
        self.proc = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], cwd=self.dir,
                                     env=DOSBOX_ENV, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        if until_open:
            self.wait_open()

    def wait_open(self):
        deadline = time.monotonic() + TIMEOUT
        while not self.dos_has_it_open():
            if self.proc.poll() is not None:
                raise AssertionError("DOSBox ended (code %s) before its program opened the "
                                     "base: %s" % (self.proc.returncode, self.dos_output()))
            if time.monotonic() > deadline:
                raise AssertionError("the DOS program never opened the base")
            time.sleep(0.001)
        self.opened_at = time.monotonic()

    def open_waits(self):
        """True while a thread of DOSBox waits in the system for a lease on
        a file to be given back (the DOS program's open of the base)."""
        tasks = "/proc/%d/task" % self.proc.pid
        for task in os.listdir(tasks):
            try:
                with open(os.path.join(tasks, task, "wchan")) as f:
                    if "break_lease" in f.read():
                        return True
            except OSError:
                continue
        return False

    def dos_has_it_open(self):
        """True once DOSBox has the base open: one of its descriptors is the
        file (looked at in /proc, which does not open the file)."""
        target = os.stat(self.base)
        fds = "/proc/%d/fd" % self.proc.pid
        try:
            names = os.listdir(fds)
        except OSError:
            return False
        for name in names:
            try:
                info = os.stat(os.path.join(fds, name))
            except OSError:
                continue
            if (info.st_dev, info.st_ino) == (target.st_dev, target.st_ino):
                return True
        return False

    def wait_end(self):
        """Waits for DOSBox to end; returns the DOS program's output lines."""
        self.proc.wait(TIMEOUT)
        self.closed_at = time.monotonic()
        self.log.close()
        return self.dos_output()

    def dos_output(self):
        try:
            with open(os.path.join(self.dir, "LOG.TXT"), "rb") as f:
                return f.read().decode("cp437").split("\r\n")
        except OSError:
            return []

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.proc is not None:
            self.log.close()


class StartedWhileHeld(unittest.TestCase):
    """stylebatch /4 /N and stylebrowse /N /C (4, y, n, n) started while the
    DOS program has the base open: held for less than the programs' wait,
    the opening waits for the DOS program to close the base and the pass
    restyles every record, the DOS program's Name too; held for longer, the
    opening is refused and only the DOS program's change is in the file."""

    RECORDS = 2000
    QUESTION = "CHANGE THE NAME FONT ?"
    CASES = [("stylebatch", SHORT_HOLD, NORMAL), ("stylebrowse", SHORT_HOLD, NORMAL),
             ("stylebatch", LONG_HOLD, NO_OPEN_BATCH), ("stylebrowse", LONG_HOLD, NO_BASE_BROWSE)]

    def test_each_program_and_hold(self):
        # Each case waits for DOSBox, so they run side by side, each on a
        # board of its own.
        with concurrent.futures.ThreadPoolExecutor(len(self.CASES)) as pool:
            outcomes = list(pool.map(self.run_case, self.CASES))
        for (program, hold, code), (got, board, after, took, lines) in zip(self.CASES, outcomes):
            with self.subTest(program=program, hold=hold):
                self.assertEqual(got, code)
                self.assertIn("CLOSED", lines)
                if code == NORMAL:
                    self.assertEqual(after, model.restyle(board.after_dos, [model.upcase_text], "N"))
                else:
                    self.assertEqual(after, board.after_dos)
                print("\n%s beside a DOS program holding the base %d s: exit %d after %.2f s"
                      % (program, hold, got, took), file=sys.stderr)

    def run_case(self, case):
        program, hold, _ = case
        board = DosBoard(self, self.RECORDS)
        if program == "stylebatch":
            board.start(hold)
            started = time.monotonic()
            code = subprocess.run([STYLEBATCH, "/4", "/N"], cwd=board.dir, env=board.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=TIMEOUT).returncode
        else:
            with harness.PtySession([STYLEBROWSE, "/N", "/C"], board.dir, env=board.env) as s:
                s.wait_for_text("[7]")  # the menu; the lookup follows the choice
                board.start(hold)
                started = time.monotonic()
                s.send(b"4")
                s.wait_for(lambda t: t.status is not None
                           or t.snapshot().find(self.QUESTION) is not None,
                           timeout=TIMEOUT, what="the question or the end")
                if s.status is None:
                    s.send(b"y")
                    for field in ("LOCATION", "HANDLE"):
                        s.wait_for_text(self.QUESTION.replace("NAME", field), timeout=TIMEOUT)
                        s.send(b"n")
                code = s.wait(TIMEOUT).code
        took = time.monotonic() - started
        lines = board.wait_end()
        return code, board, board.read(), took, lines


class OpenedDuringAPass(unittest.TestCase):
    """The DOS program opens the base while stylebatch /1 /N /L /H holds its
    lease in the middle of a pass (stopped there with SIGSTOP, which it
    cannot see coming): the DOS open waits, and gets in as soon as the pass
    runs again, reading a record the pass has restyled; its own change
    lands, and the pass waits for it to close the base and then restyles
    every other record. The DOS program wrote the base during the pass, so
    the pass checks the base before it ends: the Name the DOS program wrote
    is one of the fields the pass restyles, and is found and restyled too."""

    RECORDS = 300000

    def test_the_dos_open_waits_for_the_pass_and_its_change_lands(self):
        board = DosBoard(self, self.RECORDS)
        styled = model.restyle(board.original, [model.fun_text], "NLH")
        proc = subprocess.Popen([STYLEBATCH, "/1", "/N", "/L", "/H"], cwd=board.dir,
                                env=board.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        self.stop_holding_the_lease(board, proc, styled[:2 * RS])
        board.start(SHORT_HOLD, until_open=False)
        deadline = time.monotonic() + TIMEOUT
        while not board.open_waits():
            self.assertIsNone(board.proc.poll(), board.dos_output())
            self.assertLess(time.monotonic(), deadline, "the DOS open never waited")
            time.sleep(0.005)
        went_on = time.monotonic()
        os.kill(proc.pid, signal.SIGCONT)
        board.wait_open()
        print("\nthe DOS open got in %.1f ms after the pass went on"
              % ((board.opened_at - went_on) * 1000), file=sys.stderr)
        lines = board.wait_end()
        code = proc.wait(TIMEOUT)
        self.assertIn("READ " + model.field(styled[RS:2 * RS], "N").decode("cp437"), lines)
        self.assertEqual(code, NORMAL)
        self.assertEqual(board.read(),
                         model.with_field(styled[:RS], "N", model.fun_text(DOS_NAME)) + styled[RS:])

    def stop_holding_the_lease(self, board, proc, first):
        """Stops the pass once its first run is stored, at a moment when it
        holds its lease (an open that would wait is refused at once)."""
        deadline = time.monotonic() + TIMEOUT
        while self.first_records(board) != first:
            self.assertIsNone(proc.poll(), "the pass ended before its first run was seen")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        while True:
            self.assertIsNone(proc.poll(), "the pass ended before it was stopped")
            self.assertLess(time.monotonic(), deadline)
            os.kill(proc.pid, signal.SIGSTOP)
            if self.first_records(board) is None:
                return
            os.kill(proc.pid, signal.SIGCONT)
            time.sleep(0.002)

    @staticmethod
    def first_records(board):
        """The first two records, or None while another process holds a
        lease on the base."""
        try:
            fd = os.open(board.base, os.O_RDONLY | os.O_NONBLOCK)
        except BlockingIOError:
            return None
        with os.fdopen(fd, "rb") as f:
            return f.read(2 * RS)


if __name__ == "__main__":
    unittest.main()
