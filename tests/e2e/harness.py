"""Runs the real programs for the end-to-end tests.

Two ways to run a program:

- PtySession: on a pseudo-terminal of 80x25 that is the program's
  controlling terminal, with TERM=xterm-256color (or another TERM, or
  none). Everything the program
  sends is read continuously (so it never blocks on the terminal), kept as
  raw bytes and fed into a terminal emulator; the test can wait for a screen
  condition, take a snapshot of the cells, send keys or signals, and wait for
  the exit. Every wait has a timeout; on a timeout the program's process
  group is killed.
- run_transcript: stdout and stderr to pipes, stdin given bytes; returns the
  exit code and the transcript.

Cells of a snapshot carry the character, the DOS colour numbers of the
foreground (0-15) and background (0-7) as decoded from the SGR sequences
(None for the terminal's default colour) and the blink flag.
"""

import codecs
import collections
import fcntl
import os
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pyte

COLUMNS, ROWS = 80, 25
DEFAULT_TIMEOUT = 20.0
# How long the output of a program that has ended may take to arrive.
DRAIN_TIMEOUT = 10.0
# How long a program must stay in its key wait, with nothing new sent, before
# its answer to a key counts as complete.
IDLE_STEADY = 0.05
# Keys typed by type() are at least this far apart, so that each stands
# alone however the program reads them.
TYPING_GAP = 0.15

# The environment variable that names the pipe the program writes the
# notices of its key waits to.
KEY_WAIT_VARIABLE = "NAMESMITH_KEY_WAIT_FD"

# The undo records of the passes are the tests' own to ask for: a folder
# the caller's environment names is not passed on to the programs.
os.environ.pop("NAMESMITH_UNDO", None)

# The emulator the programs run under in a cross build (such as "qemu-arm"),
# or None on this machine's own processor.
EMULATOR = os.environ.get("NAMESMITH_EMULATOR") or None


def without_emulator_lines(lines):
    """The lines of text (a list, or a text of lines) without those qemu-user
    adds of its own when the program dies by a signal that dumps core
    ("qemu: uncaught target signal ..."); the same lines elsewhere."""
    if not EMULATOR:
        return lines
    keep = [line for line in (lines.splitlines(True) if isinstance(lines, str) else lines)
            if not line.startswith("qemu: uncaught target signal")]
    return "".join(keep) if isinstance(lines, str) else keep


# Starts a program in a session of its own on its terminal (util-linux).
SETSID = shutil.which("setsid") or "/usr/bin/setsid"

# ANSI colour index (SGR 30+i) -> DOS colour number.
_ANSI_TO_DOS = [0, 4, 2, 6, 1, 5, 3, 7]

Cell = collections.namedtuple(
    "Cell", "data fg bg bold italics underscore strikethrough reverse blink")


class DosScreen(pyte.Screen):
    """A pyte screen whose cells keep the DOS colour numbers and blinking."""

    @property
    def default_char(self):
        return Cell(" ", None, None, False, False, False, False,
                    pyte.modes.DECSCNM in self.mode, False)

    def reset(self):
        super().reset()
        self.cursor.attrs = self.default_char

    def select_graphic_rendition(self, *attrs, **kwargs):
        attrs = list(attrs) or [0]
        replace = {}
        i = 0
        while i < len(attrs):
            a = attrs[i]
            i += 1
            if a == 0:
                replace.update(self.default_char._asdict())
                del replace["data"]
            elif a == 1:
                replace["bold"] = True
            elif a == 22:
                replace["bold"] = False
            elif a == 5:
                replace["blink"] = True
            elif a == 25:
                replace["blink"] = False
            elif a == 7:
                replace["reverse"] = True
            elif a == 27:
                replace["reverse"] = False
            elif 30 <= a <= 37:
                replace["fg"] = _ANSI_TO_DOS[a - 30]
            elif 90 <= a <= 97:
                replace["fg"] = 8 + _ANSI_TO_DOS[a - 90]
            elif a == 39:
                replace["fg"] = None
            elif 40 <= a <= 47:
                replace["bg"] = _ANSI_TO_DOS[a - 40]
            elif 100 <= a <= 107:
                replace["bg"] = 8 + _ANSI_TO_DOS[a - 100]
            elif a == 49:
                replace["bg"] = None
            elif a in (38, 48) and i < len(attrs):
                key = "fg" if a == 38 else "bg"
                if attrs[i] == 5 and i + 1 < len(attrs):
                    n = attrs[i + 1]
                    replace[key] = (_ANSI_TO_DOS[n] if n < 8 else
                                    8 + _ANSI_TO_DOS[n - 8] if n < 16 else ("256", n))
                    i += 2
                elif attrs[i] == 2 and i + 3 < len(attrs):
                    replace[key] = ("rgb",) + tuple(attrs[i + 1:i + 4])
                    i += 4
                else:
                    i += 1
        self.cursor.attrs = self.cursor.attrs._replace(**replace)


class Snapshot:
    """The cells and cursor of the emulated screen at one moment; rows and
    columns are 1-based, as on the PC screen."""

    def __init__(self, screen):
        self.cells = [[screen.buffer[y][x] for x in range(COLUMNS)]
                      for y in range(ROWS)]
        self.cursor = (screen.cursor.x + 1, screen.cursor.y + 1)
        self.cursor_hidden = screen.cursor.hidden

    def cell(self, column, row):
        return self.cells[row - 1][column - 1]

    def text(self, row, first=1, last=COLUMNS):
        return "".join(c.data for c in self.cells[row - 1][first - 1:last])

    def find(self, text):
        """(column, row) of the first place the text stands, or None."""
        for row in range(1, ROWS + 1):
            column = self.text(row).find(text)
            if column >= 0:
                return column + 1, row
        return None

    def dump(self):
        return "\n".join("%2d|%s|" % (r, self.text(r)) for r in range(1, ROWS + 1))


class Result:
    def __init__(self, code, raw, screen=None, rusage=None, termios_before=None,
                 termios_after=None):
        self.code = code
        self.raw = raw
        self.screen = screen
        self.rusage = rusage
        self.termios_before = termios_before
        self.termios_after = termios_after


class TimeoutError_(AssertionError):
    pass


def _exit_code(status):
    if os.WIFEXITED(status):
        return os.WEXITSTATUS(status)
    return -os.WTERMSIG(status)


class PtySession:
    """One run of a program on a pseudo-terminal. Use as a context manager;
    leaving it kills the program if it still runs."""

    def __init__(self, argv, cwd, env=None, emulate=True, columns=COLUMNS,
                 rows=ROWS, term="xterm-256color", encoding=None):
        """`term`: the TERM the program gets (None: unset); `encoding`: the
        Python codec of the terminal's character set (None: UTF-8)."""
        self.master, self.slave = os.openpty()
        self.slave_name = os.ttyname(self.slave)
        self.columns, self.rows = columns, rows
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, columns, 0, 0))
        self.raw = bytearray()
        self.emulate = emulate
        self.term = term
        self.decoder = None
        if emulate:
            self.screen = DosScreen(columns, rows)
            if encoding is None:
                self.stream = pyte.ByteStream(self.screen)
            else:
                self.stream = pyte.Stream(self.screen)
                self.decoder = codecs.getincrementaldecoder(encoding)()
        self.spawn(argv, cwd, env)
        # The slave stays open here too: the terminal modes can then be read
        # after the program has ended.

    def spawn(self, argv, cwd, env=None):
        """Starts the program on the terminal, which becomes its controlling
        terminal; the modes it finds are kept in termios_before."""
        self.termios_before = termios.tcgetattr(self.slave)
        environment = dict(os.environ if env is None else env)
        environment.update(COLUMNS=str(self.columns), LINES=str(self.rows))
        environment.pop("TERM", None)
        if self.term is not None:
            environment["TERM"] = self.term
        self.byte_count = 0
        self.status = None
        self._to_type, self._typed_at, self._idle_since = [], 0.0, None
        self.termios_at_exit = None
        self.rusage = None
        # setsid(1) gives the program a session of its own with this terminal
        # as its controlling terminal, in the same process: it forks only for
        # a process group leader, which a child of this one is not. A step
        # run in the child (preexec_fn) would make every start a full fork
        # of this process, which costs much where it holds large bases.
        # The program tells of its key waits through a pipe: a byte "w" as
        # it begins to wait for a key with everything drawn, "r" as the wait
        # ends, before it reads what was typed.
        self._close_notices()
        self.key_wait = False
        self.proc, self.notices = self._start(argv, cwd, environment)
        self.pid = self.proc.pid

    def _start(self, argv, cwd, environment):
        """Starts the program on the terminal with the pipe of its key-wait
        notices; returns the process and the notices' reading end, which
        does not wait."""
        notices, notify = os.pipe()
        environment[KEY_WAIT_VARIABLE] = str(notify)
        try:
            proc = subprocess.Popen(
                [SETSID, "--ctty"] + list(argv), cwd=cwd, env=environment,
                stdin=self.slave, stdout=self.slave, stderr=self.slave, close_fds=True,
                pass_fds=(notify,))
        except BaseException:
            os.close(notices)
            raise
        finally:
            os.close(notify)
        os.set_blocking(notices, False)
        return proc, notices

    def _close_notices(self):
        if getattr(self, "notices", -1) >= 0:
            os.close(self.notices)
        self.notices = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            _, self.status, self.rusage = os.wait4(self.pid, 0)
            self.proc.returncode = _exit_code(self.status)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass
        self.master = self.slave = -1
        self._close_notices()

    def _take(self, data):
        self.byte_count += len(data)
        if self.emulate:
            self.raw += data
            self.stream.feed(self.decoder.decode(data) if self.decoder else data)

    def _pump(self, wait):
        """Reads what the program sent within `wait` seconds; notes its exit;
        types the next key of type()."""
        self._type_next()
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                data = b""
            if data:
                self._take(data)
        if self.status is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.status, self.rusage = status, rusage
                self.proc.returncode = _exit_code(status)
                self._drain()

    def _drain(self):
        """Reads all the program sent before it ended. Its last writes can
        still be on their way through the kernel when its exit is seen, and
        only an end-of-file tells that they have come: with this side's copy
        of the slave closed too, the master reads what is pending and then
        fails with EIO. The slave is opened again afterwards for the modes
        and for a further run on the same terminal."""
        self.termios_at_exit = termios.tcgetattr(self.slave)
        os.close(self.slave)
        self.slave = -1
        try:
            deadline = time.monotonic() + DRAIN_TIMEOUT
            while time.monotonic() < deadline:
                ready, _, _ = select.select([self.master], [], [], 0.5)
                if not ready:
                    continue
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                if not data:
                    return
                self._take(data)
        finally:
            self.slave = os.open(self.slave_name, os.O_RDWR | os.O_NOCTTY)

    def wait_for(self, condition, timeout=DEFAULT_TIMEOUT, what="condition",
                 stutter=False):
        """Reads output until condition(self) holds; fails on a timeout or when
        the program ends first. Returns a snapshot of the screen.

        With `stutter` the program runs in slices of a few milliseconds, each
        followed by a stop in which this side reads all it sent: a pass that
        takes less time than a frame then still shows its frames, whatever
        the load on the machine. With stutter="hold" the program is left
        stopped once the condition holds (SIGCONT lets it go on)."""
        deadline = time.monotonic() + timeout
        while True:
            if stutter and self.status is None:
                os.kill(self.pid, signal.SIGSTOP)
                self._pump(0.005)
                while select.select([self.master], [], [], 0)[0] and self.status is None:
                    self._pump(0)
            if condition(self):
                if stutter and stutter != "hold" and self.status is None:
                    os.kill(self.pid, signal.SIGCONT)
                return self.snapshot()
            if self.status is not None:
                raise AssertionError("program ended (code %s) before %s\n%s" % (
                    self.proc.returncode, what, self.snapshot().dump()))
            if time.monotonic() > deadline:
                raise TimeoutError_("timed out waiting for %s\n%s" % (
                    what, self.snapshot().dump()))
            if stutter:
                os.kill(self.pid, signal.SIGCONT)
                time.sleep(0.002)
            else:
                self._pump(0.02)

    def wait_for_text(self, text, timeout=DEFAULT_TIMEOUT):
        return self.wait_for(lambda s: s.snapshot().find(text) is not None,
                             timeout, repr(text))

    def snapshot(self):
        return Snapshot(self.screen)

    def send(self, data):
        os.write(self.master, data)

    def idle(self):
        """True while the program waits for a key with all done: it has read
        every byte typed, it waits for a key, and nothing it sent is left
        unread. The typed bytes are looked at first: the program tells that
        its wait has ended before it reads them."""
        if self.status is not None or self.pending_input() or not self.waiting_for_key():
            return False
        return not select.select([self.master], [], [], 0)[0]

    def waiting_for_key(self):
        """True while the program waits for a key without a time limit (the
        wait for the rest of an ESC sequence has one, and is no key wait),
        as its last notice tells."""
        while self.notices >= 0:
            try:
                data = os.read(self.notices, 4096)
            except BlockingIOError:
                break
            if not data:
                break
            self.key_wait = data.endswith(b"w")
        return self.key_wait

    def settle(self, mark, steady=IDLE_STEADY, timeout=DEFAULT_TIMEOUT):
        """Waits until the program has answered what was sent and waits for
        the next key (or has ended): it has read every key and stayed in its
        key wait, with no new output, for `steady` seconds, which covers the
        kernel's hand-over of the last output to this side. `mark` is kept
        for callers that pass the byte count of the key. Returns a snapshot
        of the screen."""
        deadline = time.monotonic() + timeout
        idle_since, count = None, self.byte_count
        while self.status is None:
            if time.monotonic() > deadline:
                raise TimeoutError_("no answer to the key\n" + self.snapshot().dump())
            self._pump(0.005)
            now = time.monotonic()
            if self.byte_count != count or not self.idle():
                idle_since, count = None, self.byte_count
            elif idle_since is None:
                idle_since = now
            elif now - idle_since >= steady:
                break
        return self.snapshot()

    def key(self, data):
        """Sends a key and waits for its answer."""
        mark = self.byte_count
        self.send(data)
        return self.settle(mark)

    def type(self, keys):
        """Types keys as a person does, one keystroke at a time, each once
        the program waits for a key and a while after the one before: keys
        sent in one write are one burst, and a burst answers no question.
        `keys` is bytes (one key a byte) or a list of keys. Returns at once;
        the keys go out while the caller reads the program's output (any
        wait here), and the program that ends leaves the rest untyped."""
        self._to_type += ([keys[i:i + 1] for i in range(len(keys))]
                          if isinstance(keys, bytes) else list(keys))

    def _type_next(self):
        """Sends the next key typed once the program has taken the last and
        waits for a key again, steadily."""
        if not self._to_type or self.status is not None:
            return
        now = time.monotonic()
        if now - self._typed_at < TYPING_GAP or not self.idle():
            self._idle_since = None
            return
        if self._idle_since is None:
            self._idle_since = now
        elif now - self._idle_since >= IDLE_STEADY:
            self.send(self._to_type.pop(0))
            self._typed_at = time.monotonic()
            self._idle_since = None

    def signals_pending(self):
        """The signals sent to the program that it has not taken yet, as a
        mask (bit n-1 for signal n): while it is stopped, a signal stays
        pending until it goes on."""
        try:
            with open("/proc/%d/status" % self.pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            return 0
        return int(fields.get("SigPnd", "0"), 16) | int(fields.get("ShdPnd", "0"), 16)

    def pending_input(self):
        """The number of bytes typed that nobody has read yet."""
        count = fcntl.ioctl(self.slave, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", count)[0]

    def signal(self, number):
        os.kill(self.pid, number)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program's exit, reading all it sends."""
        deadline = time.monotonic() + timeout
        while self.status is None:
            if time.monotonic() > deadline:
                self.close()
                raise TimeoutError_("program did not end within %ss" % timeout)
            self._pump(0.05)
        return Result(self.proc.returncode, bytes(self.raw),
                      self.snapshot() if self.emulate else None, self.rusage,
                      self.termios_before, self.termios_at_exit)


# wine, for WineSession.
WINE = os.environ.get("NAMESMITH_WINE") or "wine"


def pc_attribute(cell):
    """A cell's colours as the PC's attribute byte: blink, background, text
    colour; the terminal's default colours are the PC's start-up ones."""
    fg = 7 if cell.fg is None else cell.fg
    bg = 0 if cell.bg is None else cell.bg
    if not isinstance(fg, int) or not isinstance(bg, int):
        return None  # a colour the PC has not
    return (0x80 if cell.blink else 0) | (bg & 7) << 4 | fg


class ConsoleScreen:
    """The cells of a Windows console's window as readscreen.exe wrote them:
    rows of (character, attribute), the cursor (1-based) and whether it
    is hidden."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.rows = []
        for line in lines[:ROWS]:
            text, attributes = line.split("\t")
            self.rows.append([(c, int(attributes[2 * i:2 * i + 2], 16))
                              for i, c in enumerate(text)])
        _, x, y, shown = lines[-2].split()
        self.cursor = (int(x) + 1, int(y) + 1)
        self.cursor_hidden = shown == "0"

    def text(self, row):
        return "".join(c for c, _ in self.rows[row - 1])

    def dump(self):
        return "\n".join("%2d|%s|" % (r, self.text(r)) for r in range(1, ROWS + 1))


def pc_cells(snapshot):
    """A terminal snapshot's rows as (character, attribute), as ConsoleScreen
    keeps them."""
    return [[(c.data, pc_attribute(c)) for c in row] for row in snapshot.cells]


class WineSession(PtySession):
    """A Windows program under wine on the pseudo-terminal, run by
    readscreen.exe (READSCREEN_EXE), which makes the pipe of its key-wait
    notices (a Windows handle the program inherits) and passes them on to a
    FIFO here, and writes the console's cells out at the end. The screen as
    wine's console draws it on the terminal is `snapshot()`, as for a Linux
    program, good for waiting for a text; the cells themselves are
    `console()`. `stderr`: a file for standard error, where the reason line
    goes (None: the terminal). Wine must have its prefix (WINEPREFIX)
    made."""

    def __init__(self, argv, cwd, env=None, stderr=None, **kwargs):
        self.launcher = program("READSCREEN_EXE")
        self.stderr = stderr
        self.scratch = tempfile.mkdtemp(prefix="namesmith_wine_session_")
        self.runs = 0
        super().__init__(argv, cwd, env, **kwargs)

    def _start(self, argv, cwd, environment):
        self.runs += 1
        name = os.path.join(self.scratch, "run%d" % self.runs)
        os.mkfifo(name + ".notices")
        # Opened before the launcher opens it for writing: neither waits.
        notices = os.open(name + ".notices", os.O_RDONLY | os.O_NONBLOCK)
        self.pid_file, self.dump = name + ".pid", name + ".screen"
        environment.pop(KEY_WAIT_VARIABLE, None)
        err = open(self.stderr, "wb") if self.stderr else None
        try:
            proc = subprocess.Popen(
                [SETSID, "--ctty", WINE, self.launcher, "--notices",
                 name + ".notices", "--pid", self.pid_file, self.dump] + list(argv),
                cwd=cwd, env=environment, stdin=self.slave, stdout=self.slave,
                stderr=self.slave if err is None else err, close_fds=True)
        except BaseException:
            os.close(notices)
            raise
        finally:
            if err is not None:
                err.close()
        return proc, notices

    def send(self, data):
        # Wine's console takes the typed bytes off the terminal at once, so
        # the count of bytes unread there does not show that the program has
        # yet to take them: a key sent ends the key wait that was told of,
        # and the program is idle again only once it tells of a new one.
        self.waiting_for_key()
        self.key_wait = False
        super().send(data)

    def _console_pid(self, timeout):
        """The Windows process id of readscreen, in the program's console."""
        deadline = time.monotonic() + timeout
        pid = ""
        while not pid.endswith("\n"):
            if time.monotonic() > deadline:
                raise TimeoutError_("readscreen never ran the program")
            time.sleep(0.01)
            try:
                with open(self.pid_file) as f:
                    pid = f.read()
            except FileNotFoundError:
                pass
        return pid.strip()

    def console(self, timeout=DEFAULT_TIMEOUT):
        """The console's cells: now, read from the console of the running
        program, or as they were at its end."""
        if self.status is not None:
            return ConsoleScreen(self.dump)
        out = os.path.join(self.scratch, "now.screen")
        subprocess.run([WINE, self.launcher, "--attach", self._console_pid(timeout),
                        out], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True, timeout=timeout)
        return ConsoleScreen(out)

    def key_events(self, *keys, timeout=DEFAULT_TIMEOUT):
        """Puts key events into the program's console, as a Windows console
        gives them, in place of the bytes a terminal sends: each key
        "VK:SCAN:CHAR:STATE" (readscreen --keys), pressed and let go, or
        only let go with "up:" before it. Like send(), the key wait that
        was told of is over."""
        self.waiting_for_key()
        self.key_wait = False
        subprocess.run([WINE, self.launcher, "--keys", self._console_pid(timeout)]
                       + list(keys), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True, timeout=timeout)

    def close(self):
        super().close()
        shutil.rmtree(self.scratch, ignore_errors=True)


def screen_rows(snapshot):
    """The rows of a snapshot from the first to the last that shows text,
    without their trailing blanks: what a transcript writes for a screen."""
    rows = [snapshot.text(r).rstrip(" ") for r in range(1, ROWS + 1)]
    shown = [i for i, row in enumerate(rows) if row]
    return rows[shown[0]:shown[-1] + 1] if shown else []


def program(name):
    """The absolute path of a built program, named by the environment
    variable `name` as ctest sets it."""
    return os.path.abspath(os.environ.get(name) or "/nonexistent")


def require_programs(*names):
    """Fails a test module at once when a program it runs is not built."""
    for name in names:
        if not os.access(program(name), os.X_OK):
            raise RuntimeError("%s must name the built program (got %r)" % (
                name, os.environ.get(name)))


def hold_lock(test, path):
    """Another process takes a lockf lock on the whole file, as a board that
    keeps its user base open does, and holds it until the test ends; returns
    once the lock is held."""
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import fcntl,sys\n"
         "f=open(sys.argv[1],'r+b')\n"
         "fcntl.lockf(f, fcntl.LOCK_EX)\n"
         "print('locked', flush=True)\n"
         "sys.stdin.read()\n", path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def release():
        holder.stdin.close()
        holder.wait(10)
        holder.stdout.close()
    test.addCleanup(release)
    ready, _, _ = select.select([holder.stdout], [], [], 10)
    test.assertTrue(ready and holder.stdout.readline() == b"locked\n")


def run_pty(argv, cwd, keys=b"", timeout=DEFAULT_TIMEOUT):
    """Runs a program on a pty, sends the keys at once and waits for its end."""
    with PtySession(argv, cwd) as session:
        if keys:
            session.send(keys)
        return session.wait(timeout)


CLOSED = "closed"


def run_transcript(argv, cwd, stdin=b"", timeout=DEFAULT_TIMEOUT):
    """Runs a program with stdout and stderr to pipes and stdin from the given
    bytes (None: /dev/null; CLOSED: no file descriptor 0 at all). Returns
    (exit code, stdout bytes, stderr bytes)."""
    feed = isinstance(stdin, bytes)
    proc = subprocess.Popen(
        argv, cwd=cwd, stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
        preexec_fn=(lambda: os.close(0)) if stdin is CLOSED else None)
    try:
        out, err = proc.communicate(stdin if feed else None, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise TimeoutError_("%s did not end within %ss" % (argv, timeout))
    return proc.returncode, out, err


def scratch_directory(test, prefix):
    """A directory for one test, removed after it, that the unprivileged user
    of the access-denied cases can enter too."""
    directory = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(directory, 0o755)
    test.addCleanup(shutil.rmtree, directory, True)
    return directory


def board_environment(directory):
    """This process's environment with RA naming the board's directory and
    none of the drive mappings the caller may have set."""
    env = {k: v for k, v in os.environ.items()
           if k != "RA" and not k.startswith("NAMESMITH_DRIVE_")}
    env["RA"] = directory
    return env


def unprivileged(argv):
    """The command line run as the user and group nobody, without groups."""
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + list(argv)


def stderr_to(path, argv):
    """The command line with standard error sent to `path` in place of the
    terminal, for tests of the screen alone: on the terminal the line that
    says why a program ended goes below its screen, which may scroll."""
    return ["sh", "-c", 'exec "$0" "$@" 2>%s' % shlex.quote(path)] + list(argv)
