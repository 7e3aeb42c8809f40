#!/usr/bin/python3
"""vemcth beside the bare read of the same rows and an awk script of the same
first match, side by side in one run, in time and in instructions.

For each size: a fleet of 1,000 hosts (rows interleaved as an export holds
them: every host's sample, then the next sample), three situations whose
local thresholds are 15 keys and a default each; an awk script (Debian's
mawk) and the simplest C++ program (vemcth_first_match: libcsv, the columns
found by name once) that take the same first match and count the same
firing rows (checked: their counts must equal run --summary's). Each command runs REPEATS
times, the commands in turn, so that whatever the machine does meanwhile
weighs on all alike; a figure is the median wall time over the median of
libcsv alone reading the same file with empty callbacks (vemcth_bare_read),
and the spread is the slowest of a command's runs over its fastest. Beside
the fleet's rows, the same rows with each sample's time first (for --time
--item beside the same run without it) and a narrow file of four columns,
each over its own bare read.
Instructions (callgrind, one run each of the single-threaded commands) are
counted over the same fleet's first INSTRUCTIONS rows, since a row costs the
same wherever it stands. Each command's peak resident memory is given too
(GNU time's, of the command alone).
Usage: speed_bench.py OUT_DIR [ROWS ...] (default 1000000 10000000)
  OUT_DIR holds vemcth, vemcth_bare_read and vemcth_first_match (build/out).
Environment: REPEATS (default 5); INSTRUCTIONS, the rows counted in
instructions (default 100000; 0 counts none); JOBS (default "1 2 4 8").
Needs Debian's mawk, time and valgrind.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HOSTS = 1000
MOUNTS = ["/", "/tmp", "/var", "/var/lib/db", "/home"]
ROLES = ["web", "db", "batch", "backup", "build"]
# Per situation: (name, condition column, operator, default, [(key column, value, threshold), ...]).
SITUATIONS = [
    ("DISK_LOW", "FREE_PCT", "<", 8,
     [("MOUNT", "/tmp", 25), ("MOUNT", "/var/lib/db", 15), ("ROLE", "backup", 2), ("HOST", "h17", 30),
      ("HOST", "h42", 20), ("ROLE", "build", 12)]),
    ("CPU_BUSY", "BUSY_PCT", ">", 90,
     [("ROLE", "batch", 98), ("ROLE", "db", 80), ("HOST", "h7", 95), ("HOST", "h99", 70), ("ROLE", "web", 85)]),
    ("QUEUE_LONG", "QUEUE_LEN", ">", 100,
     [("ROLE", "db", 50), ("MOUNT", "/", 500), ("HOST", "h3", 10), ("ROLE", "batch", 1000)]),
]
COLUMNS = ["HOST", "MOUNT", "ROLE", "FREE_PCT", "BUSY_PCT", "QUEUE_LEN"]
# What the new file changes, for diff: (situation, key value or None for the default, new threshold).
CHANGES = [("DISK_LOW", "/tmp", 30), ("DISK_LOW", None, 9), ("CPU_BUSY", "web", 88)]


def situations_of(columns):
    """The situations a shape's columns hold, with only the keys of its columns."""
    return [(name, column, op, default, [k for k in keys if k[0] in columns])
            for name, column, op, default, keys in SITUATIONS if column in columns]


def thresholds(changed, columns=COLUMNS):
    lines = ["<thresholds>"]
    for name, column, _, default, keys in situations_of(columns):
        new = {(s, v): t for s, v, t in CHANGES} if changed else {}
        lines.append('  <situation name="%s">' % name)
        for key_column, value, threshold in keys:
            lines.append('    <key column="%s" value="%s"><threshold column="%s">%d</threshold></key>'
                         % (key_column, value, column, new.get((name, value), threshold)))
        lines.append('    <default><threshold column="%s">%d</threshold></default>' % (column, new.get((name, None), default)))
        lines.append("  </situation>")
    lines.append("</thresholds>\n")
    return "\n".join(lines)


def awk_script():
    index = {c: i + 1 for i, c in enumerate(COLUMNS)}
    body = ['BEGIN { FS = "," }', "NR > 1 {"]
    for n, (name, column, op, default, keys) in enumerate(SITUATIONS):
        tests = " else ".join('if ($%d == "%s") t = %d;' % (index[k], v, t) for k, v, t in keys)
        body.append("  %s else t = %d" % (tests, default))
        body.append("  if ($%d %s t) fired[%d]++" % (index[column], op, n))
    body.append("}")
    body.append("END { " + " ".join('print "%s", fired[%d] + 0;' % (s[0], n) for n, s in enumerate(SITUATIONS)) + " }")
    return "\n".join(body) + "\n"


def first_match_args():
    """The situations as vemcth_first_match takes them: "NAME COLUMN OP DEFAULT KEY=VALUE:THRESHOLD..."."""
    return [" ".join([name, column, op, str(default)] + ["%s=%s:%d" % key for key in keys])
            for name, column, op, default, keys in SITUATIONS]


# The shapes of the same rows: as above; with each sample's time first (a
# minute apart, ISO 8601), for --time; and narrow, four columns (the host,
# its mount and the two measures its situations compare).
SHAPES = {
    "wide": COLUMNS,
    "timed": ["TIME"] + COLUMNS,
    "narrow": ["HOST", "MOUNT", "FREE_PCT", "BUSY_PCT"],
}
START = 1796083200  # 2026-12-01T00:00:00Z


def write_rows(path, rows, shape="wide"):
    columns = SHAPES[shape]
    with open(path, "w") as out:
        out.write(",".join(columns) + "\n")
        for i in range(rows):
            sample, host = divmod(i, HOSTS)
            cells = {"TIME": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(START + sample * 60)),
                     "HOST": "h%d" % host, "MOUNT": MOUNTS[(host + sample) % 5], "ROLE": ROLES[host % 5],
                     "FREE_PCT": str((sample * 7 + host * 3) % 40), "BUSY_PCT": str((sample * 13 + host) % 101),
                     "QUEUE_LEN": str((sample * 31 + host * 17) % 700)}
            out.write(",".join(cells[c] for c in columns) + "\n")


def peak_kib(argv, work):
    """Runs argv with output to /dev/null: (exit status, peak resident KiB, standard error).

    GNU time measures the command alone: a child's own rusage would count
    the copy of this process its fork made."""
    report = os.path.join(work, "peak")
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return done.returncode, peak, done.stderr


def instructions(argv):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace").stderr
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [1000000, 10000000]
    repeats = int(os.environ.get("REPEATS", "5"))
    jobs = [int(j) for j in os.environ.get("JOBS", "1 2 4 8").split()]
    vemcth = os.path.join(out_dir, "vemcth")
    bare = os.path.join(out_dir, "vemcth_bare_read")
    first_match = [os.path.join(out_dir, "vemcth_first_match")]
    mawk = shutil.which("mawk")
    if mawk is None:
        sys.exit("speed_bench.py: mawk is not installed (apt-get install mawk)")
    work = tempfile.mkdtemp(prefix="vemcth_speed_")
    try:
        old, new, script = (os.path.join(work, f) for f in ("old.xml", "new.xml", "first_match.awk"))
        with open(old, "w") as f:
            f.write(thresholds(False))
        with open(new, "w") as f:
            f.write(thresholds(True))
        with open(script, "w") as f:
            f.write(awk_script())
        narrow_old = os.path.join(work, "narrow.xml")
        with open(narrow_old, "w") as f:
            f.write(thresholds(False, SHAPES["narrow"]))

        def situation_args(columns):
            args = []
            for name, column, op, default, _ in situations_of(columns):
                args += ["--situation", "%s: %s %s %d" % (name, column, op, default)]
            return args
        situations = situation_args(COLUMNS)
        for count, rows in enumerate(sizes):
            paths = {shape: os.path.join(work, "rows_%s.csv" % shape) for shape in SHAPES}
            for shape, path in paths.items():
                write_rows(path, rows, shape)
            path, timed, narrow = paths["wide"], paths["timed"], paths["narrow"]
            run = [vemcth, "run", "--thresholds", old, "--rows", path] + situations
            run_timed = [vemcth, "run", "--thresholds", old, "--rows", timed] + situations
            # Each command with the shape of rows it reads: its ratios are to the bare read of those rows.
            commands = [
                ("bare read (libcsv, empty callbacks)", "wide", [bare, path]),
                ("mawk, the same first match", "wide", [mawk, "-f", script, path]),
                ("C++ (libcsv), the same first match", "wide", first_match + [path] + first_match_args()),
                ("run --summary", "wide", run + ["--summary"]),
                ("run --summary --by HOST", "wide", run + ["--summary", "--by", "HOST"]),
                ("run --format json --by HOST", "wide", run + ["--format", "json", "--by", "HOST"]),
                ("diff --by HOST --format json", "wide", [vemcth, "diff", old, new, "--rows", path, "--by", "HOST",
                                                          "--format", "json"] + situations),
                ("diff --by HOST (table)", "wide", [vemcth, "diff", old, new, "--rows", path, "--by", "HOST"] +
                 situations),
                ("explain of the last row", "wide", [vemcth, "explain", "--thresholds", old, "--rows", path,
                                                     "--row-number", str(rows), "--situation", situations[1]]),
                ("timed: bare read", "timed", [bare, timed]),
                ("timed: run --summary --by HOST", "timed", run_timed + ["--summary", "--by", "HOST"]),
                ("timed: the same, --time TIME --item MOUNT", "timed",
                 run_timed + ["--summary", "--by", "HOST", "--time", "TIME", "--item", "MOUNT"]),
                ("narrow: bare read", "narrow", [bare, narrow]),
                ("narrow: run --summary", "narrow", [vemcth, "run", "--thresholds", narrow_old, "--rows", narrow] +
                 situation_args(SHAPES["narrow"]) + ["--summary"]),
            ]
            serial = len(commands)
            for j in jobs:
                commands.append(("run --summary --by HOST --jobs %d" % j, "wide",
                                 run + ["--summary", "--by", "HOST", "--jobs", str(j)]))
            bares = {shape: label for label, shape, argv in commands if argv[0] == bare}
            # The awk script and the tool agree on what fires.
            said = subprocess.run(run + ["--summary"], capture_output=True, text=True).stdout
            for what, argv in (("the awk script", [mawk, "-f", script, path]),
                               ("the C++ first match", first_match + [path] + first_match_args())):
                counted = subprocess.run(argv, capture_output=True, text=True).stdout.split()
                for n, (name, *_rest) in enumerate(SITUATIONS):
                    fires = re.search(r"^%s fires for ([\d,]+) of" % name, said, re.M)
                    if fires is None or counted[2 * n + 1:2 * n + 2] != [fires.group(1).replace(",", "")]:
                        sys.exit("speed_bench.py: %s: %s counts %s, run --summary says %s"
                                 % (name, what, counted[2 * n + 1:2 * n + 2], fires.group(1) if fires else "nothing"))
            seconds = {label: [] for label, _, _ in commands}
            peaks = {}
            for _ in range(repeats):
                for label, _, argv in commands:
                    start = time.perf_counter()
                    status, peak, err = peak_kib(argv, work)
                    seconds[label].append(time.perf_counter() - start)
                    if status not in (0, 1):
                        sys.exit("speed_bench.py: %s failed (%d): %s" % (label, status, err.strip()))
                    peaks[label] = max(peaks.get(label, 0), peak)
            median = {label: sorted(s)[len(s) // 2] for label, s in seconds.items()}
            counts = {}
            counted_rows = min(rows, int(os.environ.get("INSTRUCTIONS", "100000")))
            if count == 0 and counted_rows > 0:
                samples = {shape: os.path.join(work, "counted_%s.csv" % shape) for shape in SHAPES}
                for shape, sample in samples.items():
                    write_rows(sample, counted_rows, shape)
                for label, shape, argv in commands[:serial]:
                    argv = [samples[shape] if a == paths[shape] else a for a in argv]
                    if label == "explain of the last row":
                        argv[argv.index("--row-number") + 1] = str(counted_rows)
                    counts[label] = instructions(argv)
                for sample in samples.values():
                    os.unlink(sample)
            print("%s rows, %s hosts; median of %d runs each, and their spread (slowest over fastest)%s" % (
                format(rows, ","), format(HOSTS, ","), repeats,
                "; instructions over %s rows" % format(counted_rows, ",") if counts else ""))
            print("%-42s %9s %7s %9s %12s %11s %10s" % ("what", "seconds", "spread", "x bare", "instr/row", "x bare",
                                                       "peak KiB"))
            for label, shape, _ in commands:
                base = bares[shape]
                instr = counts.get(label, 0)
                ratio = ("%.2f" % (instr / counts[base])) if instr else "-"
                per_row = format(instr // counted_rows, ",") if instr else "-"
                print("%-42s %9.3f %7.2f %9.2f %12s %11s %10d" % (
                    label, median[label], max(seconds[label]) / min(seconds[label]), median[label] / median[base],
                    per_row, ratio, peaks[label]))
            pairs = [("run --summary", "mawk, the same first match", "run --summary over mawk"),
                     ("run --summary", "C++ (libcsv), the same first match", "run --summary over the C++ first match"),
                     ("timed: the same, --time TIME --item MOUNT", "timed: run --summary --by HOST",
                      "--time --item over the same run without it")]
            for label, other, what in pairs:
                line = "%s: %.2f in time" % (what, median[label] / median[other])
                if counts:
                    line += ", %.2f in instructions" % (counts[label] / counts[other])
                print(line)
            one = median.get("run --summary --by HOST --jobs 1")
            for j in jobs:
                label = "run --summary --by HOST --jobs %d" % j
                if j > 1 and one:
                    print("--jobs %d: %.2f times as fast as --jobs 1 (%.2f N)" % (j, one / median[label],
                                                                                 one / median[label] / j))
            print()
            for p in paths.values():
                os.unlink(p)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
