#!/usr/bin/python3
"""Benchmark: stylebrowse's answer to Enter at a page prompt.

Writes a board with makeboard (each Name numbered, so that every page of the
listing differs from the one before), starts stylebrowse /N /L /H on a
pseudo-terminal of 80x25, chooses a style at the menu and then presses
Enter at successive page prompts. For each press it measures the time from
the key to the last byte of the next page (its prompt and its records on
the emulated screen, then no further output) and the bytes sent for it, and
prints the median and the largest of both. Not a test: it prints only.

    browse_bench.py --stylebrowse PATH --makeboard PATH [--records N] [--presses N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

import harness  # noqa: E402
import model  # noqa: E402

PAGE = 8  # records on a page of the listing
QUIET = 0.15  # seconds without output after which a page counts as drawn
PROMPT = model.glyphs(model.elite_text(
    b"             Press Enter to continue, or something else to quit"))


class TimedSession(harness.PtySession):
    """Notes when the program's last output arrived."""

    last_arrival = 0.0

    def _take(self, data):
        self.last_arrival = time.monotonic()
        super()._take(data)


def number_names(path):
    """Ends every Name with its record number, cut to fit its 35 places."""
    with open(path, "rb") as f:
        base = f.read()
    out = []
    for n, record in enumerate(model.records(base)):
        suffix = b" #%d" % n
        name = model.field(record, "N")[:35 - len(suffix)] + suffix
        out.append(model.with_field(record, "N", name))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def answer(session, shown, timeout=20):
    """Waits until `shown` holds for the screen and no output has come for
    QUIET seconds; returns the time of the last byte."""
    session.wait_for(lambda s: shown(s.snapshot()), timeout, "the page")
    while time.monotonic() - session.last_arrival < QUIET:
        session._pump(0.01)
        if session.status is not None:
            raise RuntimeError("stylebrowse ended (code %s)" % session.proc.returncode)
    return session.last_arrival


def page_shown(last_record):
    mark = "#%d" % last_record
    return lambda snap: snap.find(PROMPT) is not None and snap.find(mark) is not None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stylebrowse", required=True)
    parser.add_argument("--makeboard", required=True)
    parser.add_argument("--records", type=int, default=1000)
    parser.add_argument("--presses", type=int, default=100)
    args = parser.parse_args()
    args.stylebrowse, args.makeboard = map(os.path.abspath, (args.stylebrowse, args.makeboard))
    # The last page of a base that fills it exactly brings the end notice
    # instead of a prompt: the presses stop one page before.
    pages = args.records // PAGE
    presses = min(args.presses, pages - 2)
    if presses < 1:
        parser.error("--records must give at least three pages of %d records" % PAGE)

    directory = tempfile.mkdtemp(prefix="namesmith-browse-bench-", dir="/tmp")
    try:
        subprocess.run([args.makeboard, directory, "--records", str(args.records), "--config"],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        number_names(os.path.join(directory, "USERS.BBS"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("NAMESMITH_DRIVE_")}
        env["RA"] = directory
        with TimedSession([args.stylebrowse, "/N", "/L", "/H"], directory, env=env) as s:
            answer(s, lambda snap: snap.find("[7] Normal") is not None)
            mark, start = s.byte_count, time.monotonic()
            s.send(b"1")
            first = (answer(s, page_shown(PAGE - 1)) - start, s.byte_count - mark)
            times, sizes = [], []
            for page in range(1, presses + 1):
                mark, start = s.byte_count, time.monotonic()
                s.send(b"\r")
                times.append(answer(s, page_shown(page * PAGE + PAGE - 1)) - start)
                sizes.append(s.byte_count - mark)
            # Any other key leads back to the menu, where ESC ends the program.
            s.send(b"x")
            answer(s, lambda snap: snap.find("[7] Normal") is not None)
            s.send(b"\x1b")
            code = s.wait(20).code
    finally:
        shutil.rmtree(directory, True)

    print("stylebrowse /N /L /H on an 80x25 pseudo-terminal, %d records, style 1" % args.records)
    print("  first page after the menu key: %.1f ms, %d bytes" % (first[0] * 1000, first[1]))
    print("  Enter at a page prompt to the next page fully drawn, %d presses:" % presses)
    print("    time   median %7.1f ms   max %7.1f ms" % (
        statistics.median(times) * 1000, max(times) * 1000))
    print("    bytes  median %7d      max %7d" % (statistics.median(sizes), max(sizes)))
    print("  exit code %d" % code)
    return 0 if code == 251 else 1


if __name__ == "__main__":
    sys.exit(main())
