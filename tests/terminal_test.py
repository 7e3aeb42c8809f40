#!/usr/bin/python3
"""vemcth as an operator's terminal shows it, run on a pseudo-terminal.

Colour: the severities of findings and what fires or changes firing are
coloured on a terminal (--color auto), never in a pipe or a file, nor with
NO_COLOR set, always with --color always; with the colours taken out the
text is what it is without them.
Usage: terminal_test.py VEMCTH SOURCE_DIR
"""
import os
import pty
import re
import select
import subprocess
import sys
import unittest

VEMCTH, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
EXAMPLES = os.path.join(SOURCE, "examples")
SITUATION = ["--situation", "DISK_LOW: FREE_PCT < 10"]
COLOUR = re.compile(r"\x1b\[[0-9;]*m")


def on_terminal(arguments, env=None):
    """What vemcth writes on a pseudo-terminal (standard output and error both), line ends as written."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([VEMCTH] + arguments, stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                               cwd=SOURCE, env=dict(os.environ, **(env or {})))
    os.close(terminal)
    out = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 60)
        if not ready:
            process.kill()
            break
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's other end closed
            break
        if not chunk:
            break
        out += chunk
    os.close(controller)
    process.wait(timeout=60)
    return process.returncode, out.decode("utf-8").replace("\r\n", "\n")


def piped(arguments, env=None):
    run = subprocess.run([VEMCTH] + arguments, capture_output=True, text=True, cwd=SOURCE,
                         env=dict(os.environ, **(env or {})))
    return run.returncode, run.stdout


COMMANDS = {
    "check": ["check", "tests/fixtures/check_findings.xml"],
    "run": ["run", "--thresholds", "examples/disks/sitthres.xml", "--rows", "examples/disks/disks.csv"] + SITUATION,
    "diff": ["diff", "examples/disks/sitthres.xml", "examples/history/sitthres.xml", "--rows",
             "examples/disks/disks.csv"] + SITUATION,
    "explain": ["explain", "--thresholds", "examples/disks/sitthres.xml", "--row",
                "MOUNT=/tmp,ROLE=scratch,FREE_PCT=22"] + SITUATION,
}
PAINTED = {  # what each command colours, and how
    "check": ["\x1b[1;31merror\x1b[0m: <threshold> outside", "\x1b[33mwarning\x1b[0m: situation has no name"],
    "run": ["FREE_PCT < 25  \x1b[31myes\x1b[0m\n"],
    "diff": ["\x1b[32myes -> no\x1b[0m\n"],
    "explain": ["fires: \x1b[31myes\x1b[0m\n"],
}


class Colour(unittest.TestCase):
    def test_a_terminal_gets_colour_and_nothing_else_changes(self):
        for name, arguments in COMMANDS.items():
            with self.subTest(name):
                status, plain = piped(arguments)
                self.assertNotIn("\x1b", plain)
                coloured = on_terminal(arguments, {"NO_COLOR": ""})
                self.assertEqual(coloured[0], status)
                for painted in PAINTED[name]:
                    self.assertIn(painted, coloured[1])
                self.assertEqual(COLOUR.sub("", coloured[1]), plain)
                self.assertEqual(piped(arguments + ["--color", "always"]), coloured)

    def test_no_colour_where_it_is_not_asked_for(self):
        arguments = COMMANDS["check"]
        for how, env, extra in (("NO_COLOR", {"NO_COLOR": "1"}, []), ("--color never", {}, ["--color", "never"])):
            with self.subTest(how):
                self.assertNotIn("\x1b", on_terminal(arguments + extra, env)[1])
        # --color always wins over NO_COLOR: it is asked for by name.
        self.assertIn("\x1b[", piped(arguments + ["--color", "always"], {"NO_COLOR": "1"})[1])
        # Colours are made by vemcth alone: an input's escape stays escaped among them.
        status, out = piped(["explain", "--thresholds", "examples/disks/sitthres.xml", "--row",
                             "MOUNT=/tmp\x1b[2J,ROLE=scratch,FREE_PCT=22", "--color", "always"] + SITUATION)
        self.assertNotIn("\x1b[2J", out)
        self.assertIn("\\x1b[2J", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
