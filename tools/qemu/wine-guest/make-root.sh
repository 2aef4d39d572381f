#!/usr/bin/env bash
# Builds the Wine guest's Debian 12 root once and prints the directory that holds it:
# root.ext4 (the root disk), vmlinuz and initrd.img (Debian's cloud kernel and its initramfs,
# taken from the root). The root holds the packages of packages.txt, boot.sh as its /init and a
# Wine prefix in /zel/prefix made by the root's own Wine (make-prefix.sh). A root is reused while
# packages.txt, boot.sh and the two scripts stay as they are (the directory's name is their hash).
#   make-root.sh CACHE_DIR
set -euo pipefail
# Standard output carries the answer alone: the folder's path, printed last. Everything the
# tools below print goes to standard error.
exec 3>&1 1>&2
here=$(cd "$(dirname "$0")" && pwd)
cache=$(realpath -m "$1")

key=$(cat "$here/packages.txt" "$here/boot.sh" "$here/make-root.sh" "$here/make-prefix.sh" | sha256sum | cut -c1-16)
out="$cache/root-$key"
if [ -f "$out/root.ext4" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
  echo "$out" >&3
  exit 0
fi
mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

packages=$(sed -e 's/#.*//' "$here/packages.txt" | xargs | tr ' ' ',')

mmdebstrap --variant=apt --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --customize-hook='install -D -m 0755 '"$here"'/make-prefix.sh "$1/zel/make-prefix.sh"' \
  --customize-hook='chroot "$1" /zel/make-prefix.sh' \
  --customize-hook='rm "$1/zel/make-prefix.sh"' \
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
