#!/usr/bin/env bash
# The Windows downloads (cmake/WindowsPackages.cmake), made from the cross-build of stage 30 in
# build/win: the zip holds the three programs and the README; the installer, run under Wine,
# installs silently (/S), puts ZelUpdate.exe, zelupdate-cli.exe, the Start-menu entry and the
# uninstaller in place and registers it in Add/Remove Programs with the program's version; it
# leaves the PATH alone unless asked (/PATH), and then zelupdate-cli runs by its name alone;
# the installed window program, driven from outside, runs to its "Programmer Not Found!"
# warning and ends; the uninstaller (/S) takes all of it away again, the PATH entry too. With
# /SERVICE it installs the station service (run by the installed zelupdate-cli.exe with the
# station file in ProgramData, put there from the sample unless one is there), which Wine's
# service manager starts and which the uninstaller removes first, leaving ProgramData\ZelUpdate.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The toolchain is read only when the build directory is made.
toolchain=()
[ -f build/win/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B build/win -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/win -j2 --target zel_windows_packages win32_e2e_tests

fail() { echo "FAIL: $*" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/win/CMakeCache.txt)
zip=build/win/packages/ZelUpdate-$version-win64.zip
installer=build/win/packages/ZelUpdate-$version-setup.exe

echo "--- $zip"
listing=$(python3 -m zipfile -l "$zip" | awk 'NR > 1 { print $1 }' | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "README.txt ZelUpdate.exe ZelUpdateDemo.exe zelupdate-cli.exe " ] || fail "the zip holds: $listing"
python3 -m zipfile -e "$zip" build/win/packages/unzipped
grep -q "ZelUpdate $version for Windows" build/win/packages/unzipped/README.txt || fail "the README names another version"
rm -rf build/win/packages/unzipped
echo "zip: $listing"

echo "--- $installer"
source tools/wine/session.sh
trap zel_wine_session_stop EXIT
zel_wine_session_start

drive_c=$WINEPREFIX/drive_c
installed=$drive_c/Program\ Files/ZelUpdate
shortcut=$drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/QUORVA\ Field\ Programmer.lnk
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelUpdate'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
value_of() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v name="$2" 'tolower($1) == tolower(name) { $1 = $2 = ""; sub(/^ +/, ""); print }'; }
registered() { value_of "$uninstall_key" "$1"; }
service_key='HKLM\SYSTEM\CurrentControlSet\Services\ZelUpdateStation'
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZelUpdate'
programdata=$drive_c/ProgramData/ZelUpdate
service_state() { wine sc query ZelUpdateStation </dev/null 2>/dev/null | tr -d '\r' | awk '$1 == "STATE" { print $4 }'; }
system_path() { value_of "$environment_key" Path; }
# Waits for the uninstaller, which runs on from a copy of itself in the temporary folder.
wait_uninstalled() {
  for _ in $(seq 60); do
    [ -e "$installed" ] || [ -e "$shortcut" ] || [ -n "$(registered DisplayName)" ] || break
    sleep 0.5
  done
}

# A run before may have left an installation behind.
[ ! -d "$installed" ] || { wine "$installed/Uninstall.exe" /S || true; wait_uninstalled; }
path_before=$(system_path)
[ -n "$path_before" ] || fail "no system PATH to compare with"

# Without /PATH the PATH stays as it was.
wine "$installer" /S
[ -f "$installed/zelupdate-cli.exe" ] || fail "no zelupdate-cli.exe in Program Files\\ZelUpdate"
[ "$(system_path)" = "$path_before" ] || fail "the PATH changed without /PATH: $(system_path)"
[ -z "$(value_of "$service_key" ImagePath)" ] || fail "the station service was installed without /SERVICE"
wine "$installed/Uninstall.exe" /S
wait_uninstalled
[ ! -e "$installed" ] || fail "Program Files\\ZelUpdate is still there after the first uninstall"
echo "installed without /PATH: zelupdate-cli.exe there, the PATH untouched; uninstalled"

wine "$installer" /S /PATH
[ -f "$installed/ZelUpdate.exe" ] || fail "no ZelUpdate.exe in Program Files\\ZelUpdate"
[ -f "$installed/zelupdate-cli.exe" ] || fail "no zelupdate-cli.exe in Program Files\\ZelUpdate"
[ "$(system_path)" = "$path_before;C:\Program Files\ZelUpdate" ] || fail "the PATH with /PATH: $(system_path)"
[ -f "$installed/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu entry"
[ "$(registered DisplayVersion)" = "$version" ] || fail "Add/Remove Programs shows version \"$(registered DisplayVersion)\""
[ "$(registered UninstallString)" = '"C:\Program Files\ZelUpdate\Uninstall.exe"' ] ||
  fail "the registered uninstaller is $(registered UninstallString)"
echo "installed: ZelUpdate.exe, zelupdate-cli.exe, Uninstall.exe, the Start-menu entry, Add/Remove Programs ($version), the PATH"

# The command line by its name alone, found on the PATH; without a programmer, exit 4.
cli_version=$(wine cmd /c "zelupdate-cli --version" </dev/null | tr -d '\r') || fail "zelupdate-cli from the PATH"
[ "$cli_version" = "zelupdate-cli $version" ] || fail "zelupdate-cli --version from the PATH says \"$cli_version\""
set +e
listed=$(wine "$installed/zelupdate-cli.exe" list --json </dev/null | tr -d '\r')
listed_code=$?
set -e
[ "$listed" = '{"programmers":[]}' ] && [ "$listed_code" = 4 ] || fail "the installed zelupdate-cli list --json: \"$listed\", exit $listed_code"
echo "the installed zelupdate-cli: found on the PATH ($cli_version); list --json without a programmer: exit 4"

driven=$(ZEL_ZELUPDATE_EXE='C:\Program Files\ZelUpdate\ZelUpdate.exe' \
  wine build/win/bin/win32_e2e_tests.exe --gtest_filter=ZelUpdateExe.WithoutAProgrammerShowsOneWarningAndEnds |
  tr -d '\r') || { echo "$driven"; fail "the installed ZelUpdate.exe, driven from outside"; }
grep -q '^\[  PASSED  \] 1 test\.' <<<"$driven" || { echo "$driven"; fail "the driver ran no test"; }
echo "the installed ZelUpdate.exe: \"Programmer Not Found!\", OK, ended"

wine "$installed/Uninstall.exe" /S
wait_uninstalled
[ ! -e "$installed" ] || fail "Program Files\\ZelUpdate is still there: $(ls "$installed")"
[ "$(system_path)" = "$path_before" ] || fail "the PATH after the uninstall: $(system_path)"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
[ -z "$(registered DisplayName)" ] || fail "still registered in Add/Remove Programs"
echo "uninstalled: no files, no Start-menu entry, no registration, the PATH as before"

# The station service: installed with its sample station file, started, removed by the uninstaller.
rm -rf "$programdata"
wine "$installer" /S /SERVICE
[ -f "$programdata/station.toml" ] || fail "no sample station.toml in ProgramData\\ZelUpdate"
image=$(value_of "$service_key" ImagePath)
[ "$image" = '"C:\Program Files\ZelUpdate\zelupdate-cli.exe" service run --update --config C:\ProgramData\ZelUpdate\station.toml --yes' ] ||
  fail "the station service runs: $image"
[ "$(value_of "$service_key" Start)" = 0x2 ] || fail "the station service does not start with the system: $(value_of "$service_key" Start)"
[ "$(value_of "$source_key" EventMessageFile)" = 'C:\Program Files\ZelUpdate\zelupdate-cli.exe' ] ||
  fail "the Event Log source's message file: $(value_of "$source_key" EventMessageFile)"
echo "installed with /SERVICE: the station service ($image), the sample station.toml, the Event Log source"
wine sc start ZelUpdateStation </dev/null >/dev/null 2>&1 || fail "sc start ZelUpdateStation"
for _ in $(seq 40); do [ "$(service_state)" = RUNNING ] && break; sleep 0.25; done
[ "$(service_state)" = RUNNING ] || fail "the station service is $(service_state), not RUNNING"
grep -q "watching for programmers to update" "$programdata/station.log" || fail "the station's log: $(cat "$programdata/station.log")"
echo "the station service started: RUNNING, watching (its log in ProgramData\\ZelUpdate)"
# The uninstaller stops it first (the station ends as on its stop) and removes it.
wine "$installed/Uninstall.exe" /S
wait_uninstalled
[ ! -e "$installed" ] || fail "Program Files\\ZelUpdate is still there after removing the service: $(ls "$installed")"
[ -z "$(value_of "$service_key" ImagePath)" ] || fail "the station service is still installed"
[ -z "$(value_of "$source_key" EventMessageFile)" ] || fail "the Event Log source is still registered"
grep -q "the service's stop received" "$programdata/station.log" || fail "the station was not stopped: $(cat "$programdata/station.log")"
[ -f "$programdata/station.toml" ] || fail "the uninstaller took the station file"
echo "uninstalled: the service stopped and removed, its Event Log source too; ProgramData\\ZelUpdate kept"

# A station file of the user's own is kept by the next installation.
printf '# the line'"'"'s own\r\n' >"$programdata/station.toml"
wine "$installer" /S /SERVICE
[ "$(cat "$programdata/station.toml")" = $'# the line\'s own\r' ] || fail "the station file was replaced: $(cat "$programdata/station.toml")"
[ -n "$(value_of "$service_key" ImagePath)" ] || fail "no station service the second time"
wine "$installed/Uninstall.exe" /S
wait_uninstalled
[ -z "$(value_of "$service_key" ImagePath)" ] || fail "the station service is still installed the second time"
rm -rf "$programdata"
echo "installed again: the station file left as the user wrote it; uninstalled"
echo "PASS"
