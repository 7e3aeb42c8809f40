#!/usr/bin/python3
"""The alerts page of run and diff --format html, opened in headless Chromium.

Over three days of a small fleet's samples (hosts named with markup, one
with a quote that would end an attribute): the
page renders without console errors, fetches nothing, shows no element an
input named, and the figures on it (each situation's alerts, each day's,
each listed series') equal those of the same command's JSON. Over a day, a
week, 60 days and a year of samples, and 50 situations: measured in the
rendered page, no two labels of a chart overlap, every chart has its legend
and axes, every mark has at least 3:1 contrast on the page, every day of the
span has its row, and the overview lists every situation, those that change
most first, each linking to its section. A screenshot of each page is kept in
SCREENSHOT_DIR for a person to look at.
Usage: html_test.py VEMCTH SOURCE_DIR SCREENSHOT_DIR
"""
import html
import html.parser
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

VEMCTH, SOURCE, SHOTS = (os.path.abspath(arg) for arg in sys.argv[1:4])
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
        if tag == "section" and attrs.get("class") == "situation":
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


def assert_self_contained(test, text):
    """Nothing fetched, nothing run: the only links are to the page's own sections."""
    for fetched in ("src=", "url(", "@import", "<script", "http:", "https:"):
        test.assertNotIn(fetched, text)
    test.assertEqual(re.findall(r'href="(?!#s[0-9]+")', text), [])


# Appended to a copy of a page: what Chromium laid out, as JSON in a <pre>.
MEASURE = """<script>
const out = {svgs: [], sections: [], overview: []};
const boxes = (svg, selector) => [...svg.querySelectorAll(selector)].map(t => {
  const r = t.getBoundingClientRect();
  return [t.firstChild ? t.firstChild.textContent : "", r.left, r.top, r.right, r.bottom];
});
for (const svg of document.querySelectorAll("svg")) {
  const marks = {};
  for (const r of svg.querySelectorAll("rect.before, rect.after, rect.alerts")) {
    const style = getComputedStyle(r);
    marks[r.getAttribute("class") + "|" + style.fill + "|" + style.stroke] = 1;
  }
  out.svgs.push({kind: svg.getAttribute("class"), section: svg.closest("section").id,
                 texts: boxes(svg, "text"), legend: boxes(svg, "g.legend text").map(t => t[0]),
                 yTicks: boxes(svg, "g.axis.y text").map(t => t[0]), xTicks: boxes(svg, "g.axis.x text").map(t => t[0]),
                 bars: svg.querySelectorAll("rect.before, rect.after, rect.alerts").length - svg.querySelectorAll("g.legend rect").length,
                 marks: Object.keys(marks)});
}
for (const section of document.querySelectorAll("section.situation")) {
  out.sections.push({id: section.id, name: section.dataset.situation, old: +section.dataset.old,
                     now: +section.dataset.new, none: !!section.querySelector("p.none"),
                     days: [...section.querySelectorAll("table.days tr[data-day]")].map(r => r.dataset.day)});
}
for (const row of document.querySelectorAll("table.overview tr[data-situation]")) {
  out.overview.push({name: row.dataset.situation, old: +row.dataset.old, now: +row.dataset.new,
                     href: row.querySelector("a").getAttribute("href")});
}
document.body.insertAdjacentHTML("beforeend", "<pre id='vemcth-measure'></pre>");
document.getElementById("vemcth-measure").textContent = JSON.stringify(out);
</script>"""


def luminance(colour):
    """The relative luminance of an rgb(...) colour, as WCAG defines it."""
    channels = [int(c) / 255 for c in re.findall(r"[0-9]+", colour)[:3]]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(colour, background="rgb(255, 255, 255)"):
    lighter, darker = sorted((luminance(colour), luminance(background)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def overlapping(texts):
    """The pairs of labels whose boxes overlap (by more than a hair)."""
    found = []
    for i, a in enumerate(texts):
        for b in texts[i + 1:]:
            if min(a[3], b[3]) - max(a[1], b[1]) > 0.5 and min(a[4], b[4]) - max(a[2], b[2]) > 0.5:
                found.append((a[0], b[0]))
    return found


def samples(days, every, seed, hosts=("web1", "db1", "web2")):
    """Rows of `hosts` each with two mounts, one sample every `every` seconds over `days` days from a midnight."""
    rng = random.Random(seed)
    lines = ["TIME,HOST,MOUNT,ROLE,FREE_PCT"]
    for t in range(0, days * 86400, every):
        for host in hosts:
            for mount in ("/tmp", "/"):
                lines.append("%d,%s,%s,web,%d" % (1798070400 + t, host, mount, rng.choice([5, 9, 21, 24, 30])))
    return "\n".join(lines) + "\n"


class PagesAtScale(unittest.TestCase):
    """Pages over spans from a day to a year, and of many situations, as Chromium lays them out."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vemcth-html-scale-")
        os.makedirs(SHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def page(self, name, arguments, rows):
        run = subprocess.run([VEMCTH] + arguments + ["--rows", self.write(name + ".csv", rows), "--by", "HOST",
                                                     "--item", "MOUNT", "--time", "TIME", "--format", "html"],
                             capture_output=True, text=True)
        self.assertIn(run.returncode, (0, 1), run.stderr)
        assert_self_contained(self, run.stdout)
        path = self.write(name + ".html", run.stdout)
        shot = os.path.join(SHOTS, name + ".png")
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                        "--user-data-dir=" + os.path.join(self.work, "profile"), "--window-size=900,1400",
                        "--screenshot=" + shot, "file://" + path], capture_output=True, timeout=120)
        self.assertTrue(os.path.getsize(shot) > 0)
        print("screenshot:", shot, file=sys.stderr)
        measured = self.write(name + ".measured.html", run.stdout.replace("</body>", MEASURE + "</body>"))
        dom, console = chromium(measured, self.work)
        self.assertEqual(console, [])
        found = re.search(r"<pre id=\"vemcth-measure\">(.*?)</pre>", dom, re.S)
        self.assertIsNotNone(found, dom[-2000:])
        return run.stdout, json.loads(html.unescape(found.group(1)))

    def assert_drawn_to_be_read(self, measured, days, diff=True):
        kinds = {"before", "after"} if diff else {"alerts"}
        for svg in measured["svgs"]:
            with self.subTest(section=svg["section"], chart=svg["kind"]):
                self.assertEqual(overlapping(svg["texts"]), [])
                self.assertEqual(svg["legend"], ["before (OLD)", "after (NEW)"] if diff else ["alerts"])
                self.assertGreaterEqual(len(svg["xTicks"]), 2 if svg["kind"] == "timeline" else min(days, 2))
                if svg["kind"] == "days":
                    self.assertGreaterEqual(len(svg["yTicks"]), 2)
                    self.assertEqual(svg["yTicks"][0], "0")
                    self.assertEqual(svg["bars"], days * len(kinds))
                for mark in svg["marks"]:
                    kind, fill, stroke = mark.split("|")
                    self.assertIn(kind, kinds)
                    # Each mark is seen by its fill, or (outlined) by its stroke.
                    self.assertGreaterEqual(max(contrast(fill), contrast(stroke) if stroke != "none" else 0), 3, mark)
                    if diff:  # before is outlined, after filled: told apart by more than colour
                        self.assertEqual(contrast(fill) < 1.1, kind == "before", mark)
        for section in measured["sections"]:
            if not section["none"]:
                self.assertEqual(len(section["days"]), days)
                self.assertEqual(len(set(section["days"])), days)

    def test_a_day_a_week_sixty_days_and_a_year(self):
        for name, days, every in (("day", 1, 600), ("week", 7, 3600), ("sixty-days", 60, 6 * 3600),
                                  ("year", 365, 86400)):
            with self.subTest(name):
                _, measured = self.page(name, ["diff", OLD, NEW, "--situation", "DISK_LOW: FREE_PCT < 10"],
                                        samples(days, every, days))
                self.assertEqual({svg["kind"] for svg in measured["svgs"]}, {"days", "timeline"})
                self.assert_drawn_to_be_read(measured, days)
                _, measured = self.page(name + "-run", ["run", "--thresholds", NEW, "--situation",
                                                        "DISK_LOW: FREE_PCT < 10"], samples(days, every, days))
                self.assert_drawn_to_be_read(measured, days, diff=False)

    def test_fifty_situations_open_with_an_overview_of_what_changes_most(self):
        def thresholds(change):
            return "<thresholds>\n" + "".join(
                '<situation name="S%02d"><default><threshold column="FREE_PCT">%d</threshold></default></situation>\n'
                % (i, change(i)) for i in range(50)) + "</thresholds>\n"
        # S07 alerts more, S31 a little more, S44 no longer; the rest stay, and S00 never alerts.
        new = self.write("fifty-new.xml", thresholds(lambda i: {7: 25, 31: 12, 44: 1, 0: 1}.get(i, 10)))
        situations = []
        for i in range(50):
            situations += ["--situation", "S%02d: FREE_PCT < %d" % (i, 1 if i == 0 else 10)]
        old = self.write("fifty-old.xml", thresholds(lambda i: 1 if i == 0 else 10))
        text, measured = self.page("fifty-situations", ["diff", old, new] + situations, samples(60, 6 * 3600, 50))
        self.assertLess(len(text.encode("utf-8")), 4 * 1024 * 1024)
        overview = measured["overview"]
        self.assertEqual(len(overview), 50)
        change = [abs(o["now"] - o["old"]) for o in overview]
        self.assertEqual(change, sorted(change, reverse=True))
        self.assertEqual({o["href"] for o in overview}, {"#" + s["id"] for s in measured["sections"]})
        by_id = {s["id"]: s for s in measured["sections"]}
        for o in overview:
            self.assertEqual((by_id[o["href"][1:]]["name"], by_id[o["href"][1:]]["old"], by_id[o["href"][1:]]["now"]),
                             (o["name"], o["old"], o["now"]))
        self.assertTrue(by_id["s1"]["none"])  # S00 alerts neither before nor after, and says so
        self.assertEqual(sum(s["none"] for s in measured["sections"]), 1)
        self.assert_drawn_to_be_read(measured, 60)
        # The day charts share one scale: the same ticks in every section.
        self.assertEqual(len({tuple(svg["yTicks"]) for svg in measured["svgs"] if svg["kind"] == "days"}), 1)


class Timeline(unittest.TestCase):
    """Each lane of a timeline draws its own side's alerts where they opened, its first 100 at most, and says so."""

    def test_each_lane_draws_its_sides_first_alerts_where_they_opened(self):
        # /tmp: the history file fires below 22, the disks file below 25. As
        # diff's before, the history file alerts at every 5 (150 alerts);
        # the disks file, after, at every 23 and 5 (180).
        start, every = 1798070400, 600
        values = [23, 30] * 30 + [5, 30] * 150
        opened = lambda fires: [start + every * i for i, v in enumerate(values) if v < fires]
        before, after = opened(22), opened(25)
        self.assertEqual((len(before), len(after)), (150, 180))
        work = tempfile.mkdtemp(prefix="vemcth-html-lanes-")
        self.addCleanup(shutil.rmtree, work)
        rows = os.path.join(work, "rows.csv")
        with open(rows, "w") as out:
            out.write("TIME,HOST,MOUNT,ROLE,FREE_PCT\n")
            out.writelines("%d,h1,/tmp,web,%d\n" % (start + every * i, v) for i, v in enumerate(values))
        run = subprocess.run([VEMCTH, "diff", NEW, OLD, "--rows", rows, "--format", "html"] + COMMON,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        timeline = re.search(r'<svg class="timeline".*?</svg>', run.stdout, re.S).group(0)
        lanes = {}
        for lane in re.finditer(r'<text class="lane" [^>]*>(\w+)</text>(.*)', timeline):
            lanes[lane.group(1)] = [float(x) for x in re.findall(r'<rect class="%s" x="([\d.]+)"' % lane.group(1),
                                                                 lane.group(2))]
        self.assertEqual(sorted(lanes), ["after", "before"])
        self.assertEqual((len(lanes["before"]), len(lanes["after"])), (100, 100))
        # One linear time axis, read off the after lane's first and last marks, places every mark of both.
        scale = (lanes["after"][-1] - lanes["after"][0]) / (after[99] - after[0])
        for side, times in (("before", before), ("after", after)):
            expected = [lanes["after"][0] + scale * (t - after[0]) for t in times[:100]]
            self.assertTrue(all(abs(x - e) <= 0.1 for x, e in zip(lanes[side], expected)), side)
        self.assertIn('<p class="cut">HOST=h1 MOUNT=/tmp: the first 100 of 150 alerts before and the first 100 of'
                      ' 180 after are drawn</p>', run.stdout)


class AlertsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vemcth-html-")
        rng = random.Random(5)
        lines = ["TIME,HOST,MOUNT,ROLE,FREE_PCT"]
        for sample in range(36):  # every two hours for three days
            for host in ("web1", "db1", "<i>h3</i>", '"a""><i>b"'):  # markup, and a quote out of an attribute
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
        assert_self_contained(self, text)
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
        # The host with a quote is in an attribute and a cell, and neither let it out.
        self.assertIn('HOST=a"><i>b MOUNT=/tmp', [s["data-series"] for s in section["series"]])

    def test_a_page_of_a_run_that_went_wrong_says_so_first(self):
        # NEW ends inside its second situation: the diff still draws what it
        # read, exits 2 with its line on standard error, and the page says it
        # above the figures, as the table's alerts do.
        with open(NEW) as given:
            text = given.read()
        broken = os.path.join(self.work, "broken.xml")
        with open(broken, "w") as out:
            out.write(text[:text.rindex("</situation>")])
        run = subprocess.run([VEMCTH, "diff", OLD, broken, "--rows", self.rows, "--format", "html"] + COMMON,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertRegex(run.stderr, r"^vemcth: .*broken.xml:\d+:\d+: not well-formed")
        path = os.path.join(self.work, "broken.html")
        with open(path, "w") as out:
            out.write(run.stdout)
        dom, console = chromium(path, self.work)
        self.assertEqual(console, [])
        notes = re.search(r'<ul class="notes" role="alert">(.*?)</ul>', dom, re.S)
        self.assertIsNotNone(notes)
        self.assertIn("not well-formed", notes.group(1))
        self.assertLess(dom.index("notes"), dom.index("<section"))
        clean = self.vemcth(["diff", OLD, NEW, "--format", "html"])
        self.assertNotIn('class="notes"', clean)

    def test_the_run_page_shows_what_the_json_says(self):
        alerts = json.loads(self.vemcth(["run", "--thresholds", NEW, "--summary", "--format", "json"]))["alerts"]
        section = self.rendered(self.vemcth(["run", "--thresholds", NEW, "--format", "html"]))
        self.assertEqual(int(section["attrs"]["data-new"]), alerts["opened"])
        self.assertEqual([(d["data-day"], int(d["data-new"])) for d in section["days"]],
                         [(d["day"], d["alerts"]) for d in alerts["days"]])
        self.assertEqual([(s["data-series"], int(s["data-new"])) for s in section["series"]],
                         [(f["series"], f["alerts"]) for f in alerts["flapping"]])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
