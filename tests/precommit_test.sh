#!/usr/bin/env bash
# The pre-commit hook as pre-commit itself runs it (try-repo, from this
# source tree): in a repository whose other XML files are no threshold files
# it passes, and a misspelt threshold file fails it.
# Usage: precommit_test.sh VEMCTH_DIR SOURCE_DIR
set -uo pipefail
bin=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vemcth-precommit.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "pre-commit test: $*" >&2; exit 1; }
command -v pre-commit >/dev/null || fail "pre-commit is not installed (scripts/deps.sh all installs it)"
export PATH="$bin:$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work" GIT_CONFIG_NOSYSTEM=1
git config --global user.email ci@example.invalid && git config --global user.name CI
git config --global --add safe.directory '*'
repo="$work/repo"
mkdir -p "$repo/.idea" "$repo/hosts"
cd "$repo" && git init -q . || fail "git init"
printf '<project><modelVersion>4.0.0</modelVersion></project>\n' >pom.xml
printf '<?xml version="1.0"?>\n<project version="4"><component name="X"/></project>\n' >.idea/misc.xml
cp "$source/examples/disks/sitthres.xml" sitthres.xml
cp "$source/examples/disks/sitthres.xml" hosts/sitthres-web01.xml
git add -A
run() { pre-commit try-repo "$source" vemcth-check --all-files >"$work/out" 2>&1; }
run || { cat "$work/out" >&2; fail "the hook fails a repository whose other XML files are no threshold files"; }
grep -q 'vemcth check' "$work/out" || { cat "$work/out" >&2; fail "the hook did not run"; }
sed -i 's/<key column="MOUNT" value="\/tmp">/<kye column="MOUNT" value="\/tmp">/; s/<\/key>/<\/kye>/' hosts/sitthres-web01.xml
git add -A
if run; then cat "$work/out" >&2; fail "a misspelt threshold file passes the hook"; fi
grep -q 'hosts/sitthres-web01.xml:[0-9]*:[0-9]*: error: .*\[element/misspelt\]' "$work/out" ||
  { cat "$work/out" >&2; fail "the hook's failure does not name the misspelt element"; }
echo "pre-commit: the hook passes other XML files and fails a misspelt threshold file"
