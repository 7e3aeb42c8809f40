#!/usr/bin/env bash
# Installs the Debian packages a script needs that this machine lacks, and
# gives the scripts their shared settings. Sourced by the other scripts, with
# what they need: `tool` for the module, the stand-in host and vemcth alone
# (what scripts/demo builds and runs), `all` for everything the tests,
# benchmarks, fuzzer, cluster driver and packages need besides. Safe to run
# again, in any order.
# JOBS: parallel build jobs (default: every core).
needed=$1
jobs=${JOBS:-$(nproc)}
# Says on standard error what the script does next.
stage() { echo "==> $*" >&2; }
# Building the module, the stand-in host and vemcth.
packages=(cmake g++ make libexpat1-dev libcli11-dev nlohmann-json3-dev libcsv-dev libyaml-cpp-dev)
if [ "$needed" = all ]; then
  # Clang and its sanitizer runtimes, the test and benchmark libraries, what
  # the packaging uses, the cluster's engine, the schema checks, the page's browser, the hook's runner.
  packages+=(clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev man-db valgrind
             lintian python3 file mawk time python3-distributed python3-cryptography python3-jsonschema
             python3-yaml libxml2-utils chromium pre-commit git)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  stage "installing missing packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # The tool's build needs no package's recommendations; the rest keep
  # theirs (the page's browser renders with the fonts it recommends).
  options=(-y -q)
  [ "$needed" = tool ] && options+=(--no-install-recommends)
  $sudo apt-get install "${options[@]}" "${missing[@]}" ||
    { $sudo apt-get update -q && $sudo apt-get install "${options[@]}" "${missing[@]}"; }
fi
