"""Tests of the documentation against what it describes: the README's
pictures are the program's own screens, every link of the README and of
doc/ leads somewhere, and the README names what scripts/deps.sh installs.

The programs are found through the environment (STYLEBROWSE, MAKEBOARD).
Run with
    STYLEBROWSE=... MAKEBOARD=... /usr/bin/python3 docs_test.py
"""

import glob
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(ROOT, "README.md")
# A Markdown link: [text](target), the target without a title.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def anchors(text):
    """The anchors a Markdown viewer gives the headings of a text."""
    found = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def setUpModule():
    harness.require_programs("STYLEBROWSE", "MAKEBOARD")


class Readme(unittest.TestCase):
    def test_pictures_are_the_programs_screens(self):
        proc = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "screens.py"),
                               "--check", README], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode("utf-8", "replace"))

    def test_every_link_leads_somewhere(self):
        for path in [README] + sorted(glob.glob(os.path.join(ROOT, "doc", "*.md"))):
            text = read(path)
            for target in LINK.findall(text):
                if re.match(r"\w+:", target):
                    continue
                with self.subTest(document=os.path.relpath(path, ROOT), link=target):
                    file, _, anchor = target.partition("#")
                    linked = os.path.join(os.path.dirname(path), file) if file else path
                    self.assertTrue(os.path.exists(linked))
                    if anchor:
                        self.assertIn(anchor, anchors(read(linked)))

    def test_names_what_the_set_up_installs(self):
        deps = read(os.path.join(ROOT, "scripts", "deps.sh"))
        packages = re.search(r"packages=\((cmake .*?)\)", deps).group(1).split()
        text = read(README)
        for package in packages:
            with self.subTest(package=package):
                self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(package))

    def test_stays_short(self):
        # What a sysop reads before the first run; the reference is in doc/.
        self.assertLess(os.path.getsize(README), 15 * 1024)


if __name__ == "__main__":
    unittest.main()
