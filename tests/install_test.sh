#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and assembles its Debian
# packages (scripts/package --from), unpacks them into another, then runs each
# installed vemcth from outside the source tree: --version, demo, check and
# test on the installed example, and the demo again once the examples are
# gone (it must not reach into the build tree); checks RUNPATHs, the SONAME
# and the package it names, what each package holds and its metadata, that
# every manual page renders, that vemcth-cluster --help runs and that the
# completion loads; that the library and its development files are in the
# multiarch folder and Multi-Arch: same, and that the symbols file lists what
# the library exports; and, where lintian is installed, that lintian reports
# nothing on any package, pedantic tags included.
# Installs nothing on the machine itself.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
# A pipeline's grep reads all it is given (>/dev/null, not -q): one that left
# early would end its writer by SIGPIPE, which pipefail counts as a failure
# whenever the writer happens not to have finished, as on a loaded machine.
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
"$source/scripts/package" --from "$build" "$work/package" >"$work/debs" 2>"$work/package.err" ||
  fail "packaging failed: $(grep -v '^==>' "$work/package.err")"
[ "$(wc -l <"$work/debs")" -eq 4 ] || fail "expected four packages: $(cat "$work/debs")"
for deb in $(cat "$work/debs"); do
  dpkg-deb -x "$deb" "$work/deb"
  package=$(dpkg-deb -f "$deb" Package)
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$package: no description"
  contents=$(dpkg-deb -c "$deb")
  grep -q "usr/share/doc/$package/copyright" <<<"$contents" || fail "$package: no copyright file"
  grep -q "usr/share/doc/$package/changelog.gz" <<<"$contents" || fail "$package: no changelog"
  case "$package" in
    libvemcth1)
      dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep shlibs >/dev/null || fail "$package: no shlibs"
      dpkg-deb -I "$deb" symbols | grep '^ VEM_GetPredicate@Base ' >/dev/null || fail "$package: no symbols file"
      grep -q "usr/lib/$multiarch/libvemcth\.so\.1 -> " <<<"$contents" || fail "$package: not in usr/lib/$multiarch"
      dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep triggers >/dev/null || fail "$package: no ldconfig trigger"
      ! grep -Eq 'libvemcth\.so$|include/' <<<"$contents" || fail "$package holds development files" ;;
    libvemcth-dev)
      grep -q 'libvemcth\.so -> ' <<<"$contents" || fail "$package: no .so link"
      grep -q 'include/vemcth/vemcth.h' <<<"$contents" || fail "$package: no headers" ;;
    vemcth)
      grep -q 'libexpat1' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "$package does not depend on libexpat1"
      grep -q 'man1/vemcth.1.gz' <<<"$contents" || fail "$package: manual page not compressed" ;;
    vemcth-cluster)
      [ "$(dpkg-deb -f "$deb" Architecture)" = all ] || fail "$package is not architecture all"
      grep -q 'python3-distributed' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "$package does not depend on Dask"
      grep -q 'usr/bin/vemcth-cluster' <<<"$contents" || fail "$package: no vemcth-cluster"
      grep -q 'man1/vemcth-cluster.1.gz' <<<"$contents" || fail "$package: no manual page" ;;
    *) fail "unexpected package $package" ;;
  esac
  case "$package" in
    libvemcth*) expected=same ;;
    *) expected=foreign ;;
  esac
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "$expected" ] || fail "$package is not Multi-Arch: $expected"
  if command -v lintian >/dev/null; then
    # Its tags go to standard output; standard error says it runs as root.
    lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" >"$work/lintian" 2>"$work/lintian.err" ||
      fail "lintian on $package: $(cat "$work/lintian" "$work/lintian.err")"
    [ ! -s "$work/lintian" ] || fail "lintian on $package: $(cat "$work/lintian")"
  fi
done

for root in "$work/dest" "$work/deb"; do
  usr="$root/usr"
  vemcth="$usr/bin/vemcth"
  [ -x "$vemcth" ] || fail "$vemcth missing"
  module=$(ls "$usr/lib/$multiarch"/libvemcth.so.*.*)
  readelf -d "$module" | grep 'SONAME.*\[libvemcth\.so\.1\]' >/dev/null || fail "SONAME of $module"
  ! readelf -d "$module" | grep -E 'RPATH|RUNPATH' >/dev/null || fail "$module carries a RUNPATH"
  readelf -d "$vemcth" | grep 'RUNPATH.*\$ORIGIN/\.\./lib/vemcth/standin' >/dev/null || fail "RUNPATH of $vemcth"
  for binary in "$vemcth" "$module"; do
    ! grep -aq "$source" "$binary" || fail "$binary names the source tree"
  done
  [ -e "$usr/lib/vemcth/standin/libvem32.so" ] && [ -e "$usr/lib/vemcth/standin/libdwo.so" ] || fail "stand-in host"
  [ -e "$usr/include/vemcth/vemcth.h" ] && [ -e "$usr/include/vemcth/host/vem32.h" ] || fail "headers"
  examples="$usr/share/doc/vemcth/examples/disks"
  cd "$work"
  "$vemcth" --version | grep '^vemcth 1\.' >/dev/null || fail "--version"
  version=$("$vemcth" --version | sed -n '1s/^vemcth //p')
  [ "$("$usr/bin/vemcth-cluster" --version)" = "vemcth-cluster $version" ] ||
    fail "vemcth-cluster --version is not vemcth $version"
  "$vemcth" demo | grep 'DISK_LOW fires for 5 of 12 rows' >/dev/null || fail "demo"
  "$vemcth" check "$examples/sitthres.xml" >/dev/null || fail "check on the installed example"
  xmllint --noout --schema "$usr/share/xml/vemcth/vemcth-thresholds.xsd" "$examples/sitthres.xml" 2>/dev/null ||
    fail "the installed XSD on the installed example"
  [ -e "$usr/share/vemcth/vemcth-test.schema.json" ] || fail "the test files' JSON Schema"
  "$vemcth" test "$examples/disks.test.yaml" | grep 'all 6 expectations passed' >/dev/null || fail "test on the installed example"
  "$usr/bin/vemcth-cluster" --help | grep '^usage: vemcth-cluster' >/dev/null || fail "vemcth-cluster --help"
  for page in man1/vemcth.1 man1/vemcth-cluster.1 man5/vemcth-thresholds.5; do
    page=$(ls "$usr/share/man/$page"*)
    MANWIDTH=80 man -P cat -l "$page" 2>/dev/null | grep 'SEE ALSO' >/dev/null || fail "man page $page"
  done
  bash -c "source '$usr/share/bash-completion/completions/vemcth' && complete -p vemcth" >/dev/null ||
    fail "completion"
done
# Minimal images leave /usr/share/doc out: the demo then says so, and never
# falls back on the build tree.
rm -rf "$work/deb/usr/share/doc"
if "$work/deb/usr/bin/vemcth" demo >"$work/out" 2>&1; then fail "demo ran without its examples"; fi
grep -q 'the bundled examples are not installed beside vemcth' "$work/out" || fail "demo without examples: $(cat "$work/out")"
echo "installed and packaged: $(xargs -n1 basename <"$work/debs" | tr '\n' ' ')"
