#!/usr/bin/env python3
"""Runs every example README.md shows and compares what it prints.

An example is a fenced block whose first line starts with "$ ": the command
(continued on the lines that end with a backslash), then what it prints. A
line "..." in what it prints stands for any number of lines. Each command
runs from the repository's root folder with the tool first on the PATH, as
the README tells a reader to set it.
Usage: readme_test.py BUILD_DIR
"""
import os
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1])


def examples(text):
    block = None
    for line in text.splitlines():
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                if block and block[0].startswith("$ "):
                    yield block
                block = None
        elif block is not None:
            block.append(line)


def matches(expected, actual):
    """Whether the lines match, "..." standing for any run of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(expected[1:], actual[1:])


def main():
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    env = dict(os.environ, PATH=os.path.join(build, "out") + os.pathsep + os.environ.get("PATH", ""))
    failed = 0
    count = 0
    for block in examples(text):
        lines = [block[0][2:]]
        rest = block[1:]
        while lines[-1].endswith("\\") and rest:
            lines.append(rest.pop(0))
        command = "\n".join(lines)
        run = subprocess.run(["bash", "-c", command], cwd=root, env=env, capture_output=True, text=True)
        count += 1
        if not matches(rest, run.stdout.splitlines()):
            failed += 1
            print("README example differs:\n$ " + command + "\n--- shown\n" + "\n".join(rest) +
                  "\n--- printed\n" + run.stdout + run.stderr)
    print(f"README examples: {count - failed} passed, {failed} failed")
    return 1 if failed or count == 0 else 0


sys.exit(main())
