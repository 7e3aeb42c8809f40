#!/usr/bin/python3
"""The schemas editors check files with agree with vemcth check and vemcth test:
every threshold file among the examples and fixtures that check finds nothing
in validates against the XSD, and files with a misspelt or unknown element or
attribute do not; the usable test files validate against the JSON Schema, and
one with a misspelt key does not. Every command's SARIF validates against the
official SARIF 2.1.0 schema, and its invocation says a run that gave up; the
other CI formats say the failure too.

Usage: schemas_test.py VEMCTH SOURCE_DIR
"""
import json
import pathlib
import re
import tempfile
import subprocess
import sys

import jsonschema
import yaml

vemcth, source = sys.argv[1], pathlib.Path(sys.argv[2])
xsd = source / "docs" / "vemcth-thresholds.xsd"
failures = []


def valid_xml(path):
    return subprocess.run(["xmllint", "--noout", "--schema", str(xsd), str(path)], capture_output=True).returncode == 0


clean = 0
for path in sorted(list((source / "tests" / "fixtures").rglob("*.xml")) + list((source / "examples").rglob("*.xml"))):
    if subprocess.run([vemcth, "check", str(path)], capture_output=True).returncode != 0:
        continue
    clean += 1
    if not valid_xml(path):
        failures.append("%s: vemcth check finds nothing, the XSD rejects it" % path)
# Names in capitals or capitalised, which the XSD takes, are what the module reads in lower case.
with tempfile.TemporaryDirectory() as work:
    disks = (source / "examples" / "disks" / "disks.csv").resolve()
    for path in sorted((source / "tests" / "fixtures" / "spellings").glob("*.xml")):
        lower = pathlib.Path(work) / path.name
        lower.write_text(re.sub(r"(</?|\s)([A-Za-z]+)(?=[\s=/>])", lambda m: m.group(1) + m.group(2).lower(), path.read_text()))
        outputs = [subprocess.run([vemcth, "run", "--thresholds", str(f), "--rows", str(disks), "--situation",
                                   "DISK_LOW: FREE_PCT < 10", "--format", "json"], capture_output=True, text=True).stdout
                   for f in (path.resolve(), lower)]
        if outputs[0] != outputs[1] or not outputs[0]:
            failures.append("%s: the module reads it otherwise than in lower case" % path)
if clean < 5:
    failures.append("only %d clean threshold files found" % clean)
for name in ("misspelt_attribute.xml", "misspelt_element.xml", "misspelt_situation.xml", "long_name.xml",
             "blank_name.xml"):
    path = source / "tests" / "fixtures" / "mistakes" / name
    if valid_xml(path):
        failures.append("%s: vemcth check has a finding, the XSD accepts it" % path)

schema = json.loads((source / "docs" / "vemcth-test.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
tests = [source / "examples" / "disks" / "disks.test.yaml"]
tests += [source / "tests" / "fixtures" / "tests" / n for n in ("passing.test.yaml", "failing.test.yaml")]
tests.append(source / "tests" / "fixtures" / "agents" / "interleaved.test.yaml")
for path in tests:
    errors = list(validator.iter_errors(yaml.safe_load(path.read_text())))
    if errors:
        failures.append("%s: %s" % (path, errors[0].message))
# Editors find the schema: its $id is where it is installed, the examples
# name it in their first line, and so does what test --record writes.
if schema["$id"] != "file:///usr/share/vemcth/vemcth-test.schema.json":
    failures.append("the test-file schema's $id is %s" % schema["$id"])
example = (source / "examples" / "disks" / "disks.test.yaml").read_text().splitlines()[0]
if example != "# yaml-language-server: $schema=" + schema["$id"]:
    failures.append("examples/disks/disks.test.yaml does not name the schema: %s" % example)
with tempfile.TemporaryDirectory() as work:
    recorded = pathlib.Path(work) / "recorded.test.yaml"
    disks = source / "examples" / "disks"
    subprocess.run([vemcth, "test", "--record", str(recorded), "--thresholds", str(disks / "sitthres.xml"),
                    "--rows", str(disks / "disks.csv"), "--situation", "DISK_LOW: FREE_PCT < 10"], capture_output=True)
    first = recorded.read_text().splitlines()[0] if recorded.exists() else ""
    named = first.partition("$schema=file://")[2]
    if not first.startswith("# yaml-language-server: $schema=file://") or not pathlib.Path(named).is_file():
        failures.append("test --record names no schema that exists: %s" % first)
    elif list(validator.iter_errors(yaml.safe_load(recorded.read_text()))):
        failures.append("what test --record writes does not validate")
    # test and the schema agree on how fires may be written.
    for fires, accepted in (('"true"', True), ("no", True), ("1", False), ("maybe", False)):
        text = recorded.read_text().replace("fires: true", "fires: " + fires, 1).replace("fires: false", "fires: " + fires, 1)
        case = pathlib.Path(work) / "fires.test.yaml"
        case.write_text(text)
        ran = subprocess.run([vemcth, "test", str(case)], capture_output=True, text=True).returncode
        valid = not list(validator.iter_errors(yaml.load(text, Loader=yaml.BaseLoader)))
        if (ran != 2) != accepted or valid != accepted:
            failures.append("fires: %s: vemcth test exits %d, the schema %s it" % (fires, ran, "accepts" if valid else "rejects"))
# The project file's schema agrees with the example and with vemcth on a misspelt key.
project_schema = json.loads((source / "docs" / "vemcth-project.schema.json").read_text())
jsonschema.Draft202012Validator.check_schema(project_schema)
project_validator = jsonschema.Draft202012Validator(project_schema)
example_project = source / "examples" / "disks" / "vemcth.yaml"
if example_project.read_text().splitlines()[0] != "# yaml-language-server: $schema=" + project_schema["$id"]:
    failures.append("examples/disks/vemcth.yaml does not name its schema")
if list(project_validator.iter_errors(yaml.safe_load(example_project.read_text()))):
    failures.append("examples/disks/vemcth.yaml does not validate")
with tempfile.TemporaryDirectory() as work:
    for text, usable in (("situations:\n  S: X < 1\nby: [HOST]\nformat: [table, sarif=out.sarif]\n", True),
                         ("situatons:\n  S: X < 1\n", False), ("fail-on: never\n", False)):
        config = pathlib.Path(work) / "p.yaml"
        config.write_text(text)
        ran = subprocess.run([vemcth, "check", str((source / "examples" / "disks" / "sitthres.xml").resolve()), "--config", str(config)],
                             capture_output=True, text=True, cwd=work)
        valid = not list(project_validator.iter_errors(yaml.safe_load(text)))
        if (ran.returncode != 2) != usable or valid != usable:
            failures.append("project file %r: vemcth exits %d (%s), the schema %s it" % (text, ran.returncode, ran.stderr.strip(),
                                                                                  "accepts" if valid else "rejects"))
misspelt = source / "tests" / "fixtures" / "tests" / "misspelt_key.test.yaml"
if not list(validator.iter_errors(yaml.safe_load(misspelt.read_text()))):
    failures.append("%s: vemcth test refuses it, the JSON Schema accepts it" % misspelt)

# The checks' page SARIF links to lists every check, as check --list-checks does, each with its anchor.
listed = re.findall(r"^(\S+) \((\w+)\)$", subprocess.run([vemcth, "check", "--list-checks"], capture_output=True,
                                                            text=True).stdout, re.M)
page = (source / "docs" / "checks.md").read_text()
documented = re.findall(r"^## (\S+) \((\w+)\)$", page, re.M)
anchors = set(re.findall(r'^<a id="([a-z/-]+)"></a>$', page, re.M))
if documented != listed or anchors != {check.replace("/", "-") for check, _ in listed}:
    failures.append("docs/checks.md lists %s, check --list-checks %s" % (documented, listed))
sarif_schema = json.loads((source / "tests" / "schemas" / "sarif-schema-2.1.0.json").read_text())
sarif_validator = jsonschema.Draft4Validator(sarif_schema)
fixtures = source / "tests" / "fixtures"
rows = ["--rows", str(fixtures / "rows" / "disks.csv"), "--situation", "DISK_LOW: FREE_PCT < 10"]
missing = str(fixtures / "no such file.xml")
# (arguments, exit, whether the run gave up and so says it failed)
runs = [
    (["check", str(fixtures / "mistakes" / "twin_key.xml")], 1),
    (["check", missing, str(fixtures / "disks.xml")], 2),
    (["run", "--thresholds", str(fixtures / "disks.xml")] + rows, 0),
    (["run", "--thresholds", missing] + rows, 2),
    (["run", "--thresholds", str(fixtures / "disks.xml"), "--rows", missing, "--situation", "DISK_LOW: FREE_PCT < 10"], 2),
    (["diff", str(fixtures / "diff" / "old.xml"), str(fixtures / "diff" / "broken.xml")] + rows, 2),
    (["diff", str(fixtures / "diff" / "old.xml"), missing] + rows, 2),
]
for arguments, status in runs:
    said = " ".join(arguments)
    outputs = {}
    for format in ("sarif", "github", "gitlab"):
        done = subprocess.run([vemcth] + arguments + ["--format", format], capture_output=True, text=True)
        outputs[format] = done.stdout
        if done.returncode != status:
            failures.append("%s --format %s: exit %d, not %d" % (said, format, done.returncode, status))
        if status == 2 and not done.stderr.startswith("vemcth: "):
            failures.append("%s --format %s: a run that gave up says nothing on standard error" % (said, format))
    try:
        sarif = json.loads(outputs["sarif"])
        gitlab = json.loads(outputs["gitlab"])
    except ValueError as error:
        failures.append("%s: not JSON: %s" % (said, error))
        continue
    errors = list(sarif_validator.iter_errors(sarif))
    if errors:
        failures.append("%s --format sarif: %s at %s" % (said, errors[0].message, list(errors[0].path)))
    sarif_run = sarif["runs"][0]
    # What code scanning reads: a category per command, a region from line 1
    # on every result, a base for every relative URI, a line hash, and rules
    # with a name, tags and a link to their entry in the checks' page.
    if sarif_run.get("automationDetails", {}).get("id") != "vemcth/%s/" % arguments[0]:
        failures.append("%s --format sarif: automationDetails %s" % (said, sarif_run.get("automationDetails")))
    bases = sarif_run.get("originalUriBaseIds", {})
    for result in sarif_run["results"]:
        location = result["locations"][0]["physicalLocation"]
        if location.get("region", {}).get("startLine", 0) < 1:
            failures.append("%s --format sarif: a result without a startLine: %s" % (said, result["ruleId"]))
        artifact = location["artifactLocation"]
        if not artifact["uri"].startswith("file://") and artifact.get("uriBaseId") not in bases:
            failures.append("%s --format sarif: uri %s has no base" % (said, artifact["uri"]))
        if ":" not in result["partialFingerprints"].get("primaryLocationLineHash", ""):
            failures.append("%s --format sarif: no primaryLocationLineHash" % said)
    for rule in sarif_run["tool"]["driver"]["rules"]:
        anchor = rule.get("helpUri", "").partition("#")[2]
        if not rule.get("name") or not rule.get("properties", {}).get("tags") or anchor not in anchors:
            failures.append("%s --format sarif: rule %s lacks a name, tags or a helpUri into checks.md" % (said, rule["id"]))
    invocation = sarif_run["invocations"][0]
    if invocation["executionSuccessful"] != (status != 2):
        failures.append("%s --format sarif: executionSuccessful is %s" % (said, invocation["executionSuccessful"]))
    notified = [n["message"]["text"] for n in invocation.get("toolExecutionNotifications", [])]
    blockers = [i["description"] for i in gitlab if i["severity"] == "blocker"]
    annotated = [line for line in outputs["github"].splitlines() if "title=input/unusable::" in line]
    if status == 2 and "broken" not in said and not (notified and blockers and annotated):
        failures.append("%s: the failure is missing from sarif %s, gitlab %s or github %s" %
                        (said, notified, blockers, annotated))
    if status != 2 and (notified or blockers or annotated):
        failures.append("%s: a failure said of a run that did not give up" % said)
    if missing in said and any(missing not in text for text in notified + blockers):
        failures.append("%s: the failure does not name the missing file: %s" % (said, notified + blockers))

for failure in failures:
    print("schemas test:", failure, file=sys.stderr)
print("schemas: %d clean threshold files valid, %d test files valid" % (clean, len(tests)) if not failures else "")
sys.exit(1 if failures else 0)
