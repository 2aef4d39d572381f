#!/bin/sh
# The Wine guest's /init, after the initramfs has mounted the root disk: mounts what the rest
# needs, mounts the run disk (the second virtio disk, made fresh for every run) on /zel/run and
# hands over to the run's own script. Whatever happens, the guest powers off at the end.
mount -t proc proc /proc 2>/dev/null
mount -t sysfs sysfs /sys 2>/dev/null
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm /tmp /run
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mkdir -p /zel/run
if mount -t ext4 /dev/vdb /zel/run; then
  /bin/sh /zel/run/guest.sh
else
  echo "guest: no run disk"
fi
echo o >/proc/sysrq-trigger
sleep 10
