#!/usr/bin/env bash
# Starts a local Dask cluster of three workers on 127.0.0.1, diffs a fleet's
# rows partitioned by agent on it (tools/cluster/vemcth-cluster), and checks
# that the merged summaries are what one vemcth diff --by over the same rows
# gives, situation by situation.
# Usage: cluster_test.sh VEMCTH
set -euo pipefail
vemcth=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "cluster test: $*" >&2; exit 1; }

# Forty agents' rows, interleaved as one export holds them.
/usr/bin/python3 - "$work/fleet.csv" <<'PY'
import random, sys
random.seed(11)
with open(sys.argv[1], "w") as out:
    out.write("HOST,MOUNT,FREE_PCT\n")
    for sample in range(25):
        for host in range(40):
            out.write("h%d,%s,%d\n" % (host, random.choice(["/tmp", "/var", "/", "/home"]), random.randint(0, 40)))
PY
old=$source/tests/fixtures/diff/old.xml
new=$source/tests/fixtures/diff/moved.xml
situations=(--situation 'DISK_LOW: FREE_PCT < 10' --situation 'TMP_ONLY: FREE_PCT < 10')
set +e
"$vemcth" diff "$old" "$new" --rows "$work/fleet.csv" --by HOST "${situations[@]}" --format json >"$work/one.json"
one=$?
(cd "$work" && /usr/bin/python3 "$source/tools/cluster/vemcth-cluster" --local 3 "$old" "$new" --rows fleet.csv \
  --by HOST "${situations[@]}" --vemcth "$vemcth") >"$work/merged.json" 2>"$work/cluster.err"
merged=$?
set -e
[ "$one" = "$merged" ] || fail "exit $merged on the cluster, $one alone: $(cat "$work/cluster.err")"
grep '"summary"' "$work/one.json" >"$work/expected.json"
diff -u "$work/expected.json" "$work/merged.json" >&2 || fail "the merged summaries differ"
[ "$(wc -l <"$work/merged.json")" -eq 2 ] || fail "expected a summary per situation"
echo "cluster: merged summaries equal one diff over all the rows"
