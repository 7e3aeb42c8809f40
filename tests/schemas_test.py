#!/usr/bin/python3
"""The schemas editors check files with agree with vemcth check and vemcth test:
every threshold file among the examples and fixtures that check finds nothing
in validates against the XSD, and files with a misspelt or unknown element or
attribute do not; the usable test files validate against the JSON Schema, and
one with a misspelt key does not.

Usage: schemas_test.py VEMCTH SOURCE_DIR
"""
import json
import pathlib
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
misspelt = source / "tests" / "fixtures" / "tests" / "misspelt_key.test.yaml"
if not list(validator.iter_errors(yaml.safe_load(misspelt.read_text()))):
    failures.append("%s: vemcth test refuses it, the JSON Schema accepts it" % misspelt)

for failure in failures:
    print("schemas test:", failure, file=sys.stderr)
print("schemas: %d clean threshold files valid, %d test files valid" % (clean, len(tests)) if not failures else "")
sys.exit(1 if failures else 0)
