#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and unpacks its Debian package
# into another, then runs each installed vemcth from outside the source tree:
# --version, demo, check on the installed example; checks RUNPATHs, SONAME,
# the package's metadata, that both manual pages render and that the
# completion loads. Installs nothing on the machine itself.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >/dev/null
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/package/*.deb)
dpkg-deb -x "$deb" "$work/deb"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libexpat1' <<<"$depends" || fail "package does not depend on libexpat1: $depends"
[ "$(dpkg-deb -f "$deb" Package)" = vemcth ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

for root in "$work/dest" "$work/deb"; do
  usr="$root/usr"
  vemcth="$usr/bin/vemcth"
  [ -x "$vemcth" ] || fail "$vemcth missing"
  module=$(ls "$usr"/lib/libvemcth.so.*.*)
  readelf -d "$module" | grep -q 'SONAME.*\[libvemcth\.so\.1\]' || fail "SONAME of $module"
  ! readelf -d "$module" | grep -Eq 'RPATH|RUNPATH' || fail "$module carries a RUNPATH"
  readelf -d "$vemcth" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib/vemcth/standin' || fail "RUNPATH of $vemcth"
  ! readelf -d "$vemcth" | grep -q "$build" || fail "$vemcth points into the build tree"
  [ -e "$usr/lib/vemcth/standin/libvem32.so" ] && [ -e "$usr/lib/vemcth/standin/libdwo.so" ] || fail "stand-in host"
  [ -e "$usr/include/vemcth/vemcth.h" ] && [ -e "$usr/include/vemcth/host/vem32.h" ] || fail "headers"
  examples="$usr/share/doc/libvemcth/examples/disks"
  cd "$work"
  "$vemcth" --version | grep -q '^vemcth 1\.' || fail "--version"
  "$vemcth" demo | grep -q 'DISK_LOW fires for 5 of 12 rows' || fail "demo"
  "$vemcth" check "$examples/sitthres.xml" >/dev/null || fail "check on the installed example"
  "$vemcth" test "$examples/disks.test.yaml" | grep -q 'all 6 expectations passed' || fail "test on the installed example"
  for page in man1/vemcth.1 man5/vemcth-thresholds.5; do
    MANWIDTH=80 man -P cat -l "$usr/share/man/$page" 2>/dev/null | grep -q 'SEE ALSO' || fail "man page $page"
  done
  bash -c "source '$usr/share/bash-completion/completions/vemcth' && complete -p vemcth" >/dev/null ||
    fail "completion"
done
echo "installed and packaged: $(basename "$deb")"
