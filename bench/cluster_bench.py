#!/usr/bin/python3
"""vemcth-cluster against one vemcth diff --by over the same rows, side by side in one run.

For each size: a fleet of 1,000 hosts, its rows split into ten daily files
(and joined into one for the single diff); one `vemcth diff --by HOST
--format json` over the joined file, the same with --summary (what the
cluster prints: the alerts and summaries, not the changed rows), then
vemcth-cluster over the ten files on a secure local cluster of WORKERS
workers started here (as a site runs one, so that the client's peak memory
is the client's alone). Prints the wall time of each, its ratio to the
single diff with --summary, and each process's peak resident memory (its
VmHWM, sampled every 20 ms, of the median run; for the cluster, the client's, then the largest
of its workers' processes, the engine's nannies among them).
Usage: cluster_bench.py VEMCTH VEMCTH_CLUSTER [ROWS ...] (default 1000000 5000000)
Environment: WORKERS (default: the machine's cores), REPEATS (runs of each, default 3: the medians).
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import psutil

PYTHON = "/usr/bin/python3"
HOSTS = 1000
DAYS = 10
THRESHOLDS = """<thresholds>
  <situation name="DISK_LOW">
    <key column="MOUNT" value="/tmp"><threshold column="FREE_PCT">%d</threshold></key>
    <key column="ROLE" value="backup"><threshold column="FREE_PCT">2</threshold></key>
    <default><threshold column="FREE_PCT">8</threshold></default>
  </situation>
  <situation name="TMP_ONLY">
    <key column="MOUNT" value="/tmp"><threshold column="FREE_PCT">%d</threshold></key>
  </situation>
</thresholds>
"""


def write_fleet(work, rows):
    rng = random.Random(rows)
    mounts = ["/", "/tmp", "/var", "/home", "/boot"]
    roles = ["web", "db", "backup", "cache"]
    header = "HOST,MOUNT,ROLE,FREE_PCT\n"
    per_day = rows // DAYS
    with open(os.path.join(work, "all.csv"), "w") as joined:
        joined.write(header)
        for day in range(DAYS):
            lines = []
            for i in range(per_day):
                h = i % HOSTS
                lines.append("h%04d,%s,%s,%d\n" % (h, rng.choice(mounts), roles[h % 4], rng.randint(0, 60)))
            text = "".join(lines)
            with open(os.path.join(work, "day-%02d.csv" % day), "w") as out:
                out.write(header + text)
            joined.write(text)


def high_water(pid):
    """The process's peak resident MB since its exec (VmHWM; a child's rusage would count the copy its fork made)."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def timed(command, cwd):
    """Wall seconds, peak resident MB of the process, exit status and standard output."""
    import threading
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        child = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=err)
        peak = [0]

        def watch():
            while child.poll() is None:
                peak[0] = max(peak[0], high_water(child.pid))
                time.sleep(0.02)

        watcher = threading.Thread(target=watch)
        watcher.start()
        watcher.join()
        out.seek(0)
        err.seek(0)
        if child.returncode not in (0, 1):
            sys.exit("%s failed: %s" % (command[0], err.read().decode("utf-8", "replace")))
        return time.monotonic() - started, peak[0], child.returncode, out.read()


def main():
    vemcth, driver = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    sizes = [int(n) for n in sys.argv[3:]] or [1000000, 5000000]
    workers = int(os.environ.get("WORKERS", os.cpu_count() or 1))
    repeats = int(os.environ.get("REPEATS", 3))
    from distributed import Nanny, Scheduler, SpecCluster
    from distributed.security import Security
    work = tempfile.mkdtemp(prefix="vemcth-cluster-bench-")
    security = Security.temporary()
    credentials = []
    for name, pem in (("ca.pem", security.tls_ca_file), ("cert.pem", security.tls_client_cert),
                      ("key.pem", security.tls_client_key)):
        credentials.append(os.path.join(work, name))
        with open(credentials[-1], "w") as out:
            out.write(pem)
    common = dict(host="127.0.0.1", protocol="tls://", security=security, dashboard=False,
                  dashboard_address="127.0.0.1:0")
    worker = {"cls": Nanny, "options": dict(common, nthreads=1, silence_logs=50)}
    cluster = SpecCluster(scheduler={"cls": Scheduler, "options": dict(common)},
                          workers={i: worker for i in range(workers)}, worker=worker, security=security,
                          silence_logs=50)
    try:
        with open(os.path.join(work, "old.xml"), "w") as out:
            out.write(THRESHOLDS % (20, 20))
        with open(os.path.join(work, "new.xml"), "w") as out:
            out.write(THRESHOLDS % (25, 30))
        situations = ["--situation", "DISK_LOW: FREE_PCT < 10", "--situation", "TMP_ONLY: FREE_PCT < 10"]
        print("%-10s %-40s %9s %9s %11s" % ("rows", "what", "seconds", "x summary", "peak MB"))
        for rows in sizes:
            write_fleet(work, rows)
            ca, cert, key = credentials
            commands = [
                [vemcth, "diff", "old.xml", "new.xml", "--rows", "all.csv", "--by", "HOST", "--format", "json"] +
                situations,
                [vemcth, "diff", "old.xml", "new.xml", "--rows", "all.csv", "--by", "HOST", "--format", "json",
                 "--summary"] + situations,
                [PYTHON, driver, "--scheduler", cluster.scheduler_address, "--tls-ca-file", ca, "--tls-cert", cert,
                 "--tls-key", key, "--vemcth", vemcth, "old.xml", "new.xml", "--rows", "day-*.csv", "--by", "HOST"] +
                situations]
            # Run in turn, REPEATS times: this machine's speed drifts, so each figure is the median of its runs.
            runs = [[], [], []]
            for _ in range(repeats):
                for i, command in enumerate(commands):
                    runs[i].append(timed(command, work))
            one, summary, many = (sorted(r, key=lambda run: run[0])[len(r) // 2] for r in runs)
            summaries = [line for line in one[3].splitlines() if b'"summary"' in line]
            if (many[2], many[3].splitlines()) != (one[2], summaries):
                sys.exit("the cluster's answer is not one diff's")
            if summary[3].splitlines() != summaries:
                sys.exit("diff --summary's answer is not diff's")
            workers_peak = max(high_water(p.pid) for p in psutil.Process().children(recursive=True))
            print("%-10d %-40s %9.2f %9.2f %11.0f" % (rows, "vemcth diff --by HOST", one[0], one[0] / summary[0],
                                                       one[1]))
            print("%-10d %-40s %9.2f %9.2f %11.0f" % (rows, "vemcth diff --by HOST --summary", summary[0], 1.0,
                                                       summary[1]))
            print("%-10d %-40s %9.2f %9.2f %11.0f" % (rows, "vemcth-cluster, %d workers (client)" % workers,
                                                       many[0], many[0] / summary[0], many[1]))
            print("%-10d %-40s %9s %9s %11.0f" % (rows, "  its workers' processes (the largest)", "", "",
                                                   workers_peak))
    finally:
        cluster.close()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
