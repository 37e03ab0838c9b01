"""The programs beside board traffic as it really comes: nodes that open
USERS.BBS, read one of their records, change a byte of it outside the
three fields, write the whole record back and close, over and over, most
without any lock (boardnode.py on Linux; boardnode.asm in Debian's DOSBox),
a reader that keeps the base open, and a node that locks.

- Soak: passes of stylebatch (a style and /N /L /H, in a transcript) and
  of stylebrowse (/N /L /H /C on a pseudo-terminal, a style and y y y)
  over 32,768 and 327,680 records, beside mixes of nodes, run as the
  base's owner (a write lease can be had) and as another user with group
  write access (none can), on ext4 (an image on a loop device) and on a
  FUSE pass-through (failfs.py over that ext4). NAMESMITH_SOAK scales the
  passes (1, the default, is a few minutes).
- DosNodes: the same passes beside four DOSBoxes, each running a DOS node.
- Rewritten, FolderMoved, Reader, UndoneBetweenPasses, FullXfs: a base
  truncated and written back during a pass, the board's folder renamed
  away (and a copy put in its place), a reader that stays open, a record
  written back whole between stylebrowse's passes, a full xfs with and
  without a hole in the base.

What must hold for every pass: no pass dies by a signal; every end other
than 251 says why on standard error; no node's update is ever lost (the
node's byte holds the last value it wrote); and after each 251, with the
nodes stopped by SIGSTOP the moment the pass ended, every field the pass
was to restyle is in its style. A field out of style whose record a node
wrote back in the last MARGIN seconds before the pass's end (or was
writing when stopped) was undone after the last check, which no scheme without the board's help can stop: those are
counted apart and do not fail. During a pass the nodes run in bursts, so
that the pass's check rounds can find the base at rest. The figures of
every group are printed.

They need root, loop devices and FUSE (DOSBox and nasm for DosNodes,
mkfs.xfs for FullXfs), and skip with their reason where the machine has
none; scripts/ci/traffic.sh installs what they need and runs them. Run one
group with
    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 traffic_test.py Soak.test_stylebatch
"""

import collections
import contextlib
import itertools
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import boardnode  # noqa: E402
import disk_test  # noqa: E402
import harness  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
MAKEBOARD = harness.program("MAKEBOARD")
NODE = os.path.join(HERE, "boardnode.py")
DOS_NODE = os.path.join(HERE, "..", "dosbox", "boardnode.asm")
FAILFS = os.path.join(HERE, "failfs.py")

RS = model.RECORD_SIZE
FIELDS = "NLH"
NORMAL, ACCESS_DENIED, REPLACED, SHORT_WRITE, STILL_REWRITTEN = 251, 5, 32, 101, 170
NO_OPEN_BATCH, NO_BASE_BROWSE = 200, 33
# The ends a pass may have beside traffic, each with its reason line: the
# base kept open or locked past the wait (at the opening, stylebatch's 200
# and stylebrowse's 33), cut short, replaced, or still being rewritten.
ALLOWED = {NORMAL, ACCESS_DENIED, NO_OPEN_BATCH, NO_BASE_BROWSE, REPLACED, SHORT_WRITE,
           STILL_REWRITTEN}
SIZES = (32768, 327680)
SOAK = max(1, int(os.environ.get("NAMESMITH_SOAK", "1")))
SEED = int(os.environ.get("NAMESMITH_SOAK_SEED", "23"))
# Only the scenes whose name ("stylebatch ext4 owner 32768 rdwr") this
# matches, to replay one.
SCENES = re.compile(os.environ.get("NAMESMITH_SOAK_SCENES", ""))
# A node write that landed this close before the pass's end may have come
# after its last check.
MARGIN = float(os.environ.get("NAMESMITH_SOAK_MARGIN_MS", "50")) / 1000
# A pass over 327,680 records beside nodes that hold the base open 200 ms
# at a time waits for them before each of its runs: minutes.
PASS_TIMEOUT = 600
NOBODY = 65534
# Between the pass's updates of the nodes: bounds their logs over a soak
# and leaves the machine's other work some room, at thousands of updates
# a second a node.
NODE_GAP_MS = "1"
# The styles of the passes, taken in turn so that each pass changes every
# field with a letter: stylebatch's options, stylebrowse's menu keys.
BATCH_STYLES = (4, 5)
BROWSE_STYLES = (1, 4)
_TABLES = {}


def in_style(style):
    """A test of a field's text against a style: its letters as the style
    gives them (each style maps a letter to one case, wherever it stands)."""
    if style not in _TABLES:
        plain = bytes(range(256))
        _TABLES[style] = plain.translate(bytes.maketrans(
            bytes(range(65, 91)) + bytes(range(97, 123)),
            model.STYLES[style](bytes(range(65, 91)) + bytes(range(97, 123)))))
    table = _TABLES[style]
    return lambda text: text.translate(table) == text


def out_of_style(base, style):
    """(record, field letter) of every field of `base` not in `style`."""
    ok = in_style(style)
    found = []
    for letter in FIELDS:
        offset, _ = model.FIELDS[letter]
        room = RS - offset - 1
        for at in range(offset, len(base) - len(base) % RS, RS):
            if not ok(base[at + 1:at + 1 + min(base[at], room)]):
                found.append((at // RS, letter))
    return found


def reason_of(err, code):
    """The reason line on standard error, or None."""
    lines = err.decode("utf-8", "replace").rstrip("\n").split("\n")
    last = lines[-1] if lines else ""
    pattern = r"^(stylebatch|stylebrowse): .+ \(exit code %d\)$" % code
    return last if re.match(pattern, last) else None


def note_group(pgid):
    """Adds a process group of nodes to the file NAMESMITH_TRAFFIC_GROUPS
    names (scripts/ci/traffic.sh), whose way out ends the groups a killed
    test left running."""
    path = os.environ.get("NAMESMITH_TRAFFIC_GROUPS")
    if path:
        with open(path, "a") as f:
            f.write("%d\n" % pgid)


def run_tool(argv, **kwargs):
    return subprocess.run(argv, check=True, timeout=120, capture_output=True, **kwargs)


def make_base(records):
    where = tempfile.mkdtemp(prefix="namesmith-traffic-make-", dir="/tmp")
    try:
        run_tool([MAKEBOARD, where, "--records", str(records)])
        with open(os.path.join(where, "USERS.BBS"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(where, True)


def require_root():
    if os.geteuid() != 0:
        raise unittest.SkipTest("skipped: needs root (mounts)")
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "MAKEBOARD")


@contextlib.contextmanager
def loop_mount(work, fs, size_mb, name):
    """A file system of `fs` ("ext4", "xfs") on an image of `size_mb` MiB on
    a loop device, mounted at work/name; unmounted and detached at the end."""
    if not os.path.exists("/dev/loop-control"):
        raise unittest.SkipTest("skipped: no /dev/loop-control")
    mkfs = shutil.which("mkfs." + fs) or shutil.which("/usr/sbin/mkfs." + fs)
    if not mkfs:
        raise unittest.SkipTest("skipped: mkfs.%s is not installed" % fs)
    image = os.path.join(work, name + ".img")
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    options = {"ext4": ["-q", "-F", "-m", "0", "-b", "4096"], "xfs": ["-q", "-f"]}[fs]
    run_tool([mkfs] + options + [image])
    made = subprocess.run(["losetup", "--find", "--show", image], capture_output=True,
                          timeout=60)
    if made.returncode != 0:
        raise unittest.SkipTest("skipped: losetup: " + made.stderr.decode().strip())
    loop = made.stdout.decode().strip()
    mnt = os.path.join(work, name)
    os.mkdir(mnt)
    try:
        mounted = subprocess.run(["mount", loop, mnt], capture_output=True, timeout=60)
        if mounted.returncode != 0:
            raise unittest.SkipTest("skipped: mount: " + mounted.stderr.decode().strip())
        os.chmod(mnt, 0o755)
        try:
            yield mnt, loop
        finally:
            if subprocess.run(["umount", mnt], capture_output=True).returncode != 0:
                subprocess.run(["umount", "-l", mnt], capture_output=True)
    finally:
        subprocess.run(["losetup", "-d", loop], capture_output=True)
        os.unlink(image)


@contextlib.contextmanager
def fuse_mount(backing, mnt):
    """failfs.py (failing nothing) over `backing`, mounted at `mnt`."""
    if not os.path.exists("/dev/fuse"):
        raise unittest.SkipTest("skipped: no /dev/fuse")
    try:
        import fusepy  # noqa: F401
    except (ImportError, OSError) as e:
        raise unittest.SkipTest("skipped: python3-fusepy cannot be used: %s" % e)
    os.makedirs(mnt, exist_ok=True)
    daemon = subprocess.Popen([sys.executable, FAILFS, backing, mnt], stderr=subprocess.PIPE,
                              start_new_session=True)
    try:
        deadline = time.monotonic() + 10
        while not os.path.ismount(mnt):
            if daemon.poll() is not None or time.monotonic() > deadline:
                raise unittest.SkipTest("skipped: the FUSE file system did not mount: "
                                        + daemon.stderr.read().decode(errors="replace")[-300:])
            time.sleep(0.02)
        yield mnt
    finally:
        if subprocess.run(["umount", mnt], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", mnt], capture_output=True)
        try:
            daemon.wait(10)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        daemon.stderr.close()


class Board:
    """A board's folder on a file system: USERS.BBS (a copy of `original`)
    and CONFIG.RA naming the folder. `host` is where the harness writes
    the files (the FUSE backing), `path` where everyone else sees them.
    `shared`: the base and folder owned by root and group nobody, with group
    write access, for a pass run as nobody."""

    def __init__(self, host, path, original, shared):
        self.host, self.dir = host, path
        os.makedirs(host)
        self.base = os.path.join(path, "USERS.BBS")
        self.original = original
        with open(os.path.join(host, "USERS.BBS"), "wb") as f:
            f.write(original)
        with open(os.path.join(host, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(path))
        if shared:
            for name, mode in ((host, 0o775), (os.path.join(host, "USERS.BBS"), 0o664),
                               (os.path.join(host, "CONFIG.RA"), 0o664)):
                os.chown(name, 0, NOBODY)
                os.chmod(name, mode)
        else:
            os.chmod(host, 0o755)

    def read(self):
        """The base's bytes as every process sees them: flushed first, so
        that a FUSE mount's dirty pages (a node's stores through a mapping)
        have reached the file read."""
        fd = os.open(self.base, os.O_RDONLY)
        try:
            os.fsync(fd)
            size = os.fstat(fd).st_size
            chunks = []
            while sum(map(len, chunks)) < size:
                chunk = os.pread(fd, 1 << 22, sum(map(len, chunks)))
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)
        finally:
            os.close(fd)


# The node mixes: (kind, hold in ms) of each node. The reader (beside a
# node that writes, so that there is something to lose) and the locking
# nodes in mixes of their own, and all together.
HOLDS = (0, 5, 200)
MIXES = {
    "rdwr": [("rdwr", h) for h in HOLDS],
    "reopen": [("reopen", h) for h in HOLDS],
    "seek": [("seek", h) for h in HOLDS],
    "mmap": [("mmap", h) for h in HOLDS],
    "lock": [("lock", h) for h in HOLDS],
    "reader": [("reader", 0), ("rdwr", 0)],
    "all": [(k, h) for k in ("rdwr", "reopen", "seek", "mmap") for h in HOLDS]
    + [("lock", 5), ("reader", 0)],
    # Every kind without the long holds, for the short soak's large bases:
    # a pass waits for a node that keeps the base open before each run, and
    # the long holds make a pass over 327,680 records take minutes.
    "quick": [("rdwr", 0), ("reopen", 5), ("seek", 0), ("mmap", 5), ("lock", 0),
              ("reader", 0)],
}


class NodeLog:
    """What the harness knows of one node's updates: the last value it wrote
    to each of its records, when, and what fields, read from its log as it
    grows."""

    def __init__(self, kind, original, offset):
        self.kind = kind
        self.original = original
        self.offset = offset
        self.last = {}  # record -> (value, time the write was done by, fields)
        self.started = None  # (record, value) of a write that may or may not have landed
        self.updates = 0
        self.lost = 0
        self.lost_examples = []

    def lost_update(self, record, wrote, found):
        self.lost += 1
        if len(self.lost_examples) < 3:
            self.lost_examples.append("record %d: wrote %d, found %d" % (record, wrote, found))

    def check_byte(self, base, record):
        """A lost update of this node in `base`'s record, counted."""
        if record not in self.last:
            return
        value = base[record * RS + self.offset]
        wrote = self.last[record][0]
        maybe = self.started and self.started[0] == record and self.started[1] == value
        if value != wrote and not maybe:
            self.lost_update(record, wrote, value)

    def written_after(self, record, moment):
        """True when the node's last write of the record may have landed at
        or after `moment` (it was in flight when stopped, or done later)."""
        if self.started and self.started[0] == record:
            return True
        last = self.last.get(record)
        return last is not None and last[1] >= moment


class LinuxNodeLog(NodeLog):
    def __init__(self, kind, original, offset, path):
        super().__init__(kind, original, offset)
        self.path = path
        self.seen = 0
        self.found_lost = 0

    def refresh(self, now):
        try:
            _, losses, entries, started = boardnode.read_log(self.path, self.seen)
        except (OSError, struct.error):
            return
        self.seen += len(entries)
        self.updates += len(entries)
        for record, value, _, t1, fields in entries:
            self.last[record] = (value, t1, fields)
        self.started = started[:2] if started else None
        # Losses the node itself found on reading its byte back.
        for _ in range(losses - self.found_lost):
            self.lost_update(-1, -1, -1)
        self.found_lost = losses


class DosNodeLog(NodeLog):
    """A DOS node's log: six bytes an update, written once the base is
    closed; the harness notes when each entry was first seen, which the
    base's write came before."""

    ENTRY = 6

    def __init__(self, original, offset, path):
        super().__init__("dos", original, offset)
        self.path = path
        self.data = b""

    def refresh(self, now):
        try:
            with open(self.path, "rb") as f:
                f.seek(len(self.data))
                more = f.read()
        except OSError:
            return
        whole = (len(self.data) + len(more)) // self.ENTRY * self.ENTRY - len(self.data)
        if whole <= 0:
            return
        new, self.data = more[:whole], self.data + more[:whole]
        for at in range(0, len(new), self.ENTRY):
            record, value = struct.unpack_from("<IB", new, at)
            before = self.last.get(record, (self.original[record * RS + self.offset],))[0]
            # The node writes what it read plus one: a value read back that
            # is not the one it wrote last was an update lost.
            if value != (before + 1) & 0xFF:
                self.lost_update(record, (before + 1) & 0xFF, value)
            self.last[record] = (value, now, None)
            self.updates += 1

    def check_byte(self, base, record):
        # A write whose entry was not yet logged left one more.
        if record in self.last:
            value, wrote = base[record * RS + self.offset], self.last[record][0]
            if value not in (wrote, (wrote + 1) & 0xFF):
                self.lost_update(record, wrote, value)

    def written_after(self, record, moment):
        last = self.last.get(record)
        if last is None:
            return False
        return last[1] >= moment


class Nodes:
    """The nodes of a board in one process group, stopped and let go
    together."""

    def __init__(self, test, work, board, mix, seed):
        self.procs, self.logs, self.readers = [], [], set()
        self.board = board
        self.pgid = None
        self.phase_lock = threading.Lock()
        self.phases_done = None
        test.addCleanup(self.end)
        count = len(mix)
        for n, (kind, hold) in enumerate(mix):
            log = os.path.join(work, "node%d.log" % n)
            # A node that holds its copy waits as long again after the
            # write, so that it has the base open about half the time.
            gap = str(hold) if hold else NODE_GAP_MS
            self.spawn([sys.executable, NODE, board.base, log, kind, str(hold), str(n),
                        str(count), "--seed", str(seed), "--gap", gap])
            if kind == "reader":
                self.readers.add(self.procs[-1].pid)
            else:
                self.logs.append(LinuxNodeLog(kind, board.original,
                                              boardnode.BYTE_BASE + n, log))
        self.wait_going()

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                process_group=0 if self.pgid is None else self.pgid,
                                **kwargs)
        if self.pgid is None:
            self.pgid = proc.pid
            note_group(proc.pid)
        self.procs.append(proc)
        return proc

    def wait_going(self, timeout=60):
        """Returns once every node has made an update (a reader: has the base
        open)."""
        deadline = time.monotonic() + timeout
        while True:
            self.refresh()
            for proc in self.procs:
                if proc.poll() is not None:
                    raise AssertionError("a node ended (code %s)" % proc.returncode)
            readers_open = all(self.has_open(pid) for pid in self.readers)
            if readers_open and all(log.updates for log in self.logs):
                return
            if time.monotonic() > deadline:
                raise AssertionError("the nodes did not get going")
            time.sleep(0.01)

    def has_open(self, pid):
        target = os.stat(self.board.base)
        with contextlib.suppress(OSError):
            for name in os.listdir("/proc/%d/fd" % pid):
                with contextlib.suppress(OSError):
                    info = os.stat("/proc/%d/fd/%s" % (pid, name))
                    if (info.st_dev, info.st_ino) == (target.st_dev, target.st_ino):
                        return True
        return False

    def refresh(self):
        now = time.monotonic()
        for log in self.logs:
            log.refresh(now)

    def start_phases(self, seed):
        """Lets the nodes run in bursts while a pass runs, as callers come
        and go: busy for 50 to 400 ms, then stopped (SIGSTOP, wherever each
        is: holding a copy it read, or the base open) for 20 to 400 ms.
        Without quiet moments a pass beside constant traffic can only end
        with 170; with them its check rounds can find the base at rest, and
        a node let go again writes back the copy it held."""
        rng = random.Random(seed)
        self.phases_done = threading.Event()

        def phases():
            running = True
            while not self.phases_done.wait(rng.uniform(0.05, 0.4) if running
                                            else rng.uniform(0.02, 0.4)):
                with self.phase_lock:
                    if self.phases_done.is_set():
                        return
                    running = not running
                    os.killpg(self.pgid, signal.SIGCONT if running else signal.SIGSTOP)
        self.phaser = threading.Thread(target=phases, daemon=True)
        self.phaser.start()

    def stop(self):
        """Stops every node (SIGSTOP, which they cannot see coming), and the
        bursts, and returns once all are stopped."""
        with self.phase_lock:
            if self.phases_done is not None:
                self.phases_done.set()
            os.killpg(self.pgid, signal.SIGSTOP)
        deadline = time.monotonic() + 10
        for proc in self.procs:
            while not self.stopped(proc.pid) and time.monotonic() < deadline:
                time.sleep(0.0005)

    @staticmethod
    def stopped(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return True
        # Every thread: DOSBox has several.
        if state not in "TtZX":
            return False
        with contextlib.suppress(OSError):
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] not in "TtZX":
                        return False
        return True

    def go(self):
        os.killpg(self.pgid, signal.SIGCONT)

    def end(self):
        if self.pgid is None:
            return
        with self.phase_lock:
            if self.phases_done is not None:
                self.phases_done.set()
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pgid, signal.SIGKILL)
        for proc in self.procs:
            proc.wait()
        self.pgid = None


# DOSBox run headless, its drive C the board's folder and D the node's own
# folder (its program and log).
DOSBOX_CONFIG = """[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[cpu]
cycles=max
[autoexec]
mount c "{board}"
mount d "{own}"
c:
D:\\BOARDNOD {node} {nodes} {records} {seed}
exit
"""
DOSBOX_ENV = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
DOS_NODES = 4


def dosbox_missing():
    """Why DOSBox nodes cannot run here, or None."""
    for tool in ("dosbox", "nasm"):
        if shutil.which(tool) is None:
            return "no %s on PATH" % tool
    with tempfile.TemporaryDirectory() as scratch:
        conf = os.path.join(scratch, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(DOSBOX_CONFIG.split("mount")[0] + "exit\n")
        try:
            proc = subprocess.run(["dosbox", "-conf", conf, "-noconsole"], cwd=scratch,
                                  env=DOSBOX_ENV, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        except subprocess.TimeoutExpired:
            return "DOSBox did not end within 60 s"
        if proc.returncode != 0:
            return "DOSBox cannot run here: %s" % proc.stdout.decode(errors="replace")[-300:]
    return None


class DosNodes(Nodes):
    """DOS_NODES DOSBoxes, each running the DOS node on the board."""

    def __init__(self, test, work, board, seed):
        self.procs, self.logs, self.readers = [], [], set()
        self.board = board
        self.pgid = None
        self.phase_lock = threading.Lock()
        self.phases_done = None
        test.addCleanup(self.end)
        records = len(board.original) // RS
        for n in range(DOS_NODES):
            own = os.path.join(work, "dos%d" % n)
            os.mkdir(own)
            run_tool(["nasm", "-f", "bin", "-o", os.path.join(own, "BOARDNOD.COM"), DOS_NODE])
            conf = os.path.join(own, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(DOSBOX_CONFIG.format(board=board.dir, own=own, node=n, nodes=DOS_NODES,
                                             records=records, seed=seed + n))
            self.spawn(["dosbox", "-conf", conf, "-noconsole"], cwd=own, env=DOSBOX_ENV,
                       stderr=subprocess.STDOUT)
            self.logs.append(DosNodeLog(board.original, boardnode.BYTE_BASE + n,
                                        os.path.join(own, "NODE.LOG")))
        self.wait_going()


class Watch(threading.Thread):
    """Looks every millisecond, while a pass runs, how far the DOS nodes'
    logs have grown: an entry's base write came before the look that first
    saw it."""

    def __init__(self, nodes):
        super().__init__(daemon=True)
        self.done = threading.Event()
        self.dos = [log for log in nodes.logs if isinstance(log, DosNodeLog)]

    def run(self):
        while self.dos and not self.done.wait(0.001):
            now = time.monotonic()
            for log in self.dos:
                log.refresh(now)


class Figures:
    """The soak's figures, printed at the end of a group."""

    def __init__(self, title):
        self.title = title
        self.passes = 0
        self.ends = collections.Counter()
        self.updates = self.lost = self.undone = self.after_check = self.redone = 0
        self.redone_known = False
        self.signals = collections.Counter()
        self.failures = []
        self.by_scene = collections.defaultdict(collections.Counter)

    def fail(self, scene, what):
        self.failures.append("%s: %s" % (scene, what))

    def report(self):
        lines = ["", "%s: %d passes" % (self.title, self.passes),
                 "  ends by exit code: " + ", ".join(
                     "%s: %d" % kv for kv in sorted(self.ends.items(), key=str)),
                 "  ended by a signal: " + (", ".join(
                     "%s: %d" % kv for kv in sorted(self.signals.items())) or "none"),
                 "  node updates made: %d, lost: %d" % (self.updates, self.lost),
                 "  restyles undone behind 251: %d; undone after the last check: %d"
                 % (self.undone, self.after_check),
                 "  records restyled again (stylebatch): %s"
                 % (self.redone if self.redone_known else "n/a")]
        for scene, counts in sorted(self.by_scene.items()):
            lines.append("  %-44s %s" % (scene, " ".join(
                "%s=%d" % kv for kv in sorted(counts.items()))))
        if self.failures:
            lines.append("  failures (%d), the first:" % len(self.failures))
            lines += ["    " + f[:300] for f in self.failures[:60]]
        print("\n".join(lines), file=sys.stderr, flush=True)


class PassSession(harness.PtySession):
    """A stylebrowse pass on the pseudo-terminal whose end is seen at once
    (a pidfd beside the terminal), so that the nodes are stopped the moment
    it ends."""

    on_exit = None

    def spawn(self, argv, cwd, env=None):
        super().spawn(argv, cwd, env)
        self.pidfd = os.pidfd_open(self.pid)
        self.ended_at = None

    def _pump(self, wait):
        self._type_next()
        ready, _, _ = select.select([self.master, self.pidfd], [], [], wait)
        if self.pidfd in ready and self.ended_at is None:
            self.ended_at = time.monotonic()
            if self.on_exit:
                self.on_exit()
        super()._pump(0)

    def close(self):
        super().close()
        if getattr(self, "pidfd", -1) >= 0:
            os.close(self.pidfd)
            self.pidfd = -1


class Traffic(unittest.TestCase):
    """Runs passes beside nodes and checks each against their logs."""

    def scratch(self):
        work = tempfile.mkdtemp(prefix="namesmith-traffic-", dir="/tmp")
        os.chmod(work, 0o755)
        self.addCleanup(shutil.rmtree, work, True)
        return work

    def run_pass(self, program, board, before, style, nodes, user, scene, figures,
                 phase_seed):
        """One pass of `program` over the board beside the nodes (running);
        the nodes are stopped when it ends and left stopped. Checks the pass
        against the base as it began (`before`) and counts its figures.
        Returns the exit code and the base after."""
        figures.passes += 1
        prefix = harness.unprivileged([]) if user == "other" else []
        out_path = os.path.join(self.work, "out.txt")
        err_path = os.path.join(self.work, "err.txt")
        if program == "stylebatch":
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                proc = subprocess.Popen(prefix + [STYLEBATCH, "/%d" % style, "/N", "/L", "/H"],
                                        cwd=board.dir, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, start_new_session=True)
            watch = Watch(nodes)
            watch.start()
            nodes.start_phases(phase_seed)
            try:
                code = proc.wait(PASS_TIMEOUT)
                ended = time.monotonic()
                nodes.stop()
            except subprocess.TimeoutExpired:
                nodes.stop()
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                code = None
            finally:
                watch.done.set()
                watch.join()
        else:
            env = harness.board_environment(board.dir)
            argv = harness.stderr_to(err_path, prefix + [STYLEBROWSE, "/N", "/L", "/H", "/C"])
            with PassSession(argv, board.dir, env=env, emulate=False) as session:
                session.on_exit = nodes.stop
                watch = Watch(nodes)
                watch.start()
                nodes.start_phases(phase_seed)
                session.type(b"%dyyy" % style)
                try:
                    code = session.wait(PASS_TIMEOUT).code
                    ended = session.ended_at or time.monotonic()
                except harness.TimeoutError_:
                    code = None
                finally:
                    watch.done.set()
                    watch.join()
                    nodes.stop()
        with open(err_path, "rb") as f:
            err = f.read()
        nodes.refresh()
        after = board.read()
        counts = figures.by_scene[scene]
        if code is None:
            figures.ends["hung"] += 1
            figures.fail(scene, "the pass did not end within %d s" % PASS_TIMEOUT)
            return None, after
        if code < 0:
            name = signal.Signals(-code).name
            figures.signals[name] += 1
            figures.ends[name] += 1
            counts[name] += 1
            figures.fail(scene, "the pass died by %s: %s" % (name, err[-300:]))
        else:
            figures.ends[code] += 1
            counts["exit%d" % code] += 1
            if code != NORMAL:
                reason = reason_of(err, code)
                if reason is None:
                    figures.fail(scene, "exit %d without its reason line: %r" % (code, err[-300:]))
                elif code not in ALLOWED:
                    figures.fail(scene, "exit %d: %s" % (code, reason))
                else:
                    held = re.search(r"open in .*, pid (\d+)", reason)
                    if held and int(held.group(1)) in nodes.readers:
                        figures.fail(scene, "a reader stopped the pass: %s" % reason)
        # No node's update lost, whatever the end.
        for log in nodes.logs:
            lost_before = log.lost
            for record in log.last:
                log.check_byte(after, record)
            if log.lost > lost_before:
                counts["lost"] += log.lost - lost_before
                figures.lost += log.lost - lost_before
                figures.fail(scene, "%d updates of a %s node lost (%s)" % (
                    log.lost - lost_before, log.kind, "; ".join(log.lost_examples)))
                log.lost_examples = []
        if code == NORMAL:
            self.check_styled(before, after, style, nodes, ended, scene, figures, counts)
            if program == "stylebatch":
                with open(out_path, "rb") as f:
                    lines = f.read().count(model.glyphs(model.PROGRESS).encode())
                figures.redone_known = True
                figures.redone += max(0, lines - len(after) // RS)
        return code, after

    def check_styled(self, before, after, style, nodes, ended, scene, figures, counts):
        """After a 251 every field in its style, but those a node wrote back
        after the last check. `before`: the base as the pass began."""
        last_check = ended - MARGIN

        owners = {}
        for log in nodes.logs:
            for record in log.last:
                owners[record] = log
        undone = []
        for record, letter in out_of_style(after, style):
            log = owners.get(record)
            if log is not None and log.written_after(record, last_check):
                figures.after_check += 1
                counts["after_check"] += 1
            else:
                # How long before the end the node's last write of it landed.
                landed = log and log.last.get(record, (0, None))[1]
                undone.append((record, letter, log.kind if log else "no node",
                               "%.0f ms" % ((ended - landed) * 1000) if landed else "?"))
        if undone:
            figures.undone += len(undone)
            counts["undone"] += len(undone)
            record = undone[0][0]
            last = owners[record].last.get(record) if record in owners else None
            wrote = last[2] if last and last[2] else None

            def texts(whole):
                return "/".join(repr(model.field(whole, g))[1:] for g in FIELDS)
            figures.fail(scene, "251 with %d fields out of style, the first: %s; record %d "
                         "as the pass began %s, now %s, as the node last wrote it %s" % (
                             len(undone), ", ".join(
                                 "record %d %s (%s node, written %s before the end)" % u
                                 for u in undone[:5]),
                             record, texts(before[record * RS:(record + 1) * RS]),
                             texts(after[record * RS:(record + 1) * RS]),
                             texts(self.as_record(wrote))
                             if wrote else "?"))

    @staticmethod
    def as_record(fields):
        """A record holding the Name, Location and Handle bytes of a node's
        log entry at their places."""
        record = bytearray(RS)
        at = 0
        for a, b in boardnode.FIELD_SLICES:
            record[a:b] = fields[at:at + b - a]
            at += b - a
        return bytes(record)

    def soak(self, program, figures, scenes):
        """Runs each scene (file system, user, records, mix, passes)."""
        styles = BATCH_STYLES if program == "stylebatch" else BROWSE_STYLES
        originals = {}
        for n, (fs, user, records, mix, passes) in enumerate(scenes):
            scene = "%s %s %s %d %s" % (program, fs, user, records, mix)
            if records not in originals:
                originals[records] = make_base(records)
            host, path = self.roots[fs]
            board = Board(os.path.join(host, "board%d" % n), os.path.join(path, "board%d" % n),
                          originals[records], user == "other")
            logs = os.path.join(self.work, "logs%d" % n)
            os.mkdir(logs)
            if mix == "dos":
                nodes = DosNodes(self, logs, board, SEED + n)
            else:
                nodes = Nodes(self, logs, board, MIXES[mix], SEED + n)
            try:
                before = board.original
                for p in range(passes):
                    # The pass starts at a moment of the traffic's own.
                    time.sleep(random.Random(SEED + n * 100 + p).uniform(0, 0.05))
                    started = time.monotonic()
                    _, before = self.run_pass(program, board, before, styles[p % 2], nodes,
                                              user, scene, figures, SEED + n * 100 + p)
                    figures.by_scene[scene]["ms"] += int((time.monotonic() - started) * 1000)
                    nodes.go()
            finally:
                nodes.end()
            figures.updates += sum(log.updates for log in nodes.logs)
            figures.by_scene[scene]["updates"] += sum(log.updates for log in nodes.logs)
            shutil.rmtree(logs, True)
            shutil.rmtree(board.host, True)


def scenes_for(program):
    """The soak's scenes of one program. From NAMESMITH_SOAK=2 on: every file
    system, user and mix, NAMESMITH_SOAK passes each over the small base and
    half as many over the large one (the quick mix only for the large). The
    short soak of NAMESMITH_SOAK=1 takes every mix over the small base on
    two of the four file systems and users, in turn, and the quick mix on
    each over the large base, one pass each."""
    scenes = []
    # In this order every mix meets both file systems and both users.
    pairs = [("ext4", "owner"), ("ext4", "other"), ("fuse", "other"), ("fuse", "owner")]
    for (fs, user), records, mix in itertools.product(pairs, SIZES, MIXES):
        small = records == SIZES[0]
        if (mix == "quick") == small:
            continue
        turn = (pairs.index((fs, user)) + list(MIXES).index(mix)) % 2
        if SOAK == 1 and small and turn:
            continue
        passes = SOAK if small else max(1, SOAK // 2)
        if SCENES.search("%s %s %s %d %s" % (program, fs, user, records, mix)):
            scenes.append((fs, user, records, mix, passes))
    return scenes


class Soak(Traffic):
    """Both programs beside every mix of Linux nodes, as the owner and as
    another user, on ext4 and on a FUSE pass-through."""

    @classmethod
    def setUpClass(cls):
        require_root()

    def setUp(self):
        self.work = self.scratch()
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        ext4, _ = stack.enter_context(loop_mount(self.work, "ext4", 1536, "ext4"))
        backing = os.path.join(ext4, "backing")
        os.mkdir(backing)
        os.chmod(backing, 0o755)
        fuse = stack.enter_context(fuse_mount(backing, os.path.join(self.work, "fuse")))
        self.roots = {"ext4": (ext4, ext4), "fuse": (backing, fuse)}

    def soak_program(self, program):
        figures = Figures("%s beside Linux nodes (NAMESMITH_SOAK=%d)" % (program, SOAK))
        try:
            self.soak(program, figures, scenes_for(program))
        finally:
            figures.report()
        self.assertEqual(figures.failures, [])

    def test_stylebatch(self):
        self.soak_program("stylebatch")

    def test_stylebrowse(self):
        self.soak_program("stylebrowse")


class DosNodesSoak(Traffic):
    """Both programs beside four DOSBoxes, each running the DOS node, as the
    owner and as another user, on ext4."""

    @classmethod
    def setUpClass(cls):
        require_root()
        missing = dosbox_missing()
        if missing:
            raise unittest.SkipTest("skipped: " + missing)

    def setUp(self):
        self.work = self.scratch()
        stack = contextlib.ExitStack()
        self.addCleanup(stack.close)
        ext4, _ = stack.enter_context(loop_mount(self.work, "ext4", 1024, "ext4"))
        self.roots = {"ext4": (ext4, ext4)}

    def test_both_programs(self):
        figures = Figures("both programs beside %d DOSBoxes (NAMESMITH_SOAK=%d)"
                          % (DOS_NODES, SOAK))
        try:
            for program in ("stylebatch", "stylebrowse"):
                scenes = [("ext4", user, records, "dos", SOAK * (2 if records == SIZES[0] else 1))
                          for user in ("owner", "other") for records in SIZES
                          if SCENES.search("%s ext4 %s %d dos" % (program, user, records))]
                self.soak(program, figures, scenes)
        finally:
            figures.report()
        self.assertEqual(figures.failures, [])


class Focused(unittest.TestCase):
    """A board of its own for each case, on this machine's /tmp."""

    RECORDS = 327680  # a pass long enough to be caught in its middle
    TRIES = 5

    @classmethod
    def setUpClass(cls):
        require_root()
        cls.original = make_base(cls.RECORDS)
        cls.styled = model.restyle(cls.original, [model.upcase_text], FIELDS)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="namesmith-traffic-", dir="/tmp")
        os.chmod(self.work, 0o755)
        self.addCleanup(shutil.rmtree, self.work, True)

    def board(self, name="board"):
        board = Board(os.path.join(self.work, name), os.path.join(self.work, name),
                      self.original, False)
        return board

    def start(self, program, board):
        """Starts a pass of style 4 over the three fields; returns a function
        that waits for its end and gives (exit code, standard error)."""
        err_path = os.path.join(self.work, "err-%s.txt" % program)
        if program == "stylebatch":
            err = open(err_path, "wb")
            proc = subprocess.Popen([STYLEBATCH, "/4", "/N", "/L", "/H"], cwd=board.dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, start_new_session=True)
            err.close()
            self.addCleanup(lambda: proc.poll() is None and (os.killpg(proc.pid, 9), proc.wait()))

            def finish():
                code = proc.wait(PASS_TIMEOUT)
                with open(err_path, "rb") as f:
                    return code, f.read()
            return finish, proc.poll
        session = harness.PtySession(
            harness.stderr_to(err_path, [STYLEBROWSE, "/N", "/L", "/H", "/C"]), board.dir,
            env=harness.board_environment(board.dir), emulate=False)
        self.addCleanup(session.close)
        session.type(b"4yyy")

        def finish():
            code = session.wait(PASS_TIMEOUT).code
            with open(err_path, "rb") as f:
                return code, f.read()

        def poll():
            session._pump(0)
            return session.status
        return finish, poll

    def first_record(self, base):
        """The first record, or None while a pass holds its lease."""
        try:
            fd = os.open(base, os.O_RDONLY | os.O_NONBLOCK)
        except (BlockingIOError, FileNotFoundError):
            return None
        try:
            return os.pread(fd, RS, 0)
        finally:
            os.close(fd)

    def in_the_middle(self, program, board, change):
        """Runs a pass and applies change() once its first record is
        restyled, with the pass still running (up to TRIES passes on fresh
        copies of the base). Returns (exit code, standard error)."""
        for _ in range(self.TRIES):
            finish, poll = self.start(program, board)
            deadline = time.monotonic() + PASS_TIMEOUT
            # Looked at every 20 ms: each look breaks the pass's lease.
            while poll() is None and self.first_record(board.base) in (None, self.original[:RS]):
                self.assertLess(time.monotonic(), deadline, "the pass never got under way")
                time.sleep(0.02)
            if poll() is None:
                change()
                return finish()
            finish()
            with open(board.base, "wb") as f:
                f.write(self.original)
        self.fail("every pass ended before it could be changed in its middle")

    def assert_reason(self, code, err):
        self.assertIsNotNone(reason_of(err, code), "exit %d without its reason line: %r"
                             % (code, err[-300:]))


class Rewritten(Focused):
    """A maintenance tool reads the whole base, then during a pass opens it
    with O_TRUNC and writes it all back: the pass never ends with 251 while
    a field is out of style."""

    RUNS = 10 * SOAK

    def test_truncated_and_written_back(self):
        ends = collections.Counter()
        for run in range(self.RUNS):
            with self.subTest(run=run):
                board = self.board("board%d" % run)

                def rewrite():
                    fd = os.open(board.base, os.O_WRONLY | os.O_TRUNC)
                    try:
                        os.write(fd, self.original)
                    finally:
                        os.close(fd)
                code, err = self.in_the_middle("stylebatch", board, rewrite)
                ends[code] += 1
                after = board.read()
                self.assertEqual(len(after), len(self.original))
                if code == NORMAL:
                    self.assertEqual(len(out_of_style(after, 4)), 0,
                                     "251 with the base only partly restyled")
                else:
                    self.assertIn(code, ALLOWED)
                    self.assert_reason(code, err)
                shutil.rmtree(board.host, True)
        print("\ntruncated and written back during a pass: %s" % ", ".join(
            "exit %s: %d" % kv for kv in sorted(ends.items())), file=sys.stderr)


class FolderMoved(Focused):
    """The board's folder renamed away during a pass, or renamed away with a
    copy put in its place: the pass ends with 32, never 251, and writes
    nothing to the copy."""

    def test_renamed_away_or_swapped(self):
        for program, swap in itertools.product(("stylebatch", "stylebrowse"), (False, True)):
            with self.subTest(program=program, swap=swap):
                board = self.board("board-%s-%d" % (program, swap))
                away = board.host + ".away"

                def move():
                    os.rename(board.host, away)
                    if swap:
                        Board(board.host, board.dir, self.original, False)
                code, err = self.in_the_middle(program, board, move)
                self.assertEqual(code, REPLACED, err[-300:])
                self.assert_reason(code, err)
                if swap:
                    self.assertEqual(board.read(), self.original, "the copy was written")
                shutil.rmtree(away, True)
                shutil.rmtree(board.host, True)


class Reader(Focused):
    """A process that keeps the base open only for reading (a backup, a
    door that shows the callers) all through the pass: it stops no pass,
    and every field is restyled."""

    def test_a_reader_stays_open(self):
        for program in ("stylebatch", "stylebrowse"):
            with self.subTest(program=program):
                board = self.board("board-" + program)
                log = os.path.join(self.work, "reader-%s.log" % program)
                reader = subprocess.Popen([sys.executable, NODE, board.base, log, "reader", "0",
                                           "0", "1"], stdin=subprocess.DEVNULL, process_group=0)
                note_group(reader.pid)
                self.addCleanup(lambda: reader.poll() is None and (reader.kill(), reader.wait()))
                nodes = Nodes.__new__(Nodes)
                nodes.board = board
                deadline = time.monotonic() + 30
                while not Nodes.has_open(nodes, reader.pid):
                    self.assertLess(time.monotonic(), deadline, "the reader never opened the base")
                    time.sleep(0.01)
                finish, _ = self.start(program, board)
                code, err = finish()
                self.assertIsNone(reader.poll(), "the reader ended")
                reader.kill()
                reader.wait()
                self.assertEqual((code, err), (NORMAL, b""))
                self.assertEqual(board.read(), self.styled)


class UndoneBetweenPasses(Focused):
    """stylebrowse /N /L /H /C restyles one field a pass. A node that read a
    record before the Name pass writes it back whole while a later pass
    runs: the run's 251 means every field it restyled is in its style, the
    Name of that record too (each later pass keeps the earlier fields in
    their style)."""

    def test_a_name_written_back_during_the_location_pass(self):
        board = self.board()
        record = self.RECORDS // 2
        held = self.original[record * RS:(record + 1) * RS]

        def write_back():
            fd = os.open(board.base, os.O_RDWR)
            try:
                os.pwrite(fd, held, record * RS)
            finally:
                os.close(fd)

        for _ in range(self.TRIES):
            finish, poll = self.start("stylebrowse", board)
            deadline = time.monotonic() + PASS_TIMEOUT
            # The Location pass is under way once the first record's
            # Location is restyled.
            location = model.FIELDS["L"][0]
            while poll() is None:
                first = self.first_record(board.base)
                if first is not None and first[location:location + 26] != \
                        self.original[location:location + 26]:
                    break
                self.assertLess(time.monotonic(), deadline, "the Location pass never began")
                time.sleep(0.02)
            if poll() is None:
                write_back()
                code, err = finish()
                break
            finish()
            with open(board.base, "wb") as f:
                f.write(self.original)
        else:
            self.fail("every run ended before its Location pass could be met")
        after = board.read()
        if code == NORMAL:
            self.assertEqual(out_of_style(after, 4), [], "251 with fields out of style")
        else:
            self.assertIn(code, ALLOWED)
            self.assert_reason(code, err)


class FullXfs(unittest.TestCase):
    """USERS.BBS on a full xfs: without a hole the pass restyles every record
    in place (no block is needed) and ends with 251; with a page punched out
    of the base it ends with 101 and no record is torn."""

    RECORDS = 1500  # six runs

    @classmethod
    def setUpClass(cls):
        require_root()
        cls.work = tempfile.mkdtemp(prefix="namesmith-traffic-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        stack = contextlib.ExitStack()
        cls.addClassCleanup(stack.close)
        # 300 MiB: the least mkfs.xfs makes.
        cls.mnt, cls.loop = stack.enter_context(loop_mount(cls.work, "xfs", 300, "xfs"))
        cls.base = os.path.join(cls.mnt, "USERS.BBS")
        cls.fill = os.path.join(cls.mnt, "FILL")
        cls.original = make_base(cls.RECORDS)
        cls.styled = model.restyle(cls.original, [model.upcase_text], FIELDS)

    def fill_disk(self):
        disk_test.FullDisk.fill_disk(self)

    def test_with_and_without_a_hole(self):
        page = os.sysconf("SC_PAGE_SIZE")
        # No hole; a hole at a page within the second run that cuts a record.
        for hole in (None, 100 * page):
            with self.subTest(hole=hole):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.fill)
                disk_test.write_synced(self.base, self.original)
                if hole is not None:
                    run_tool(["fallocate", "--punch-hole", "--offset", str(hole),
                              "--length", str(page), self.base])
                old = disk_test.read(self.base)
                self.fill_disk()
                code, out, err = disk_test.batch(self.mnt)
                after = disk_test.read(self.base)
                if hole is None:
                    self.assertEqual((code, err), (NORMAL, b""))
                    self.assertEqual(after, self.styled)
                else:
                    self.assertEqual(code, SHORT_WRITE, err)
                    self.assertIn(b"USERS.BBS: no space left on device (exit code 101)", err)
                    disk_test.DiskCase.assert_untorn(self, after, old)


if __name__ == "__main__":
    unittest.main()
