#!/usr/bin/python3
"""vemcth-cluster on local Dask clusters, against one vemcth diff over all the rows.

The Cluster cases run on a cluster started here as a site would run one: TLS
with certificates given to vemcth-cluster as files. The rest start their own
with --local: a worker killed mid-run, and what a --local cluster lets others
reach. Given no test name, every case runs in a process of its own, all at once.
Usage: cluster_test.py VEMCTH VEMCTH_CLUSTER FIXTURES [TEST...]
"""
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

VEMCTH, DRIVER, FIXTURES = (os.path.abspath(arg) for arg in sys.argv[1:4])
PYTHON = "/usr/bin/python3"
SITUATIONS = ["--situation", "DISK_LOW: FREE_PCT < 10", "--situation", "TMP_ONLY: FREE_PCT < 10"]
OLD = os.path.join(FIXTURES, "diff", "old.xml")
NEW = os.path.join(FIXTURES, "diff", "moved.xml")


def fleet(agents, samples, seed, host=lambda h: "h%d" % h, separator=","):
    """Rows of `agents` hosts interleaved as an export holds them, after a header."""
    rng = random.Random(seed)
    lines = [separator.join(["HOST", "MOUNT", "FREE_PCT"])]
    for _ in range(samples):
        for h in range(agents):
            lines.append(separator.join([host(h), rng.choice(["/tmp", "/var", "/", "/home"]),
                                         str(rng.randint(0, 40))]))
    return "\n".join(lines) + "\n"


def quoted(agents, samples, seed):
    """A fleet's rows whose mounts quotes keep blanks at the ends of, or a line break in."""
    rng = random.Random(seed)
    lines = ["HOST,MOUNT,FREE_PCT"]
    for _ in range(samples):
        for h in range(agents):
            mount = rng.choice(['"/tmp"', '" /tmp "', '"/var\nold"', '/', '"a ""b"", c"'])
            lines.append("h%d,%s,%d" % (h, mount, rng.randint(0, 40)))
    return "\n".join(lines) + "\n"


def timed(agents, samples, seed):
    """A fleet's samples with a time column, hosts' mounts a series each, the file out of time order."""
    rng = random.Random(seed)
    lines = []
    for sample in range(samples):
        for h in range(agents):
            for mount in ("/tmp", "/var"):
                lines.append("%d,h%d,%s,%d" % (1798106400 + 300 * (seed * samples + sample), h, mount,
                                               rng.choice([5, 15, 22, 30])))
    rng.shuffle(lines)
    return "TIME,HOST,MOUNT,FREE_PCT\n" + "\n".join(lines) + "\n"


def run(command, cwd, timeout=240, env=None):
    done = subprocess.run(command, cwd=cwd, capture_output=True, timeout=timeout, env=env)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8", "replace")


def placed(out, parts):
    """The cluster's output without what one diff over all the rows cannot say: where in its file each
    series' first changed row is. Each such place must be that row's, counting the rows of `parts`
    (name, bytes) in their order."""
    starts, seen = {}, 0
    for name, data in parts:
        starts[name] = seen
        seen += data.count(b"\n") - 1  # rows after the header
    lines, checked = [], 0
    for line in out.splitlines():
        item = json.loads(line)
        for changing in item.get("alerts", {}).get("changing", []):
            file, row = changing.pop("file"), changing.pop("file_row")
            assert starts[file] + row == changing["row"], (file, row, changing)
            checked += 1
        lines.append(json.dumps(item, separators=(",", ":"), ensure_ascii=False))
    return lines, checked


def without_rows(out):
    """One diff's output but for its changed rows: its alerts and summaries."""
    return [line for line in out.splitlines() if "row" not in json.loads(line)]


class Cluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Nanny, Scheduler, SpecCluster
        from distributed.security import Security
        cls.work = tempfile.mkdtemp(prefix="vemcth-cluster-test-")
        cls.security = security = Security.temporary()
        cls.credentials = []
        for name, pem in (("ca.pem", security.tls_ca_file), ("cert.pem", security.tls_client_cert),
                          ("key.pem", security.tls_client_key)):
            path = os.path.join(cls.work, name)
            with open(path, "w") as out:
                out.write(pem)
            cls.credentials.append(path)
        common = dict(host="127.0.0.1", protocol="tls://", security=security, dashboard=False,
                      dashboard_address="127.0.0.1:0")
        # The workers' folders and their tasks' files in the test's own folder.
        worker = {"cls": Nanny, "options": dict(common, nthreads=1, silence_logs=50, local_directory=cls.work,
                                                env={"TMPDIR": cls.work})}
        cls.cluster = SpecCluster(scheduler={"cls": Scheduler, "options": dict(common)},
                                  workers={i: worker for i in range(3)}, worker=worker, security=security,
                                  silence_logs=50)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()
        shutil.rmtree(cls.work)

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.work)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def on_cluster(self, arguments, cwd=None):
        ca, cert, key = self.credentials
        return run([PYTHON, DRIVER, "--scheduler", self.cluster.scheduler_address, "--tls-ca-file", ca,
                    "--tls-cert", cert, "--tls-key", key, "--vemcth", VEMCTH] + arguments, cwd or self.dir)

    def one_diff(self, parts, old, new, by="HOST", extra=()):
        """One vemcth diff over the parts' rows, joined under the first part's name in a folder of its own."""
        one = os.path.join(self.dir, "one")
        os.makedirs(one, exist_ok=True)
        rows = parts[0][1].split(b"\n", 1)[0] + b"\n"
        for _, data in parts:
            body = data.split(b"\n", 1)[1]
            rows += body if body.endswith(b"\n") or not body else body + b"\n"
        os.makedirs(os.path.dirname(os.path.join(one, parts[0][0])), exist_ok=True)
        with open(os.path.join(one, parts[0][0]), "wb") as out:
            out.write(rows)
        for name in (old, new):
            shutil.copy(os.path.join(self.dir, name), os.path.join(one, name))
        status, out, err = run([VEMCTH, "diff", old, new, "--rows", parts[0][0], "--by", by, "--format", "json"] +
                               SITUATIONS + list(extra), one)
        return status, without_rows(out), err

    def test_the_answer_is_one_diffs(self):
        latin1 = lambda h: "h\xe9%d" % h
        cases = [
            ("three files by a glob, in blocks of a few rows", [fleet(40, 8, 1), fleet(40, 8, 2), fleet(40, 8, 3)],
             "carried.xml", ["--blocksize", "2kB"]),
            ("fewer agents than workers: empty parts", [fleet(2, 30, 4), fleet(2, 30, 5)], "carried.xml", []),
            ("Latin-1 agents and a UTF-16 threshold file", [fleet(6, 10, 6, latin1), fleet(6, 10, 7, latin1)],
             "utf16.xml", []),
            ("blanks after the header's and the cells' commas", [fleet(5, 10, 8, separator=", ")] * 2,
             "moved.xml", []),
            ("a key on a column the rows lack, a situation only in one file", [fleet(5, 10, 9)] * 2,
             "lacking.xml", []),
            ("a file that does not parse", [fleet(5, 10, 10)], "broken.xml", []),
            ("blanks and line breaks in quotes, blocks cut inside them", [quoted(10, 12, 23), quoted(10, 12, 24)],
             "carried.xml", ["--blocksize", "1kB"]),
            ("alerts over time, each file out of time order, by mount", [timed(12, 8, 21), timed(12, 8, 22)],
             "carried.xml", ["--time", "TIME", "--item", "MOUNT", "--blocksize", "1kB"]),
        ]
        self.write("old.xml", open(OLD, "rb").read())
        self.write("moved.xml", open(NEW, "rb").read())
        # TMP_ONLY has no default: what a row gets is carried from the agent's rows before it, so the order counts.
        self.write("carried.xml", open(NEW, encoding="utf-8").read().replace(
            '<situation name="TMP_ONLY">\n    <key column="MOUNT" value="/tmp"><threshold column="FREE_PCT">20',
            '<situation name="TMP_ONLY">\n    <key column="MOUNT" value="/tmp"><threshold column="FREE_PCT">25'))
        self.write("broken.xml", open(os.path.join(FIXTURES, "diff", "broken.xml"), "rb").read())
        self.write("utf16.xml", open(NEW, encoding="utf-8").read().replace(
            "<thresholds>", '<?xml version="1.0" encoding="UTF-16"?>\n<thresholds>', 1).encode("utf-16"))
        self.write("lacking.xml", open(NEW, encoding="utf-8").read().replace(
            '<situation name="TMP_ONLY">', '<situation name="ONLY_NEW"><key column="NOPE" value="x">'
            '<threshold column="FREE_PCT">1</threshold></key></situation><situation name="TMP_ONLY">'))
        statuses = set()
        for what, texts, new, extra in cases:
            with self.subTest(what):
                parts = [("exports/day-%d.csv" % i, text.encode("latin-1")) for i, text in enumerate(texts)]
                for name, data in parts:
                    self.write(name, data)
                try:
                    status, out, err = self.on_cluster(["old.xml", new, "--rows", "exports/day-*.csv", "--by",
                                                        "HOST"] + SITUATIONS + extra)
                    expected = self.one_diff(parts, "old.xml", new,
                                             extra=[a for a in extra if a != "--blocksize" and not a.endswith("kB")])
                    lines, checked = placed(out, parts)
                    self.assertEqual((status, lines), expected[:2], err)
                    if "--time" in extra:  # its series' first changed rows, each named by its file
                        self.assertGreater(checked, 0)
                    self.assertEqual(err, "")
                    statuses.add(status)
                finally:  # the next case's glob must not find this one's files
                    for name, _ in parts:
                        os.remove(os.path.join(self.dir, name))
        self.assertEqual(statuses, {1, 2})  # the cases reach both answers that carry a report

    def test_a_column_is_typed_over_all_the_files(self):
        # One odd value among numbers is refused by one diff; the cluster names it in its own file and line.
        self.write("a.csv", fleet(4, 5, 11))
        self.write("b.csv", "HOST,MOUNT,FREE_PCT\nh0,/,5\nh1,/var,2O\n")
        status, out, err = self.on_cluster([OLD, NEW, "--rows", "a.csv", "b.csv", "--by", "HOST"] + SITUATIONS)
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "vemcth-cluster: b.csv:3: value '2O' in column FREE_PCT is not a number, though 21 "
                              "of its 22 values are; correct it, or type the column FREE_PCT:text in the header\n")

    def test_every_failure_is_exit_two_and_one_line(self):
        self.write("rows.csv", fleet(4, 5, 13))
        # Only the part that holds h1's rows fails: the refusal names that part's agents.
        killed = self.write("killed", "#!/bin/sh\n[ \"$1\" = diff ] && grep -q '^\"h1\",' \"$5\" && kill -9 $$\n"
                                      "exec %s \"$@\"\n" % VEMCTH)
        garbled = self.write("garbled", "#!/bin/sh\n[ \"$1\" = diff ] && grep -q '^\"h1\",' \"$5\" && "
                                        "{ echo '{not json'; exit 1; }\nexec %s \"$@\"\n" % VEMCTH)
        # A diff that reads one row of its part less: the answer would be short.
        short = self.write("short", "#!/bin/sh\n[ \"$1\" = diff ] && sed -i 2d \"$5\"\nexec %s \"$@\"\n" % VEMCTH)
        for script in (killed, garbled, short):
            os.chmod(script, 0o755)
        common = [OLD, NEW, "--by", "HOST"] + SITUATIONS
        cases = [
            (["--rows", "rows.csv", "--vemcth", killed, "--partitions", "1"],
             "vemcth-cluster: the part of agents h0, h1, h2 and 1 more: vemcth was killed by SIGKILL\n"),
            (["--rows", "rows.csv", "--vemcth", garbled], "vemcth-cluster: the part of agents "),
            (["--rows", "rows.csv", "--vemcth", short, "--partitions", "1"],
             "vemcth-cluster: the part of agents h0, h1, h2 and 1 more: vemcth diff counted 19 rows of the part's 20 "
             "for DISK_LOW\n"),
            (["--rows", "rows.csv", "--vemcth", "/nonexistent/vemcth"],
             "vemcth-cluster: cannot run /nonexistent/vemcth on "),
            (["--rows", "missing.csv"], "vemcth-cluster: missing.csv: cannot open: No such file or directory\n"),
            (["--rows", "nothing-*.csv"], "vemcth-cluster: --rows 'nothing-*.csv': no file matches\n"),
            (["--rows", "rows.csv", "--by", "HOTS"], "vemcth-cluster: --by: rows.csv has no column HOTS; did you "
                                                     "mean HOST?\n"),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments):
                status, out, err = self.on_cluster(common + arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith(expected), err)
                self.assertEqual(err.count("\n"), 1, err)
        garbled_part = self.on_cluster(common + cases[1][0])[2]
        self.assertIn("h1", garbled_part.split(":")[1])
        self.assertTrue(garbled_part.endswith(": vemcth diff wrote what is not its JSON\n"), garbled_part)
        # A threshold file that is a FIFO is refused, not waited on.
        fifo = os.path.join(self.dir, "fifo.xml")
        os.mkfifo(fifo)
        self.assertEqual(run([PYTHON, DRIVER, "--local", "1", fifo, NEW, "--rows", "rows.csv", "--by", "HOST"] +
                             SITUATIONS, self.dir, timeout=60),
                         (2, "", "vemcth-cluster: %s: not a regular file\n" % fifo))
        # What every part refuses alike is the inputs' fault, said as one diff says it.
        status, out, err = self.on_cluster([OLD, NEW, "--rows", "rows.csv", "--by", "HOST", "--situation",
                                            "NOWHERE: FREE_PCT < 1"])
        self.assertEqual((status, out, err), (2, "", "vemcth-cluster: --situation 'NOWHERE': neither %s nor %s has "
                                                   "a situation NOWHERE\n" % (OLD, NEW)))

    def test_a_scheduler_without_workers_is_said_after_the_timeout(self):
        from distributed import Scheduler, SpecCluster
        empty = SpecCluster(scheduler={"cls": Scheduler, "options": dict(
            host="127.0.0.1", protocol="tls://", security=self.security, dashboard=False,
            dashboard_address="127.0.0.1:0")}, workers={}, security=self.security, silence_logs=50)
        try:
            self.write("rows.csv", fleet(2, 2, 16))
            ca, cert, key = self.credentials
            status, out, err = run([PYTHON, DRIVER, "--scheduler", empty.scheduler_address, "--timeout", "2",
                                    "--tls-ca-file", ca, "--tls-cert", cert, "--tls-key", key, OLD, NEW, "--rows",
                                    "rows.csv", "--by", "HOST"] + SITUATIONS, self.dir, timeout=120)
            self.assertEqual((status, out, err), (2, "", "vemcth-cluster: the scheduler at %s has no worker within "
                                                         "2 s\n" % empty.scheduler_address))
        finally:
            empty.close()

    def test_a_scheduler_is_reached_securely_or_refused(self):
        common = [OLD, NEW, "--rows", "rows.csv", "--by", "HOST"] + SITUATIONS
        self.write("rows.csv", fleet(2, 2, 14))
        plain = self.cluster.scheduler_address.replace("tls://", "tcp://")
        ca, cert, key = self.credentials
        from distributed.security import Security
        stranger = Security.temporary()
        other = self.write("other.pem", stranger.tls_client_key + stranger.tls_client_cert)
        started = time.monotonic()
        cases = [
            (["--scheduler", plain] + common,
             "vemcth-cluster: --scheduler %s: a plain tcp:// connection is neither encrypted nor authenticated" % plain),
            (["--scheduler", plain, "--insecure", "--timeout", "2"] + common,
             "vemcth-cluster: warning: %s is neither encrypted nor authenticated" % plain),
            (["--scheduler", "tls://127.0.0.1:9", "--timeout", "2", "--tls-ca-file", ca, "--tls-cert", cert,
              "--tls-key", key] + common,
             "vemcth-cluster: cannot reach the scheduler at tls://127.0.0.1:9 within 2 s: "),
            # The cluster's own address, without its credentials: Dask's default configuration holds none.
            (["--scheduler", self.cluster.scheduler_address] + common,
             "vemcth-cluster: --scheduler %s: no certificates to reach it with" % self.cluster.scheduler_address),
            # Credentials of another cluster's.
            (["--scheduler", self.cluster.scheduler_address, "--timeout", "2", "--tls-ca-file", other,
              "--tls-cert", other, "--tls-key", other] + common,
             "vemcth-cluster: cannot reach the scheduler at %s within 2 s: " % self.cluster.scheduler_address),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments[:3]):
                status, out, err = run([PYTHON, DRIVER] + arguments, self.dir)
                self.assertEqual((status, out), (2, ""))
                self.assertTrue(err.startswith(expected), err)
        self.assertLess(time.monotonic() - started, 40)


class Documentation(unittest.TestCase):
    def test_the_manual_pages_synopsis_lists_what_help_lists(self):
        import re
        helped = subprocess.run([PYTHON, DRIVER, "--help"], capture_output=True, text=True).stdout
        page = os.path.join(os.path.dirname(FIXTURES), "..", "docs", "vemcth-cluster.1")
        with open(page) as text:
            synopsis = text.read().split(".SH SYNOPSIS", 1)[1].split(".SH", 1)[0].replace("\\-", "-")
        options = lambda text: set(re.findall(r"--[a-z][a-z-]*", text)) - {"--help"}
        self.assertEqual(options(synopsis), options(helped))


def listening(pids):
    """The addresses (hex, as /proc/net/tcp has them) on which the processes listen."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir("/proc/%d/fd" % pid):
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    found.append(fields[1])
    return found


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError):
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def http_answers(port, certificate=None):
    """What an HTTP request to the port gets, in plain text and over TLS (with `certificate`, or none): the
    start of each reply, or None where the request got no HTTP reply."""
    import ssl
    answers = []
    for secure in (False, True):
        try:
            connection = socket.create_connection(("127.0.0.1", port), timeout=5)
            if secure:
                context = ssl.create_default_context()
                context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
                if certificate:
                    context.load_cert_chain(certificate)
                connection = context.wrap_socket(connection)
            connection.sendall(b"GET /info/main/workers.html HTTP/1.0\r\n\r\n")
            reply = connection.recv(64)
            connection.close()
            answers.append(reply if reply.startswith(b"HTTP/") else None)
        except OSError:
            answers.append(None)
    return answers


PROBE = """
import socket, ssl, sys
for port in map(int, sys.argv[1:]):
    for secure in (False, True):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            if secure:
                x = ssl.create_default_context(); x.check_hostname = False; x.verify_mode = ssl.CERT_NONE
                c = x.wrap_socket(c)
            c.sendall(b"GET /info/main/workers.html HTTP/1.0\\r\\n\\r\\n")
            if c.recv(64).startswith(b"HTTP/"): print(port, secure)
        except OSError:
            pass
"""


class LocalCluster(unittest.TestCase):
    """Runs with a TMPDIR of their own, which each must leave as it found it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vemcth-cluster-local-")
        os.chmod(self.dir, 0o755)  # the stranger below may look, and find nothing to open
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.tmp, 0o1777)
        self.env = dict(os.environ, TMPDIR=self.tmp)
        with open(os.path.join(self.dir, "rows.csv"), "w") as out:
            out.write(fleet(12, 20, 15))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def wrapper(self, body):
        path = os.path.join(self.dir, "vemcth")
        with open(path, "w") as out:
            out.write("#!/bin/sh\n%s\nexec %s \"$@\"\n" % (body, VEMCTH))
        os.chmod(path, 0o755)
        return path

    def arguments(self, vemcth):
        return [PYTHON, DRIVER, "--local", "2", OLD, NEW, "--rows", "rows.csv", "--by", "HOST", "--vemcth",
                vemcth] + SITUATIONS

    def test_a_worker_lost_mid_run_is_retried_and_the_answer_is_exact(self):
        mark = os.path.join(self.dir, "killed-once")
        vemcth = self.wrapper('[ "$1" = diff ] && mkdir "%s" 2>/dev/null && { kill -9 $PPID; sleep 5; }' % mark)
        status, out, err = run(self.arguments(vemcth), self.dir, env=self.env)
        self.assertTrue(os.path.isdir(mark), "no worker was killed")
        self.assertEqual(os.listdir(self.tmp), [])
        one = run([VEMCTH, "diff", OLD, NEW, "--rows", "rows.csv", "--by", "HOST", "--format", "json"] + SITUATIONS,
                  self.dir)
        self.assertEqual((status, out.splitlines()), (one[0], without_rows(one[1])), err)

    def test_nothing_is_reachable_but_by_the_runs_credentials(self):
        from distributed import Client
        from distributed.security import Security
        mark, release = os.path.join(self.dir, "waiting"), os.path.join(self.dir, "release")
        vemcth = self.wrapper('[ "$1" = diff ] && { touch "%s"; while [ ! -e "%s" ]; do sleep 0.1; done; }'
                              % (mark, release))
        driver = subprocess.Popen(self.arguments(vemcth), cwd=self.dir, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(mark) and time.monotonic() < deadline and driver.poll() is None:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(mark), "the run ended before its diff")
            addresses = listening(descendants(driver.pid))
            self.assertGreaterEqual(len(addresses), 3)  # the scheduler and two workers at least
            self.assertEqual({a.split(":")[0] for a in addresses}, {"0100007F"})  # 127.0.0.1, and no other
            ports = [int(a.split(":")[1], 16) for a in addresses]
            for port in ports:
                socket.create_connection(("127.0.0.1", port), timeout=2).close()  # it listens
                for address, security in (("tcp://127.0.0.1:%d" % port, None),
                                          ("tls://127.0.0.1:%d" % port, Security.temporary())):
                    with self.subTest(address):
                        with self.assertRaises(Exception):
                            Client(address, security=security, timeout=2).close()
                # The engine's HTTP servers (the scheduler's and each worker's) answer no request without
                # the run's certificate, nor with another's.
                stranger = Security.temporary()
                other = os.path.join(self.dir, "other.pem")
                with open(other, "w") as pem:
                    pem.write(stranger.tls_client_key + stranger.tls_client_cert)
                with self.subTest(http=port):
                    self.assertEqual(http_answers(port), [None, None])
                    self.assertEqual(http_answers(port, other), [None, None])
            # Everything of the run is in a folder of its own, only its user's.
            (folder,) = os.listdir(self.tmp)
            self.assertTrue(folder.startswith("vemcth-cluster-run-%d-" % driver.pid), folder)
            self.assertEqual(os.stat(os.path.join(self.tmp, folder)).st_mode & 0o777, 0o700)
            # Another local user reaches nothing of it.
            if os.getuid() == 0 and shutil.which("runuser"):
                probe = subprocess.run(["runuser", "-u", "nobody", "--", PYTHON, "-c", PROBE] + [str(p) for p in ports],
                                       capture_output=True, text=True, timeout=120)
                self.assertEqual((probe.returncode, probe.stdout), (0, ""), probe.stderr)
                listed = subprocess.run(["runuser", "-u", "nobody", "--", "ls", os.path.join(self.tmp, folder)],
                                        capture_output=True, timeout=60)
                self.assertNotEqual(listed.returncode, 0)
        finally:
            open(release, "w").close()
            out, err = driver.communicate(timeout=120)
        self.assertEqual(driver.returncode, 1, err)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_signal_ends_the_run_in_one_line_and_leaves_nothing(self):
        import signal
        mark = os.path.join(self.dir, "waiting")
        vemcth = self.wrapper('[ "$1" = diff ] && { touch "%s"; sleep 600; }' % mark)
        for number, status, line in ((signal.SIGTERM, 143, "vemcth-cluster: stopped by SIGTERM\n"),
                                     (signal.SIGINT, 130, "vemcth-cluster: interrupted\n")):
            with self.subTest(signal.Signals(number).name):
                driver = subprocess.Popen(self.arguments(vemcth), cwd=self.dir, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, env=self.env)
                deadline = time.monotonic() + 120
                while not os.path.exists(mark) and time.monotonic() < deadline and driver.poll() is None:
                    time.sleep(0.1)
                driver.send_signal(number)
                out, err = driver.communicate(timeout=120)
                os.remove(mark)
                self.assertEqual((driver.returncode, out, err.decode()), (status, b"", line))
                self.assertEqual(os.listdir(self.tmp), [])

    def test_what_a_killed_run_left_is_removed_by_the_next(self):
        gone = subprocess.Popen(["true"])
        gone.wait()  # a process that is no more
        dead = os.path.join(self.tmp, "vemcth-cluster-run-%d-abc" % gone.pid)
        os.makedirs(os.path.join(dead, "dask-worker-space"))
        with open(os.path.join(dead, "part.csv"), "w") as part:
            part.write("rows of a fleet\n")
        alive = os.path.join(self.tmp, "vemcth-cluster-run-%d-def" % os.getpid())  # a run still going on
        os.mkdir(alive)
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.mkdir(elsewhere)
        open(os.path.join(elsewhere, "kept"), "w").close()
        os.symlink(elsewhere, os.path.join(self.tmp, "vemcth-cluster-run-%d-ghi" % gone.pid))
        status, out, err = run(self.arguments(VEMCTH), self.dir, env=self.env)
        self.assertEqual(status, 1, err)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted([os.path.basename(alive),
                                                               "vemcth-cluster-run-%d-ghi" % gone.pid]))
        self.assertEqual(os.listdir(elsewhere), ["kept"])  # the symlink was not followed


def in_parallel():
    """Runs each test case in a process of its own, all at once, and reports them in order.

    The cases spend most of their time waiting on clusters, so run side by
    side they take about as long as the longest of them; each Cluster case
    starts the cluster its class shares.
    """
    cases = [case.id().split(".", 1)[1] for group in unittest.defaultTestLoader.loadTestsFromModule(
        sys.modules[__name__]) for case in group]
    started = [(name, subprocess.Popen([PYTHON, os.path.abspath(__file__)] + sys.argv[1:4] + [name],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)) for name in cases]
    failed = 0
    for name, process in started:
        out = process.communicate()[0].decode("utf-8", "replace")
        if process.returncode != 0:
            failed += 1
            sys.stdout.write(out)
        print("%s: %s" % (name, "ok" if process.returncode == 0 else "FAILED (exit %d)" % process.returncode))
    print("cluster tests: %d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed or not cases else 0


if __name__ == "__main__":
    if len(sys.argv) == 4:
        sys.exit(in_parallel())
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
