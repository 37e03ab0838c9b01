"""The Windows zip as a sysop gets it: unpacked into a fresh wine prefix,
with a board in C:\\RA, the commands of its README.txt typed into cmd in a
console of wine's (a tmux pane), one after the other, as they are written.
Each command's outcome is checked: the copy made and put back, the usage
printed, the listing that changes nothing, the answers that restyle the
Names, stylebatch's pass, the batch file's test of the exit code, both on
success and on a failure, and a pass put back from its undo record.

Needs ZIP (the zip), MAKEBOARD (this machine's makeboard), wine with
WINEPREFIX naming a prefix made for this test alone, and tmux.
scripts/ci/windows.sh runs it:
    ZIP=... MAKEBOARD=... WINEPREFIX=... python3 zip_test.py
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import model  # noqa: E402

SOCKET = "namesmith-zip-%d" % os.getpid()
TIMEOUT = 60
# What stylebrowse's closing screen shows.
CLOSING = "SuPPoRT BoaRDS"
# The commands of the read-me are its lines indented by six blanks.
COMMAND = re.compile(r"^      (\S.*)$")


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET] + list(args), check=check,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=30).stdout.decode("utf-8", "replace")


def sections(text):
    """The read-me's sections, in order, as (title, [command, ...]); a
    title is a line underlined with dashes."""
    lines = text.split("\n")
    found = []
    for i, line in enumerate(lines):
        if i + 1 < len(lines) and re.fullmatch(r"-{3,}", lines[i + 1]):
            found.append((line, []))
        match = COMMAND.match(line)
        if match and found:
            found[-1][1].append(match.group(1))
    return found


class Console:
    """cmd in a console of wine's, in a tmux pane of 80x25."""

    def __init__(self):
        self.count = 0
        tmux("new-session", "-d", "-s", "cmd", "-x", "80", "-y", "25",
             "wine cmd; exec sleep 600")
        self.wait_for(lambda text: ">" in text, "the prompt")

    def text(self):
        return tmux("capture-pane", "-t", "cmd", "-p", "-S", "-2000")

    def screen(self):
        return tmux("capture-pane", "-t", "cmd", "-p")

    def wait_for(self, condition, what, screen_only=False):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            text = self.screen() if screen_only else self.text()
            if condition(text):
                return text
            time.sleep(0.05)
        raise AssertionError("never came: %s\n%s" % (what, self.text()))

    def type(self, line):
        tmux("send-keys", "-t", "cmd", "-l", line)
        tmux("send-keys", "-t", "cmd", "Enter")

    def key(self, key, then, what):
        """Types one key, and waits until the screen shows `then`, the
        program's answer to it."""
        tmux("send-keys", "-t", "cmd", *(["-l", key] if len(key) == 1 else [key]))
        return self.wait_for(then, what, screen_only=True)

    def done(self):
        """The exit code the last command left, told by cmd itself."""
        self.count += 1
        mark = "done-%d" % self.count
        self.type("echo %s %%errorlevel%%" % mark)
        text = self.wait_for(lambda text: re.search(r"^%s (\d+)\s*$" % mark, text, re.M),
                             mark)
        return int(re.search(r"^%s (\d+)\s*$" % mark, text, re.M).group(1))


class ReadMe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        prefix = os.environ["WINEPREFIX"]
        cls.drive = os.path.join(prefix, "drive_c")
        with zipfile.ZipFile(os.environ["ZIP"]) as archive:
            cls.listing = archive.namelist()
            archive.extractall(cls.drive)
        [folder] = {name.split("/")[0] for name in cls.listing}
        cls.folder = os.path.join(cls.drive, folder)
        with open(os.path.join(cls.folder, "README.txt"), "rb") as f:
            cls.readme = f.read()
        cls.board = os.path.join(cls.drive, "RA")
        os.makedirs(cls.board)
        subprocess.run([os.environ["MAKEBOARD"], cls.board], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.board, "CONFIG.RA"), "wb") as f:
            f.write(model.config_bytes(b"C:\\RA\\"))
        cls.base = os.path.join(cls.board, "USERS.BBS")
        cls.original = cls.read(cls.base)

    @classmethod
    def tearDownClass(cls):
        tmux("kill-server", check=False)
        subprocess.run(["wineserver", "-k"], check=False, timeout=30)
        for path in (cls.board, cls.folder, os.path.join(cls.drive, "Namesmith")):
            shutil.rmtree(path, ignore_errors=True)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def test_holds_its_read_me_and_help_for_windows(self):
        names = sorted(name.split("/", 1)[1] for name in self.listing)
        self.assertEqual(names, ["LICENSE.txt", "README.txt", "stylebatch.exe",
                                 "stylebatch.txt", "stylebrowse.exe", "stylebrowse.txt",
                                 "styleundo.exe", "styleundo.txt"])
        for name in ("README.txt", "stylebatch.txt", "stylebrowse.txt", "styleundo.txt"):
            with self.subTest(name=name):
                data = self.read(os.path.join(self.folder, name))
                data.decode("ascii")
                self.assertNotIn(b"\n", data.replace(b"\r\n", b""))

    def test_its_commands_work_as_written(self):
        text = self.readme.decode("ascii").replace("\r\n", "\n")
        titles = [title for title, _ in sections(text)]
        for title in ("Before you run them", "Installing", "First run", "In a batch file",
                      "Restore from the copy"):
            self.assertIn(title, titles)
        # The read-me's folder is C:\Namesmith: the folder is named so, as
        # it says.
        os.rename(self.folder, os.path.join(self.drive, "Namesmith"))
        type(self).folder = os.path.join(self.drive, "Namesmith")
        console = Console()
        for title, commands in sections(text):
            if title == "In a batch file":
                self.batch_file(console, commands)
                continue
            for command in commands:
                with self.subTest(title=title, command=command):
                    self.run_command(console, command)
        self.assertEqual(self.read(self.base), self.original, "restored from the copy")

    def run_command(self, console, command):
        before = self.read(self.base)
        console.type(command)
        words = command.split()
        program = os.path.basename(words[0].replace("\\", "/")).lower()
        if program == "stylebrowse" and "/C" not in words:
            # Style 6 lists the first page; any other key, the menu again;
            # Esc ends.
            console.wait_for(lambda s: "[7] Normal" in s, "the menu", screen_only=True)
            console.key("6", lambda s: "PReSS eNTeR" in s, "the first page")
            console.key("x", lambda s: "PReSS eNTeR" not in s and "[7] Normal" in s,
                        "the menu again")
            console.key("Escape", lambda s: CLOSING in s, "the closing screen")
            self.assertEqual(console.done(), 251)
            self.assertEqual(self.read(self.base), before, "the listing wrote")
        elif program == "stylebrowse":
            # Upcase, yes to the Names, no to the rest. The questions are
            # shown in the style chosen.
            console.wait_for(lambda s: "[7] Normal" in s, "the menu", screen_only=True)
            console.key("4", lambda s: "change the name font ?" in s.lower(), "the first question")
            console.key("y", lambda s: "change the location font ?" in s.lower(), "the second")
            console.key("n", lambda s: "change the handle font ?" in s.lower(), "the third")
            console.key("n", lambda s: CLOSING in s, "the closing screen")
            self.assertEqual(console.done(), 251)
            self.assertEqual(self.read(self.base), model.restyle(before, [model.STYLES[4]], "N"))
        elif program == "stylebatch" and "--help" in words:
            self.assertEqual(console.done(), 0)
            self.assertIn("Usage: stylebatch", console.text())
        elif program == "stylebatch":
            style, fields = int(words[1][1:]), "".join(w[1] for w in words[2:])
            self.assertEqual(console.done(), 251)
            self.assertEqual(self.read(self.base), model.restyle(before, [model.STYLES[style]], fields))
            type(self).before_pass = before
        elif program == "styleundo":
            # The one pass with an undo record, put back.
            self.assertEqual(console.done(), 251)
            self.assertEqual(self.read(self.base), self.before_pass)
        else:
            # cmd's own commands (copy, set, cd), whose effects are seen
            # in what follows.
            console.done()
        if command.startswith("copy C:\\RA\\USERS.BBS"):
            self.assertEqual(self.read(os.path.join(self.board, "USERS.CPY")), before)

    def batch_file(self, console, commands):
        """The lines as a batch file of the sysop's, run as the board has it
        and with its user base away: silent on success, the code on a
        failure."""
        with open(os.path.join(self.board, "RESTYLE.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(commands) + "\n")
        for away in (False, True):
            with self.subTest(base_away=away):
                before = self.read(self.base)
                if away:
                    os.rename(self.base, self.base + ".away")
                console.type("C:\\RA\\RESTYLE.BAT")
                console.done()
                shown = console.text().rsplit("RESTYLE.BAT", 1)[1]
                said = re.findall(r"^Restyling failed: (\d+)\s*$", shown, re.M)
                if away:
                    os.rename(self.base + ".away", self.base)
                    self.assertEqual(said, ["200"], shown)
                else:
                    self.assertEqual(said, [], shown)
                    self.assertEqual(self.read(self.base), model.restyle(before, [model.STYLES[6]], "N"))


if __name__ == "__main__":
    unittest.main()
