#!/usr/bin/env bash
# Installs the Debian packages the build needs that this machine lacks, and
# gives the scripts their shared settings. Sourced by the other scripts; safe
# to run again.
# JOBS: parallel build jobs (default: every core).
jobs=${JOBS:-$(nproc)}
# Says on standard error what the script does next.
stage() { echo "==> $*" >&2; }
packages=(cmake g++ clang libclang-rt-14-dev make libexpat1-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev nlohmann-json3-dev libcsv-dev libyaml-cpp-dev dpkg-dev man-db valgrind lintian python3 file mawk time
          python3-distributed python3-pandas python3-cryptography python3-jsonschema python3-yaml libxml2-utils chromium)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  stage "installing missing packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q "${missing[@]}" || { $sudo apt-get update -q && $sudo apt-get install -y -q "${missing[@]}"; }
fi
