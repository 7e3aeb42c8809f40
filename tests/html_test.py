#!/usr/bin/python3
"""The alerts page of run and diff --format html, opened in headless Chromium.

Over three days of a small fleet's samples (one host named with markup): the
page renders without console errors, fetches nothing, shows no element an
input named, and the figures on it (each situation's alerts, each day's,
each listed series') equal those of the same command's JSON.
Usage: html_test.py VEMCTH SOURCE_DIR
"""
import html.parser
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

VEMCTH, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
OLD = os.path.join(SOURCE, "examples", "disks", "sitthres.xml")
NEW = os.path.join(SOURCE, "examples", "history", "sitthres.xml")
COMMON = ["--by", "HOST", "--item", "MOUNT", "--time", "TIME", "--situation", "DISK_LOW: FREE_PCT < 10"]


class Page(html.parser.HTMLParser):
    """What the rendered page holds: its sections, day rows and series rows, with their data attributes."""

    def __init__(self):
        super().__init__()
        self.sections, self.tags, self.table = [], set(), None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        if tag == "section":
            self.sections.append({"attrs": attrs, "days": [], "series": []})
        elif tag == "table":
            self.table = attrs.get("class")
        elif tag == "tr" and self.sections and ("data-day" in attrs or "data-series" in attrs):
            self.sections[-1][self.table].append(attrs)


def chromium(page, work):
    """The page's DOM as Chromium renders it, and the console messages it logged."""
    run = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr",
                          "--v=0", "--user-data-dir=" + os.path.join(work, "profile"), "--dump-dom",
                          "file://" + page], capture_output=True, text=True, timeout=120)
    console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
    return run.stdout, console


class AlertsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vemcth-html-")
        rng = random.Random(5)
        lines = ["TIME,HOST,MOUNT,ROLE,FREE_PCT"]
        for sample in range(36):  # every two hours for three days
            for host in ("web1", "db1", "<i>h3</i>"):
                for mount in ("/tmp", "/"):
                    lines.append("%d,%s,%s,web,%d" % (1798012800 + 7200 * sample, host, mount, rng.choice([5, 21, 24, 30])))
        cls.rows = os.path.join(cls.work, "rows.csv")
        with open(cls.rows, "w") as out:
            out.write("\n".join(lines) + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def vemcth(self, arguments):
        run = subprocess.run([VEMCTH] + arguments + ["--rows", self.rows] + COMMON, capture_output=True, text=True)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        return run.stdout

    def rendered(self, text):
        path = os.path.join(self.work, "page.html")
        with open(path, "w") as out:
            out.write(text)
        for fetched in ("src=", "href=", "url(", "@import", "<script", "http:", "https:"):
            self.assertNotIn(fetched, text)  # nothing fetched, nothing run
        dom, console = chromium(path, self.work)
        self.assertEqual(console, [])
        page = Page()
        page.feed(dom)
        self.assertNotIn("i", page.tags)  # the host named <i>h3</i> is text, not markup
        self.assertEqual(len(page.sections), 1)
        return page.sections[0]

    def test_the_diff_page_shows_what_the_json_says(self):
        alerts = json.loads(self.vemcth(["diff", OLD, NEW, "--format", "json"]).splitlines()[-1])["alerts"]
        section = self.rendered(self.vemcth(["diff", OLD, NEW, "--format", "html"]))
        self.assertEqual((int(section["attrs"]["data-old"]), int(section["attrs"]["data-new"])),
                         (alerts["old"], alerts["new"]))
        self.assertEqual([(d["data-day"], int(d["data-old"]), int(d["data-new"])) for d in section["days"]],
                         [(d["day"], d["old"], d["new"]) for d in alerts["days"]])
        self.assertEqual(len(alerts["days"]), 4)  # from 08:00 on the first day to 06:00 on the fourth
        self.assertEqual([(s["data-series"], int(s["data-old"]), int(s["data-new"]), int(s["data-row"]))
                          for s in section["series"]],
                         [(c["series"], c["old"], c["new"], c["row"]) for c in alerts["changing"]])
        self.assertGreater(len(alerts["changing"]), 0)

    def test_the_run_page_shows_what_the_json_says(self):
        alerts = json.loads(self.vemcth(["run", "--thresholds", NEW, "--summary", "--format", "json"]))["alerts"]
        section = self.rendered(self.vemcth(["run", "--thresholds", NEW, "--format", "html"]))
        self.assertEqual(int(section["attrs"]["data-new"]), alerts["opened"])
        self.assertEqual([(d["data-day"], int(d["data-new"])) for d in section["days"]],
                         [(d["day"], d["alerts"]) for d in alerts["days"]])
        self.assertEqual([(s["data-series"], int(s["data-new"])) for s in section["series"]],
                         [(f["series"], f["alerts"]) for f in alerts["flapping"]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
