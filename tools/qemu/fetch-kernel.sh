#!/usr/bin/env bash
# Fetches the kernel of Debian's linux-image-cloud-amd64 (the versioned package the meta package
# points at) with the three HID modules the guest loads, into a cache directory, and prints the
# directory that holds vmlinuz, hid.ko, hid-generic.ko and uhid.ko.
#   fetch-kernel.sh CACHE_DIR
set -euo pipefail
# Standard output carries the answer alone: the folder's path, printed last.
exec 3>&1 1>&2
cache=$(realpath -m "$1")
mkdir -p "$cache"

resolve() { apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
package=$(resolve || true)
if [ -z "$package" ]; then
  # A machine whose package lists were never fetched knows no such package yet.
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq || true
  package=$(resolve || true)
fi
if [ -z "$package" ]; then
  # No package lists at all: fall back on a kernel fetched earlier, if any.
  package=$(ls -1 "$cache" 2>/dev/null | grep '^linux-image-' | sort -V | tail -n 1 || true)
  [ -n "$package" ] || { echo "cannot resolve linux-image-cloud-amd64" >&2; exit 1; }
fi

out="$cache/$package"
if [ ! -f "$out/vmlinuz" ]; then
  work=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # As root, apt-get would hand the download to its _apt user, who may not reach the cache.
  sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
  (cd "$work" && apt-get download -qq "${sandbox[@]}" "$package")
  dpkg-deb -x "$work"/*.deb "$work/root"
  mkdir -p "$work/out"
  cp "$work"/root/boot/vmlinuz-* "$work/out/vmlinuz"
  for module in hid hid-generic uhid; do
    found=$(find "$work/root/lib/modules" -name "$module.ko" | head -n 1)
    [ -n "$found" ] || { echo "$package has no $module.ko" >&2; exit 1; }
    cp "$found" "$work/out/"
  done
  rm -rf "$out"
  mv "$work/out" "$out"
fi
echo "$out" >&3
