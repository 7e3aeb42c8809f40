#!/usr/bin/python3
"""Every example that --help and vemcth(1) show runs as shown, in a copy of the
bundled example's folder (with a deployed/ copy of its threshold file for
diff), and exits 0: an example a reader copies must work.

Usage: examples_test.py VEMCTH SOURCE_DIR
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

vemcth, source = sys.argv[1], pathlib.Path(sys.argv[2])
examples = []
for command in ("run", "check", "explain", "test", "diff"):
    text = subprocess.run([vemcth, command, "--help"], capture_output=True, text=True).stdout
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == "Example:" and i + 1 < len(lines):
            examples.append(("%s --help" % command, lines[i + 1].strip()))
page = (source / "docs" / "vemcth.1").read_text()
block = page.split(".SH EXAMPLES", 1)[1].split(".nf", 1)[1].split(".fi", 1)[0]
block = block.replace("\\e\n", " ").replace("\\-", "-").replace("\\(aq", "'")
for line in block.strip().splitlines():
    examples.append(("vemcth(1)", re.sub(r"\s+", " ", line.strip())))

failures = []
with tempfile.TemporaryDirectory() as work:
    folder = pathlib.Path(work) / "disks"
    shutil.copytree(source / "examples" / "disks", folder)
    (folder / "deployed").mkdir()
    shutil.copy(folder / "sitthres.xml", folder / "deployed" / "sitthres.xml")
    env = dict(os.environ, PATH=str(pathlib.Path(vemcth).resolve().parent) + os.pathsep + os.environ.get("PATH", ""))
    for where, example in examples:
        run = subprocess.run(["bash", "-c", example], cwd=folder, env=env, capture_output=True, text=True)
        if run.returncode != 0:
            failures.append("%s: %s exits %d: %s" % (where, example, run.returncode, run.stderr.strip()[:300]))
for failure in failures:
    print("examples test:", failure, file=sys.stderr)
if len(examples) < 10:
    failures.append("only %d examples found" % len(examples))
    print("examples test: only %d examples found" % len(examples), file=sys.stderr)
if not failures:
    print("examples: %d from --help and vemcth(1) run as shown" % len(examples))
sys.exit(1 if failures else 0)
