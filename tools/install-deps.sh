#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need: the union of tools/deps/*.apt
# (one package a line, # comments), or of the lists named (`tools/install-deps.sh core qt` reads
# core.apt and qt.apt). Does nothing when all are installed already.
set -euo pipefail
cd "$(dirname "$0")/deps"

lists=(./*.apt)
[ $# -eq 0 ] || lists=("${@/%/.apt}")
for list in "${lists[@]}"; do
  [ -f "$list" ] || { echo "no package list tools/deps/$list" >&2; exit 2; }
done
mapfile -t wanted < <(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
