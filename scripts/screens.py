#!/usr/bin/python3
"""Captures stylebrowse's own screens as text, for the pictures in the
README: its menu, and the first page of the sample board in Name Case.
stylebrowse runs on a pseudo-terminal, on a fresh sample board made by
makeboard, and the screen is read back cell by cell (tests/e2e/harness.py).

    screens.py                 prints both screens
    screens.py --update FILE   puts them into FILE's pictures
    screens.py --check FILE    exits 1 when FILE's pictures differ from them

A picture in FILE is the fenced block that follows a line
"<!-- screen: NAME -->" (NAME: menu, page). The programs are STYLEBROWSE
and MAKEBOARD when set, else those of the build in build/.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402


def built(variable, path):
    return os.path.abspath(os.environ.get(variable) or os.path.join(ROOT, "build", path))


def rows(snapshot):
    """The screen's rows down to the last that shows text, without trailing
    blanks."""
    lines = [snapshot.text(r).rstrip(" ") for r in range(1, harness.ROWS + 1)]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


def capture():
    stylebrowse = built("STYLEBROWSE", "browse/stylebrowse")
    makeboard = built("MAKEBOARD", "sample/makeboard")
    board = tempfile.mkdtemp(prefix="namesmith-screens-")
    try:
        subprocess.run([makeboard, board, "--config"], check=True, stdout=subprocess.DEVNULL)
        env = harness.board_environment(board)
        with harness.PtySession([stylebrowse, "/N", "/L", "/H"], board, env=env) as session:
            screens = {"menu": rows(session.settle(0))}
            screens["page"] = rows(session.key(b"6"))
            session.key(b"x")
            session.send(b"\x1b")
            session.wait()
        return screens
    finally:
        shutil.rmtree(board, ignore_errors=True)


PICTURE = re.compile(r"(<!-- screen: (\w+) -->\n```text\n)(.*?)(^```$)", re.S | re.M)


def with_pictures(text, screens):
    return PICTURE.sub(lambda m: m.group(1) + screens[m.group(2)] + "\n" + m.group(4), text)


def main(argv):
    screens = capture()
    if len(argv) == 0:
        for name, screen in screens.items():
            print("%s:\n%s\n" % (name, screen))
        return 0
    if len(argv) != 2 or argv[0] not in ("--update", "--check"):
        sys.exit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        text = f.read()
    found = {m.group(2) for m in PICTURE.finditer(text)}
    if found != set(screens):
        print("%s: pictures %s, wanted %s" % (argv[1], sorted(found), sorted(screens)))
        return 1
    wanted = with_pictures(text, screens)
    if argv[0] == "--update":
        with open(argv[1], "w", encoding="utf-8") as f:
            f.write(wanted)
        return 0
    if wanted != text:
        print("%s: the pictures are not the program's screens; "
              "scripts/screens.py --update %s makes them so" % (argv[1], argv[1]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
