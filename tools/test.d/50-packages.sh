#!/usr/bin/env bash
# The Debian package, built and then installed as a user would install it:
#   1. the release build (hardened, no tests) into build/deb and `cpack` of zelupdate_<version>_amd64.deb;
#   2. lintian (no errors), appstreamcli and desktop-file-validate on the package's metadata,
#      hardening-check on every program in it;
#   3. a clean Debian 12 root (mmdebstrap, cached in the folder tools/cache-dir.sh names and reused), in which
#      apt installs the package with its dependencies from Debian; there every program answers
#      --version with the package's version and --help, the terminal demo runs in plain mode,
#      the udev rule, desktop entry, icon, AppStream file and man pages are where
#      udev, menus and software centres read them, the station's unit (not enabled), its
#      settings file (a conffile) and the udev rule for its group where systemd and an
#      administrator find them; then apt purges it again and the root holds the same files as
#      before (apt's and dpkg's own state aside).
# Needs root (chroot, mount) and, the first time, Debian's mirror.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
cache=$(tools/cache-dir.sh)/package-root
root_tar=$cache/bookworm.tar

fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The package.
cmake --preset deb >/dev/null
cmake --build --preset deb -j2
rm -f build/deb/zelupdate_*.deb
cpack --preset deb >/dev/null
debs=(build/deb/zelupdate_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no package"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "package: $deb (version $version)"
dpkg-deb -f "$deb" Depends

# 2. What Debian's tools say about it.
echo "--- lintian"
lintian --fail-on error --display-level '>=warning' --info "$deb"
unpacked=$(mktemp -d)
root=""
cleanup() {
  if [ -n "$root" ]; then
    umount "$root/var/cache/apt/archives" 2>/dev/null || true
    umount "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$root"
  fi
  rm -rf "$unpacked"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
echo "--- appstreamcli, desktop-file-validate"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
echo "--- hardening-check"
# All but control-flow protection: Debian 12's own C start files (libc6-dev's Scrt1.o, crti.o,
# crtn.o) carry no IBT/SHSTK property, so no program linked there has it.
programs=()
for program in "$unpacked"/usr/bin/*; do
  programs+=("$(basename "$program")")
  hardening-check --quiet --nocfprotection "$program" || fail "$(basename "$program") is not hardened"
done
echo "programs: ${programs[*]}"
echo "--- systemd-analyze verify zelupdate-station.service"
# Every key and value as this systemd reads them (its own binary named in place of ours, which
# this machine need not have installed): it says nothing about a good unit.
unit_check=$(mktemp -d)
sed 's#^ExecStart=/usr/bin/zelupdate-cli #ExecStart=/bin/true #' "$unpacked"/usr/lib/systemd/system/zelupdate-station.service \
  >"$unit_check/zelupdate-station.service"
verified=$(systemd-analyze verify --man=no "$unit_check/zelupdate-station.service" 2>&1)
rm -rf "$unit_check"
[ -z "$verified" ] || { echo "$verified"; fail "systemd-analyze finds fault with the station's unit"; }
echo "the station's unit: as systemd reads it"

# 3. Installed into a clean Debian 12 root, used, and purged again.
if [ ! -f "$root_tar" ]; then
  mkdir -p "$cache"
  echo "making a clean Debian 12 root (once): $root_tar"
  # A stable suite without a mirror named gets Debian's own, with its updates and security.
  # mmdebstrap picks its output format from the name's ending unless told: it is told, so the
  # unfinished file's name may end in anything.
  rm -rf "$root_tar.part"
  mmdebstrap --quiet --variant=apt --format=tar --skip=cleanup/apt/lists bookworm "$root_tar.part"
  mv "$root_tar.part" "$root_tar"
fi
mkdir -p build
root=$(mktemp -d "$source_dir/build/package-root.XXXXXX")
tar -C "$root" -xf "$root_tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# The packages apt fetches are kept for the next run.
mkdir -p "$cache/apt-archives"
mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

# Every file and directory of the root but apt's and dpkg's own state, logs and caches (ldconfig
# keeps one of its own once a package with libraries is set up).
list_root() {
  (cd "$root" && find . -xdev \
    \( -path ./proc -o -path ./tmp -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache/apt \
       -o -path ./var/cache/debconf -o -path ./var/cache/ldconfig -o -path ./var/log \) -prune -o -print | sort)
}
before=$(list_root)

echo "--- apt install ./$(basename "$deb")"
apt_log=$cache/apt.log
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Use-Pty=0 -y -q "$@" >>"$apt_log" 2>&1 ||
    { tail -30 "$apt_log"; fail "apt-get $*"; }
}
: >"$apt_log"
apt_in_root update
cp "$deb" "$root/tmp/"
apt_in_root install --no-install-recommends "/tmp/$(basename "$deb")"
echo "installed with $(grep -c '^Setting up ' "$apt_log") packages (apt's output: $apt_log)"

echo "--- the programs"
for program in "${programs[@]}"; do
  answer=$(in_root "$program" --version) || fail "$program --version failed"
  [ "$answer" = "$program $version" ] || fail "$program --version: \"$answer\", not \"$program $version\""
  usage=$(in_root "$program" --help) || fail "$program --help failed"
  [[ "$usage" == "Usage: $program "* ]] || fail "$program --help: $(head -1 <<<"$usage")"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
  echo "$answer: --version, --help, man page"
done
# The terminal demo in plain mode (output through a pipe), hands off, with no programmer: it
# runs discovery, shows the warning, answers it after a second and ends. (A whole update in real
# time is the native stage's terminal_demo_auto_realtime; on a loaded machine the emulated
# programmer's reports can outrun the reader, which is no property of the package.)
demo=$(in_root zelupdate-terminal-demo --fault=absent --auto </dev/null | cat) || { echo "$demo"; fail "zelupdate-terminal-demo"; }
grep -q '  warning: Programmer Not Found!$' <<<"$demo" || { echo "$demo"; fail "the demo showed no \"Programmer Not Found!\""; }
grep -q '  window closed: QUORVA Field Programmer (OK)$' <<<"$demo" || { echo "$demo"; fail "the demo's window did not close with OK"; }
echo "zelupdate-terminal-demo --fault=absent --auto, plain: \"Programmer Not Found!\", OK, exit 0"

echo "--- where udev, menus and software centres look"
# udev reads its rules from /usr/lib/udev/rules.d (and /etc/udev/rules.d); menus read
# $XDG_DATA_DIRS/applications, by default /usr/share/applications; icons come from the hicolor
# theme; AppStream from /usr/share/metainfo.
rule=$root/usr/lib/udev/rules.d/70-quorva-programmer.rules
[ -f "$rule" ] || fail "no udev rule in /usr/lib/udev/rules.d"
grep -q '^SUBSYSTEM=="hidraw", .*TAG+="uaccess"' "$rule" || fail "the udev rule does not tag the programmer's hidraw node"
desktop=$(ls "$root"/usr/share/applications/*.desktop)
app_id=$(basename "$desktop" .desktop)
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, which is not installed"
ls "$root"/usr/share/icons/hicolor/*/apps/"$icon".png >/dev/null || fail "no icon $icon in the hicolor theme"
[ -f "$root/usr/share/metainfo/$app_id.metainfo.xml" ] || fail "no AppStream file for $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the AppStream file does not name the desktop entry"
echo "udev rule, desktop entry $app_id (Exec=$exec_program, Icon=$icon), icon, AppStream file: in place"

echo "--- the station as a service"
# systemd reads units from /usr/lib/systemd/system; the package enables none (no link in a
# .wants folder); the station's settings are the administrator's (a conffile); the rule for the
# service's group is shipped, not in force.
unit=$root/usr/lib/systemd/system/zelupdate-station.service
[ -f "$unit" ] || fail "no zelupdate-station.service in /usr/lib/systemd/system"
grep -q '^ExecStart=/usr/bin/zelupdate-cli watch --update --yes --config /etc/zelupdate/station.toml ' "$unit" ||
  fail "the unit does not run the station with its settings file"
if find "$root/etc/systemd" "$root/usr/lib/systemd" -name zelupdate-station.service -path '*.wants/*' 2>/dev/null | grep -q .; then
  fail "the package enabled the station"
fi
[ -f "$root/etc/zelupdate/station.toml" ] || fail "no /etc/zelupdate/station.toml"
grep -qx /etc/zelupdate/station.toml "$root/var/lib/dpkg/info/zelupdate.conffiles" || fail "station.toml is no conffile"
plugdev_rule=$root/usr/share/zelupdate/udev/70-quorva-programmer-plugdev.rules
grep -q '^SUBSYSTEM=="hidraw", .*GROUP="plugdev", MODE="0660"' "$plugdev_rule" || fail "no plugdev rule for the station"
[ ! -e "$root/usr/lib/udev/rules.d/70-quorva-programmer-plugdev.rules" ] || fail "the plugdev rule is in force"
in_root getent group plugdev >/dev/null || fail "no group plugdev for the unit's SupplementaryGroups"
echo "unit (not enabled), /etc/zelupdate/station.toml (conffile), plugdev rule: in place"

echo "--- apt purge"
rm -f "$root/tmp/$(basename "$deb")"
apt_in_root purge --autoremove zelupdate
after=$(list_root)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") | head -40
  fail "the purge left the root different"
fi
echo "purged: the root holds the same files as before"
echo "PASS"
