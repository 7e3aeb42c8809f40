#!/usr/bin/python3
"""vemcth as an operator's terminal shows it, run on a pseudo-terminal.

Colour: the severities of findings and what fires or changes firing are
coloured on a terminal (--color auto), never in a pipe or a file, nor with
NO_COLOR set, always with --color always; with the colours taken out the
text is what it is without them. Progress: work that goes on past about a
second says on standard error how far it is, redrawn in place and cleared at
the end, so that the screen ends as it would without it; never with --quiet
or when standard error is no terminal.
Usage: terminal_test.py VEMCTH SOURCE_DIR
"""
import os
import pty
import re
import select
import subprocess
import sys
import time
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


def screen(written):
    """The lines a terminal shows for what was written: a carriage return goes back to the line's start,
    ESC [ K clears to its end."""
    lines = []
    for raw in written.split("\n"):
        shown, at = "", 0
        for part in re.split(r"(\r|\x1b\[K)", raw):
            if part == "\r":
                at = 0
            elif part == "\x1b[K":
                shown = shown[:at]
            else:
                shown = shown[:at] + part + shown[at + len(part):]
                at += len(part)
        lines.append(shown)
    return "\n".join(lines)


class Progress(unittest.TestCase):
    ARGUMENTS = ["run", "--thresholds", "examples/disks/sitthres.xml", "--rows", "-", "--summary"] + SITUATION

    def slowly(self, arguments, stderr_on_terminal=True):
        """vemcth reading rows from a pipe that gives half of them, then the rest once a progress line was drawn
        (or 3 s passed); its standard output and error on a pseudo-terminal (or error alone in a pipe)."""
        with open(os.path.join(EXAMPLES, "disks", "disks.csv")) as rows:
            header, *body = rows.read().splitlines(keepends=True)
        half = header + "".join(body * 2000)
        controller, terminal = pty.openpty()
        process = subprocess.Popen([VEMCTH] + arguments, stdin=subprocess.PIPE, stdout=terminal,
                                   stderr=terminal if stderr_on_terminal else subprocess.PIPE, cwd=SOURCE)
        os.close(terminal)
        process.stdin.write(half.encode())
        process.stdin.flush()
        out, deadline = b"", time.monotonic() + (30 if stderr_on_terminal and "--quiet" not in arguments else 3)
        while b"vemcth: " not in out and time.monotonic() < deadline:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                out += os.read(controller, 65536)
        process.stdin.write("".join(body * 2000).encode())
        process.stdin.close()
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            try:
                chunk = os.read(controller, 65536) if ready else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
        os.close(controller)
        err = ""
        if process.stderr:
            err = process.stderr.read().decode()
            process.stderr.close()
        process.wait(timeout=60)
        return process.returncode, out.decode("utf-8").replace("\r\n", "\n"), err

    def test_long_work_says_how_far_it_is_and_clears_it(self):
        status, out, _ = self.slowly(self.ARGUMENTS)
        self.assertEqual(status, 0)
        drawn = re.findall(r"\rvemcth: ([^\r\x1b]*)\x1b\[K", out)
        self.assertTrue(drawn, out[:500])
        self.assertRegex(drawn[0], r"^[0-9.]+ [kM]?B, [0-9.]+ [kM]?B/s: keeping standard input$")
        self.assertTrue(out.split("\x1b[K")[-2].endswith("\r"), "the last progress line is not cleared")
        # The example's 12 rows, 5 of which fire, 4,000 times over.
        self.assertEqual(screen(out), "DISK_LOW fires for 20,000 of 48,000 rows (3, 4, 6, 10, 11, 15, 16, 18, 22, 23, "
                                      "27, 28, 30, 34, 35, 39, 40, 42, 46, 47 and 19,980 more)\n")

    def test_no_progress_with_quiet_or_off_a_terminal(self):
        status, out, _ = self.slowly(self.ARGUMENTS + ["--quiet"])
        self.assertEqual((status, "vemcth:" in out), (0, False))
        status, out, err = self.slowly(self.ARGUMENTS, stderr_on_terminal=False)
        self.assertEqual((status, err), (0, ""))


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
