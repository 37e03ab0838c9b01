"""A user base past 2 GiB and past 4 GiB: a pass crosses the whole file and
restyles the records that lie across 2^31 and 2^32 bytes and the last one,
in place, and nothing else. A position cut to 32 bits anywhere on the way
(a 32-bit build without large-file offsets) fails to open the base, or
writes those records at a wrong place.

The base is sparse: only the three records hold data, the rest are zero
records, which every style leaves as they are. The pass still stores every
record, so the file takes its full 4 GiB on the disk while the test runs;
it is labelled heavy and skipped where the disk has no room for it.

The program is found through STYLEBATCH:
    STYLEBATCH=... /usr/bin/python3 largefile_test.py
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402

STYLEBATCH = harness.program("STYLEBATCH")
RECORD = model.RECORD_SIZE
NORMAL = 251
# The records that lie across 2^31 and 2^32 bytes, and one more after the
# second: the base ends just past 4 GiB.
ACROSS_2_GIB = 2**31 // RECORD
ACROSS_4_GIB = 2**32 // RECORD
RECORDS = ACROSS_4_GIB + 2
CHUNK = 64 * 2**20


def setUpModule():
    harness.require_programs("STYLEBATCH")


class LargeBase(unittest.TestCase):
    def setUp(self):
        self.dir = harness.scratch_directory(self, "namesmith-large-")
        self.base = os.path.join(self.dir, "USERS.BBS")
        room = os.statvfs(self.dir)
        needed = RECORDS * RECORD + 256 * 2**20
        if room.f_bavail * room.f_frsize < needed:
            self.skipTest("the disk under %s has less than %d MiB free"
                          % (self.dir, needed // 2**20))

    def test_records_across_2_and_4_gib_and_the_last(self):
        for number, boundary in ((ACROSS_2_GIB, 2**31), (ACROSS_4_GIB, 2**32)):
            self.assertTrue(number * RECORD < boundary < (number + 1) * RECORD)
        placed = {
            ACROSS_2_GIB: model.make_record(b"Across Two Gigabytes", b"Far Away", b"twogig"),
            ACROSS_4_GIB: model.make_record(b"Across Four Gigabytes", b"Further", b"fourgig"),
            RECORDS - 1: model.make_record(b"The Last Caller", b"End Of Line", b"last"),
        }
        with open(self.base, "wb") as f:
            f.truncate(RECORDS * RECORD)
            for number, record in placed.items():
                f.seek(number * RECORD)
                f.write(record)
        with open(os.path.join(self.dir, "CONFIG.RA"), "wb") as f:
            f.write(model.board_config(self.dir))

        run = subprocess.run([STYLEBATCH, "/1", "/N", "/L", "/H"], cwd=self.dir,
                             env=harness.board_environment(self.dir),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, timeout=1800)
        self.assertEqual(run.returncode, NORMAL, run.stderr.decode("utf-8", "replace"))
        self.assertEqual(os.path.getsize(self.base), RECORDS * RECORD)

        expected = {number * RECORD: model.restyle(record, [model.fun_text], "NLH")
                    for number, record in placed.items()}
        # Every byte is read back: the restyled records where they were, and
        # zero records everywhere else (a store at a cut position would
        # land in them).
        zeros = bytes(CHUNK)
        buffer = bytearray(CHUNK)
        view = memoryview(buffer)
        with open(self.base, "rb", buffering=0) as f:
            at = 0
            while at < RECORDS * RECORD:
                count = f.readinto(buffer)
                self.assertGreater(count, 0, "the base ends early at %d" % at)
                chunk = view[:count]
                if chunk != zeros[:count]:
                    for offset, record in expected.items():
                        if at <= offset < at + count or at < offset + RECORD <= at + count:
                            first, last = max(offset, at), min(offset + RECORD, at + count)
                            self.assertEqual(bytes(chunk[first - at:last - at]),
                                             record[first - offset:last - offset],
                                             "record at byte %d" % offset)
                            chunk[first - at:last - at] = bytes(last - first)
                    rest = chunk.tobytes()
                    zero_run = len(rest) - len(rest.lstrip(b"\0"))
                    self.assertEqual(zero_run, count, "a stray byte at %d" % (at + zero_run))
                at += count


if __name__ == "__main__":
    unittest.main()
