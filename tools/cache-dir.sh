#!/usr/bin/env bash
# Prints (and makes) the folder that keeps what the test stages fetch or build once and then
# reuse: Debian's kernel for the QEMU guests, the Wine guest's Debian root, the package test's
# clean Debian root and the packages apt fetched into it, and what the stages compiled (ccache).
# It lies outside the work tree, so a fresh clone on the same machine reuses it; ZEL_CACHE_DIR
# names another folder. Deleting it is always safe: the stages make again what is missing.
set -euo pipefail
if [ -n "${ZEL_CACHE_DIR:-}" ]; then
  dir=$ZEL_CACHE_DIR
elif [ "$(id -u)" -eq 0 ]; then
  dir=/var/cache/zelupdate-tests
else
  dir=${XDG_CACHE_HOME:-$HOME/.cache}/zelupdate-tests
fi
mkdir -p "$dir"
realpath "$dir"
