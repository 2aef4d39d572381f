#!/usr/bin/env bash
# Builds the Wine guest's Debian 12 root once and prints the directory that holds it:
# root.ext4 (the root disk), vmlinuz and initrd.img (Debian's cloud kernel and its initramfs,
# taken from the root). The root holds the packages of packages.txt, boot.sh as its /init and a
# Wine prefix in /zel/prefix made by the root's own Wine. A root is reused while packages.txt,
# boot.sh and this script stay as they are (the directory's name is their hash).
#   make-root.sh CACHE_DIR
set -euo pipefail
# Standard output carries the answer alone: the folder's path, printed last. Everything the
# tools below print goes to standard error.
exec 3>&1 1>&2
here=$(cd "$(dirname "$0")" && pwd)
cache=$(realpath -m "$1")

key=$(cat "$here/packages.txt" "$here/boot.sh" "$here/make-root.sh" | sha256sum | cut -c1-16)
out="$cache/root-$key"
if [ -f "$out/root.ext4" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
  echo "$out" >&3
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

packages=$(sed -e 's/#.*//' "$here/packages.txt" | xargs | tr ' ' ',')
# The prefix is made in the root, by the Wine that runs it: no display, so wineboot only lays
# the prefix out; winebus gets its udev bus (with its SDL bus on, the default, it never starts
# the udev one), no crash dialog (it would hang an unattended run) and a virtual desktop
# (without a window manager, hiding a window costs 2 s).
prefix_hook='chroot "$1" /bin/sh -ec "
  export WINEPREFIX=/zel/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  mkdir -p /zel
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  cp /usr/share/wine/fonts/*.ttf /zel/prefix/drive_c/windows/Fonts/
  wine reg add \"HKLM\\\\System\\\\CurrentControlSet\\\\Services\\\\winebus\" /v \"Enable SDL\" /t REG_DWORD /d 0 /f
  wine reg add \"HKCU\\\\Software\\\\Wine\\\\Explorer\" /v Desktop /t REG_SZ /d Default /f
  wine reg add \"HKCU\\\\Software\\\\Wine\\\\Explorer\\\\Desktops\" /v Default /t REG_SZ /d 1024x768 /f
  wine reg add \"HKCU\\\\Software\\\\Wine\\\\WineDbg\" /v ShowCrashDialog /t REG_DWORD /d 0 /f
  wineserver -k || true
  wineserver -w
  grep -q \"Enable SDL\\\"=dword:00000000\" /zel/prefix/system.reg
"'

mmdebstrap --variant=apt --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --customize-hook="$prefix_hook" \
  --customize-hook='install -m 0755 '"$here"'/boot.sh "$1/zel/boot.sh"' \
  bookworm "$work/tree"

mkdir -p "$work/out"
cp "$work"/tree/boot/vmlinuz-* "$work/out/vmlinuz"
cp "$work"/tree/boot/initrd.img-* "$work/out/initrd.img"
rm -rf "$work"/tree/boot/*
size_mb=$(( $(du -sm "$work/tree" | cut -f1) * 5 / 4 + 256 ))
mke2fs -q -t ext4 -L zelroot -d "$work/tree" "$work/out/root.ext4" "${size_mb}M"
rm -rf "$out"
mv "$work/out" "$out"
echo "$out" >&3
