#!/usr/bin/env bash
# Boots a test program in a QEMU guest on a Debian kernel with the HID modules loaded.
#   run-guest.sh KERNEL_DIR WORK_DIR PROGRAM [ARGS...]
# KERNEL_DIR comes from fetch-kernel.sh. ZEL_GUEST_FILES (space-separated) names more files to
# put beside the program in the guest's /test, for it to run as child processes (with their
# shared libraries, when they have any). The guest's console goes to stdout. Exit status 0 when
# the program passed in the guest, 1 otherwise (failed, crashed, the guest hung or panicked).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kernel=$1
work=$(realpath -m "$2")
program=$3
shift 3

rm -rf "$work/root"
mkdir -p "$work/root"/{bin,proc,sys,dev,modules,test}
# busybox-static supplies the shell, mount and insmod.
cp /bin/busybox "$work/root/bin/busybox"
ln -s busybox "$work/root/bin/sh"
cp "$here/init" "$work/root/init"
chmod +x "$work/root/init"
cp "$kernel"/{hid,hid-generic,uhid}.ko "$work/root/modules/"
cp "$program" "$work/root/test/program"
for extra in ${ZEL_GUEST_FILES:-}; do
  cp "$extra" "$work/root/test/"
  # A dynamically linked one (zelupdate-cli: libudev) brings its shared libraries and the
  # loader, each at the path it has here.
  if ldd "$extra" >/dev/null 2>&1; then
    ldd "$extra" | grep -o '/[^ ]*' | while read -r library; do cp -L --parents "$library" "$work/root/"; done
  fi
done
printf '%s ' "$@" >"$work/root/test/args"
cc -static -O2 -o "$work/root/test/guest-exit" "$here/guest-exit.c"
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initramfs.cpio.gz")

# KVM does not run this kernel on these machines: plain TCG on the default pc machine.
status=0
timeout --foreground "${ZEL_GUEST_TIMEOUT:-600}" qemu-system-x86_64 \
  -accel tcg -M pc -cpu max -smp "${ZEL_GUEST_CPUS:-2}" -m 512 \
  -display none -monitor none -serial stdio -no-reboot \
  -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null || status=$?
# guest-exit 0 -> 0x10 -> QEMU status 33.
case $status in
  33) exit 0 ;;
  35) echo "run-guest: the test program failed in the guest" >&2 ;;
  124) echo "run-guest: the guest did not finish in time" >&2 ;;
  *) echo "run-guest: the guest ended without a result (QEMU status $status)" >&2 ;;
esac
exit 1
