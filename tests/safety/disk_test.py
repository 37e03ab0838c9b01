"""Disks that fail: the programs on a full file system and on one whose
writes, flushes or reads fail, where a pass must never end with 251 while
records are not on the disk, and never leave a record torn.

- FullDisk: a small ext4 image on a loop device, filled to the last block,
  with one page punched out of USERS.BBS (as a sparse or preallocated base
  has): the pass ends with 101 before it stores anything of the run with
  the hole, every record is wholly old or wholly restyled, also after the
  file system is unmounted and mounted again. With undo records kept
  (NAMESMITH_UNDO), on the full disk and elsewhere: a folder with no room
  ends the pass before it writes anything, one that fills during the pass
  ends it before the run it cannot record, and styleundo puts back what
  reached the base.
- FailingDisk: USERS.BBS on a pass-through FUSE file system (failfs.py,
  python3-fusepy) whose writes, flushes or reads fail with EIO or ENOSPC,
  also with direct_io (no shared mappings): the documented code, never 251;
  and stylebrowse's change passes on failing writes.
- SlowDisk: USERS.BBS on the same file system with a flush that takes
  0.8 s, as a small board's memory card does: the keys stylebrowse's sysop
  types while a pass flushes are each taken as they came.

They need root, /dev/loop-control and /dev/fuse, and skip with the reason
where the machine has none. Every mount and loop device is undone at the
end, also when a test fails. Run one group with
    STYLEBATCH=... STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 disk_test.py ClassName
"""

import contextlib
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402
import typist  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
STYLEBROWSE = harness.program("STYLEBROWSE")
STYLEUNDO = harness.program("STYLEUNDO")
MAKEBOARD = harness.program("MAKEBOARD")
RECORD = model.RECORD_SIZE
RUN_RECORDS = 256  # the records a pass stores under one lock
PAGE = os.sysconf("SC_PAGE_SIZE")
TIMEOUT = 60
NORMAL, WRITE_FAULT, READ_FAULT, SHORT_WRITE = 251, 29, 30, 101
ARGS = ["/4", "/N", "/L", "/H"]


def restyled(base):
    return model.restyle(base, [model.upcase_text], "NLH")


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, timeout=TIMEOUT, capture_output=True, **kwargs)


def make_base(records):
    where = tempfile.mkdtemp(prefix="namesmith-disk-board-", dir="/tmp")
    try:
        run([MAKEBOARD, where, "--records", str(records)])
        with open(os.path.join(where, "USERS.BBS"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(where, True)


def write_synced(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def require(device):
    """Skips a test class on a machine where it cannot mount."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("skipped: needs root (mounts)")
    if not os.path.exists(device):
        raise unittest.SkipTest("skipped: no %s" % device)
    harness.require_programs("STYLEBATCH", "STYLEBROWSE", "STYLEUNDO", "MAKEBOARD")


def batch(directory, undo=None):
    """stylebatch's pass in `directory`, keeping undo records in the folder
    `undo` where one is named."""
    argv = [STYLEBATCH] + ARGS
    if undo is not None:
        argv = ["/usr/bin/env", "NAMESMITH_UNDO=" + undo] + argv
    code, out, err = harness.run_transcript(argv, directory, b"x", TIMEOUT)
    return code, out.decode("utf-8", "replace"), err


def undo_all(test, folder):
    """styleundo over every record in the folder; it must end with 251."""
    records = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    test.assertTrue(records, "no undo record")
    code, out, err = harness.run_transcript([STYLEUNDO] + records, folder, None, TIMEOUT)
    test.assertEqual(code, NORMAL, err)
    return out.decode("utf-8", "replace")


class DiskCase(unittest.TestCase):
    def assert_untorn(self, after, old):
        """Every record of `after` wholly old or wholly restyled, the
        restyled ones first. Returns how many lead."""
        new = restyled(old)
        self.assertEqual(len(after), len(old), "the size changed")
        leading, seen_old = 0, False
        for n in range(len(old) // RECORD):
            at = slice(n * RECORD, (n + 1) * RECORD)
            is_new, is_old = after[at] == new[at], after[at] == old[at]
            self.assertTrue(is_new or is_old, "record %d is torn" % n)
            if is_new and not is_old:
                self.assertFalse(seen_old, "record %d restyled after an old one" % n)
                leading = n + 1
            seen_old = seen_old or (is_old and not is_new)
        return leading


class FullDisk(DiskCase):
    """A page punched out of USERS.BBS on a full ext4: 101, no record torn."""

    RECORDS = 1500  # six runs

    @classmethod
    def setUpClass(cls):
        require("/dev/loop-control")
        for tool in ("mkfs.ext4", "losetup", "mount", "umount", "fallocate"):
            if not shutil.which(tool):
                raise unittest.SkipTest("skipped: %s is not installed" % tool)
        cls.work = tempfile.mkdtemp(prefix="namesmith-disk-", dir="/tmp")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        image = os.path.join(cls.work, "disk.img")
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        run(["mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096", image])
        made = subprocess.run(["losetup", "--find", "--show", image],
                              capture_output=True, timeout=TIMEOUT)
        if made.returncode != 0:
            raise unittest.SkipTest("skipped: losetup: " + made.stderr.decode().strip())
        cls.loop = made.stdout.decode().strip()
        cls.addClassCleanup(subprocess.run, ["losetup", "-d", cls.loop], timeout=TIMEOUT)
        cls.mnt = os.path.join(cls.work, "mnt")
        os.mkdir(cls.mnt)
        mounted = subprocess.run(["mount", cls.loop, cls.mnt], capture_output=True,
                                 timeout=TIMEOUT)
        if mounted.returncode != 0:
            raise unittest.SkipTest("skipped: mount: " + mounted.stderr.decode().strip())
        cls.addClassCleanup(subprocess.run, ["umount", "-l", cls.mnt], timeout=TIMEOUT)
        cls.base = os.path.join(cls.mnt, "USERS.BBS")
        cls.fill = os.path.join(cls.mnt, "FILL")
        cls.original = make_base(cls.RECORDS)

    def remount(self):
        run(["umount", self.mnt])
        run(["mount", self.loop, self.mnt])

    def fill_disk(self):
        """Takes every free block: writes until the disk is full, then
        allocates block by block what the first estimate left."""
        fd = os.open(self.fill, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            chunk = bytes(1 << 16)
            with contextlib.suppress(OSError):
                while True:
                    os.write(fd, chunk)
            os.fsync(fd)
            size = os.fstat(fd).st_size
            while True:
                try:
                    os.posix_fallocate(fd, size, PAGE)
                except OSError as e:
                    self.assertEqual(e.errno, errno.ENOSPC)
                    break
                size += PAGE
            os.fsync(fd)
        finally:
            os.close(fd)

    def test_a_hole_on_a_full_disk(self):
        size = len(self.original)
        # The hole at the first page, at the page that the first two runs
        # share, at a page within the second run that cuts a record, and at
        # the last page.
        shared = RUN_RECORDS * RECORD // PAGE * PAGE
        for hole in (0, shared, 100 * PAGE, (size - 1) // PAGE * PAGE):
            with self.subTest(hole=hole):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(self.fill)
                write_synced(self.base, self.original)
                run(["fallocate", "--punch-hole", "--offset", str(hole),
                     "--length", str(PAGE), self.base])
                old = read(self.base)
                self.fill_disk()
                code, out, err = batch(self.mnt)
                self.assertEqual(code, SHORT_WRITE, err)
                # Every run before the one the hole starts in is restyled;
                # nothing of that run or after it is written.
                first = hole // (RUN_RECORDS * RECORD) * RUN_RECORDS * RECORD
                want = restyled(old)[:first] + old[first:]
                after = read(self.base)
                self.assert_untorn(after, old)
                self.assertEqual(after, want)
                self.assertIn(b"USERS.BBS: no space left on device (exit code 101)", err)
                self.remount()
                self.assertEqual(read(self.base), want, "after mounting again")


    def test_undo_records_and_a_full_disk(self):
        # The base with a hole on the full disk, its records elsewhere: the
        # pass ends at the hole's run, and the record puts back every run
        # before it.
        folder = os.path.join(self.work, "undo")
        os.mkdir(folder)
        self.addCleanup(shutil.rmtree, folder, True)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.fill)
        write_synced(self.base, self.original)
        hole = 2 * RUN_RECORDS * RECORD + PAGE
        run(["fallocate", "--punch-hole", "--offset", str(hole), "--length", str(PAGE),
             self.base])
        old = read(self.base)
        full = os.path.join(self.mnt, "undo")
        os.mkdir(full)
        self.addCleanup(shutil.rmtree, full, True)
        self.fill_disk()
        code, out, err = batch(self.mnt, folder)
        self.assertEqual(code, SHORT_WRITE, err)
        self.assertNotEqual(read(self.base), old)
        undo_all(self, folder)
        self.assertEqual(read(self.base), old)
        # The records on the full disk, the base elsewhere: no room for the
        # first one ends the pass before anything is written, and no file
        # is left behind.
        board = os.path.join(self.work, "board")
        os.mkdir(board)
        self.addCleanup(shutil.rmtree, board, True)
        elsewhere = os.path.join(board, "USERS.BBS")
        write_synced(elsewhere, self.original)
        code, out, err = batch(board, full)
        self.assertEqual(code, SHORT_WRITE, err)
        self.assertIn("Runtime error 101 at WriteUndoRecord.", out)
        self.assertEqual(err, b"stylebatch: %s: no space left on device (exit code 101)\n"
                         % full.encode())
        self.assertEqual(read(elsewhere), self.original)
        self.assertEqual(os.listdir(full), [])
        # Room for a run's changes or two: the pass ends before the run it
        # cannot record, and what it stored comes back.
        with open(self.fill, "r+b") as f:
            f.truncate(os.fstat(f.fileno()).st_size - 12 * PAGE)
            os.fsync(f.fileno())
        code, out, err = batch(board, full)
        self.assertEqual(code, SHORT_WRITE, err)
        self.assertIn("Runtime error 101 at WriteUndoRecord.", out)
        after = read(elsewhere)
        stored = self.assert_untorn(after, self.original)
        self.assertTrue(0 < stored < self.RECORDS, "records restyled: %d" % stored)
        self.assertEqual(stored % RUN_RECORDS, 0, "the pass ended inside a run")
        self.assertNotIn("Nothing", undo_all(self, full))
        self.assertEqual(read(elsewhere), self.original)


class FuseCase(DiskCase):
    """USERS.BBS on failfs.py over a fresh copy of a base of RECORDS."""

    @classmethod
    def setUpClass(cls):
        require("/dev/fuse")
        try:
            import fusepy  # noqa: F401
        except (ImportError, OSError) as e:
            raise unittest.SkipTest("skipped: python3-fusepy cannot be used: %s" % e)
        cls.original = make_base(cls.RECORDS)

    @contextlib.contextmanager
    def mounted(self, failures, direct_io, slow_fsync=0):
        """The mount point of a failfs over a fresh copy of the base; unmounted
        at the end whatever happens, then the backing file's bytes are kept
        in self.after."""
        work = tempfile.mkdtemp(prefix="namesmith-fuse-", dir="/tmp")
        backing, mnt = os.path.join(work, "backing"), os.path.join(work, "mnt")
        os.mkdir(backing)
        os.mkdir(mnt)
        write_synced(os.path.join(backing, "USERS.BBS"), self.original)
        argv = [sys.executable, os.path.join(HERE, "failfs.py"), backing, mnt]
        argv += ["--fail=" + f for f in failures] + (["--direct-io"] if direct_io else [])
        argv += ["--slow-fsync=%d" % slow_fsync] if slow_fsync else []
        daemon = subprocess.Popen(argv, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 10
            while not os.path.ismount(mnt):
                if daemon.poll() is not None or time.monotonic() > deadline:
                    self.skipTest("skipped: the FUSE file system did not mount: "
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
            self.after = read(os.path.join(backing, "USERS.BBS"))
            shutil.rmtree(work, True)


class FailingDisk(FuseCase):
    """USERS.BBS on a FUSE file system that fails writes, the flush or reads
    on demand: the documented code, never 251 with records not on the disk."""

    RECORDS = 2000  # past 1 MiB

    def test_failures(self):
        # what fails, with direct_io, the exit code, the reason, and whether
        # any record may reach the disk (writes that succeed).
        eio = b"input/output error"
        full = b"no space left on device"
        cases = [
            (["write:EIO"], False, WRITE_FAULT, eio, False),
            (["write:ENOSPC"], False, SHORT_WRITE, full, False),
            (["fsync:EIO"], False, WRITE_FAULT, eio, True),
            (["fsync:ENOSPC"], False, SHORT_WRITE, full, True),
            (["read@1048576:EIO"], False, READ_FAULT, eio, True),
            (["write:EIO"], True, WRITE_FAULT, b"write fault", False),
            (["write:ENOSPC"], True, SHORT_WRITE, b"could not be written whole", False),
            (["fsync:EIO"], True, WRITE_FAULT, eio, True),
            (["read@1048576:EIO"], True, READ_FAULT, b"read fault", True),
        ]
        for failures, direct_io, want_code, reason, some_written in cases:
            with self.subTest(failures=failures, direct_io=direct_io):
                with self.mounted(failures, direct_io) as mnt:
                    code, out, err = batch(mnt)
                    self.assertEqual(code, want_code, err)
                    self.assertIn(reason, err)
                    self.assertRegex(out.rstrip("\n").split("\n")[-1],
                                     r"^Runtime error %03d at \w+\.$" % want_code)
                # Unmounted: everything written is in the backing file.
                leading = self.assert_untorn(self.after, self.original)
                if not some_written:
                    self.assertEqual(leading, 0, "records restyled by writes that failed")

    def test_stylebrowse_change(self):
        """The questions' passes end the same way: a failed write-back at
        the first pass's flush is 29, not the closing screen."""
        config = tempfile.mkdtemp(prefix="namesmith-fuse-config-", dir="/tmp")
        self.addCleanup(shutil.rmtree, config, True)
        with self.mounted(["write:EIO"], False) as mnt:
            with open(os.path.join(config, "CONFIG.RA"), "wb") as f:
                f.write(model.board_config(mnt))
            code, out, err = harness.run_transcript(
                ["/usr/bin/env", "RA=" + config, STYLEBROWSE, "/N", "/C"], mnt, b"1y",
                TIMEOUT)
            self.assertEqual(code, WRITE_FAULT, err)
            self.assertIn(b"the records could not be written to the disk", err)
        self.assertEqual(self.assert_untorn(self.after, self.original), 0)



class SlowDisk(FuseCase):
    """A flush of 0.8 s: the keys typed meanwhile keep when they came."""

    RECORDS = 3

    def test_keys_typed_during_a_slow_flush(self):
        # y to the Name; then n and y typed 0.15 s apart while the Name pass
        # flushes: no to the Location, yes to the Handle.
        config = tempfile.mkdtemp(prefix="namesmith-fuse-config-", dir="/tmp")
        self.addCleanup(shutil.rmtree, config, True)
        with self.mounted([], False, slow_fsync=800) as mnt:
            with open(os.path.join(config, "CONFIG.RA"), "wb") as f:
                f.write(model.board_config(mnt))
            env = harness.board_environment(config)
            argv = harness.stderr_to("/dev/null", [STYLEBROWSE, "/N", "/L", "/H", "/C"])
            with harness.PtySession(argv, mnt, env=env) as s:
                s.wait_for_text("[7] Normal")
                s.settle(-1)
                typist.type_out(s, [(b"4", 0.1), (b"y", 0.3), (b"n", 0.6), (b"y", 0.75)])
                code = s.wait(TIMEOUT).code
        self.assertEqual(code, NORMAL)
        self.assertEqual(self.after, model.restyle(self.original, [model.upcase_text], "NH"))

if __name__ == "__main__":
    unittest.main()
