#!/bin/sh
# The Wine guest's test run, started by boot.sh from the run disk (/zel/run), which also holds
# ZelUpdate.exe, the command line zelupdate-cli.exe, the driver (wine_uhid_driver.exe), the read-channel measurement
# (wine_read_count.exe), the programmer tool (zel_uhid_programmer) and guest-exit. It brings up
# the kernel's HID stack and udev, an X server and Wine (the prefix in /zel/prefix is the
# root's), then runs each scenario: programmers plugged in with the tool, the driver's test for
# them, then the tool's account of what the programmers hold. Hands the result to QEMU through
# guest-exit: 0 when every scenario passed.
run=/zel/run
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root WINEPREFIX=/zel/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A UTF-8 locale: Wine converts the Unix side's texts (a device's uniq, a program's arguments)
# from the locale's character set; in the C locale it keeps only 7 bits of each byte.
export LANG=C.UTF-8
started=$(cut -d' ' -f1 /proc/uptime)
say() { echo "guest [$(awk -v s="$started" '{ printf "%6.1f", $1 - s }' /proc/uptime) s] $*"; }
failed=0
fail() { say "FAILED: $*"; failed=$((failed + 1)); }

for module in hid hid-generic uhid; do modprobe "$module" || say "cannot load $module"; done
/lib/systemd/systemd-udevd --daemon
# Only the HID devices: a trigger of everything costs half a minute under TCG.
udevadm trigger --subsystem-match=hid --subsystem-match=hidraw
udevadm settle
say "udev up"

Xvfb :1 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
export DISPLAY=:1
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X1 ] && break; sleep 0.1; done
# One wineserver for the run; Wine's services (explorer, plugplay, winebus) start with the
# first program, here, rather than inside the first scenario's time.
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1
say "Wine up"

# One report per 10 ms unless the run disk says otherwise (a file "pace", in ms): under TCG,
# faster than that loses reports inside Wine before the utility's read channel sees them.
pace=10
[ -f "$run/pace" ] && pace=$(cat "$run/pace")

programmer_pid=
plug() {
  "$run/zel_uhid_programmer" "$@" >/tmp/programmer.log 2>&1 &
  programmer_pid=$!
  for _ in $(seq 200); do
    grep -q '^ready' /tmp/programmer.log && return 0
    kill -0 "$programmer_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat /tmp/programmer.log
  return 1
}
# Stops the tool and prints its account.
unplug() {
  kill -TERM "$programmer_pid"
  wait "$programmer_pid" || fail "the programmer tool reported a breach of the wire layout"
  sed 's/^/  programmer tool: /' /tmp/programmer.log
  gone
}
# Waits until Wine lists none of the tool's programmers any more (at most 10 tries): Wine learns
# of a device's removal a while after the kernel, and a scenario that starts meanwhile would find
# the last one's programmers still listed. After two programmers at once Wine's HID bus has been
# seen to keep one of them for good (its node stays open, and later devices are not listed):
# then Wine is started again, and its bus lists what is there.
gone() {
  for _ in $(seq 10); do
    timeout 120 wine "$run/zelupdate-cli.exe" list --json </dev/null >/tmp/gone.out 2>/dev/null
    grep -q '"id":' /tmp/gone.out || return 0
    sleep 1
  done
  say "programmers still listed after the tool ended: $(grep -o '"id":"[^"]*"' /tmp/gone.out | tr '\n' ' '); Wine started again"
  wineserver -k
  wineserver -w
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
# The tool's account of programmer N contains TEXT.
expect_programmer() {
  grep -q "^programmer $1 .*$2" /tmp/programmer.log || fail "$scenario: programmer $1 does not show \"$2\""
}
# One test of the driver.
drive() {
  wine "$run/wine_uhid_driver.exe" --gtest_filter="$1" --gtest_color=no </dev/null >/tmp/driver.log 2>&1
  status=$?
  sed 's/^/  driver: /' /tmp/driver.log
  grep -q '^\[  PASSED  \] 1 test' /tmp/driver.log || { fail "$scenario: the driver's test $1 (status $status)"; return 1; }
}
scenario() {
  scenario=$1
  say "scenario $scenario"
}

readback_and_update() {
  scenario "read-back and update"
  if plug --start=older --pace-ms=$pace; then
    drive OlderProgrammer.ReadBackShowsItsVersionsAndUpdateWritesTheImages
    unplug
    expect_programmer 1 "violations 0, contents carried"
  else fail "$scenario: no programmer"; fi
}

unplug_while_sending() {
  scenario "unplugged while sending, then started again"
  # Output 772: the 769th of the 1536 data reports of the update.
  if plug --start=older --pace-ms=$pace --unplug-at-output=772 --replug-after-ms=1500; then
    drive UnpluggedProgrammer.SendingFailsAndTheNextStartFindsTheUpdateInterrupted
    unplug
    grep -q '^unplugged' /tmp/programmer.log || fail "$scenario: the programmer was never unplugged"
    expect_programmer 1 "violations 0, contents other"
  else fail "$scenario: no programmer"; fi
}

silent() {
  scenario "silent"
  # Input 771: block 768 of the first read-back.
  if plug --start=older --pace-ms=$pace --silent-from-input=771; then
    drive SilentProgrammer.WarnsAboutASecondAfterItsLastAnswer
    unplug
    expect_programmer 1 "violations 0, contents start"
  else fail "$scenario: no programmer"; fi
}

two_programmers() {
  scenario "two programmers"
  if plug --start=older --pace-ms=$pace --count=2; then
    drive TwoProgrammers.TheFirstTheSystemListsIsUpdated
    unplug
    first=$(sed -n 's/^.*ZEL-FIRST-PROGRAMMER \([^[:space:]]*\).*$/\1/p' /tmp/driver.log)
    if [ -n "$first" ]; then
      grep -q "^programmer [12] $first: .*contents carried" /tmp/programmer.log ||
        fail "$scenario: the first programmer listed ($first) does not hold the carried images"
      [ "$(grep -c 'violations 0, contents start' /tmp/programmer.log)" = 1 ] ||
        fail "$scenario: the other programmer does not hold its start contents"
    else fail "$scenario: the driver named no first programmer"; fi
  else fail "$scenario: no programmer"; fi
}

# The driver watches arrivals while a programmer is plugged in and unplugged: it makes
# /tmp/zel-arrivals-watching once it watches and /tmp/zel-arrivals-seen once it saw the arrival.
await_marker() {
  for _ in $(seq 600); do
    [ -e "$1" ] && return 0
    kill -0 "$driver_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
arrivals() {
  scenario "plugged in and unplugged while watched"
  rm -f /tmp/zel-arrivals-watching /tmp/zel-arrivals-seen
  wine "$run/wine_uhid_driver.exe" --gtest_filter=PluggedProgrammer.ArrivesAtItsListedPathAndLeaves --gtest_color=no \
    </dev/null >/tmp/driver.log 2>&1 &
  driver_pid=$!
  if await_marker /tmp/zel-arrivals-watching; then
    if plug --start=same --pace-ms=$pace; then
      await_marker /tmp/zel-arrivals-seen || fail "$scenario: the driver saw no arrival"
      unplug
    else fail "$scenario: no programmer"; fi
  else fail "$scenario: the driver did not start watching"; fi
  wait "$driver_pid"
  status=$?
  sed 's/^/  driver: /' /tmp/driver.log
  grep -q '^\[  PASSED  \] 1 test' /tmp/driver.log || fail "$scenario: the driver's test (status $status)"
}

# The figure for the read channel: one report per millisecond, as fast as a full-speed device.
# Not a test: it prints what came. Another build of the measurement put beside it on the run
# disk (wine_read_count-NAME.exe, e.g. with an older read channel) is measured too.
measurement() {
  for exe in "$run"/wine_read_count*.exe; do
    for mode in continuous steps; do
      scenario "measurement, $(basename "$exe" .exe), $mode reads, 1 report per ms"
      if plug --start=same --pace-ms=1; then
        wine "$exe" "$mode" </dev/null 2>&1 | sed "s/^/  ZEL-FIGURE $(basename "$exe" .exe) /"
        unplug
      fi
    done
  done
}

# zelupdate-cli.exe with ARGS: stdout in /tmp/cli.out, stderr in /tmp/cli.err, its exit code in
# $cli_status; both shown.
cli() {
  timeout 600 wine "$run/zelupdate-cli.exe" "$@" </dev/null >/tmp/cli.out 2>/tmp/cli.err
  cli_status=$?
  sed 's/^/  cli out: /' /tmp/cli.out | cut -c1-220
  sed 's/^/  cli err: /' /tmp/cli.err | cut -c1-220
  say "zelupdate-cli $*: exit $cli_status"
}
# The serial number (uniq) of the programmer the tool plugged in N-th.
serial_of() { sed -n 's/^plugged [^ ]* //p' /tmp/programmer.log | sed -n "${1}p"; }
# Waits until FILE holds TEXT (at most SECONDS).
wait_for() {
  for _ in $(seq $(($3 * 5))); do grep -q "$2" "$1" && return 0; sleep 0.2; done
  return 1
}
# zelupdate-cli.exe with ARGS in the background (output as cli), interrupted as Ctrl-C does it
# once its output matches each of the N PATTERNs (extended regular expressions, without spaces):
# SIGINT to the Wine process, which Wine hands to the program's console control handler as
# CTRL_C_EVENT (Wine's GenerateConsoleCtrlEvent does not send it).
#   cli_interrupted N PATTERN... ARGS...
has_all() { for t in $texts; do grep -qE -- "$t" /tmp/cli.out || return 1; done; }
cli_interrupted() {
  texts=
  count=$1
  shift
  for _ in $(seq "$count"); do texts="$texts $1"; shift; done
  wine "$run/zelupdate-cli.exe" "$@" </dev/null >/tmp/cli.out 2>/tmp/cli.err &
  pid=$!
  # The text, or the program's end without it (it then failed before that point).
  for _ in $(seq 3000); do has_all && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if has_all && kill -0 "$pid" 2>/dev/null; then
    say "Ctrl-C (SIGINT) to zelupdate-cli $1 $2 at: $(grep -c . /tmp/cli.out) lines out"
    kill -INT "$pid"
  else fail "$scenario: not all of$texts came"; kill -TERM "$pid"; fi
  # Its end, at most 5 minutes later; a program still running is shown, then ended.
  for _ in $(seq 1500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$scenario: zelupdate-cli did not end"
    ps -eo pid,stat,etime,args | grep -i '[z]elupdate\|[w]ine' | sed 's/^/  running: /'
    tail -n 5 /tmp/cli.out | sed 's/^/  cli out (last): /' | cut -c1-220
    kill -KILL "$pid"
  fi
  wait "$pid"
  cli_status=$?
  grep -v '"progress"' /tmp/cli.out | sed 's/^/  cli out: /' | cut -c1-220
  sed 's/^/  cli err: /' /tmp/cli.err | cut -c1-220
  say "zelupdate-cli $*: exit $cli_status"
}
# Waits until zelupdate-cli lists N programmers (at most 30 tries), then 3 s more: a device
# SetupAPI has just listed is not always ready for I/O in this guest (as for the driver).
settle() {
  for _ in $(seq 30); do
    timeout 120 wine "$run/zelupdate-cli.exe" list --json </dev/null >/tmp/settle.out 2>/dev/null
    [ "$(grep -o '"id":' /tmp/settle.out | wc -l)" -ge "$1" ] && break
    sleep 1
  done
  sleep 3
}
expect_cli() {
  [ "$cli_status" = "$1" ] || fail "$scenario: zelupdate-cli exit $cli_status, not $1"
  shift
  for text in "$@"; do grep -qF -- "$text" /tmp/cli.out /tmp/cli.err || fail "$scenario: no \"$text\" from zelupdate-cli"; done
}

cli_list_status() {
  scenario "zelupdate-cli: list, status --device, history"
  if plug --start=older --pace-ms=$pace; then
    settle 1
    serial=$(serial_of 1)
    cli list
    expect_cli 0
    head -n 1 /tmp/cli.out | grep -q "^$serial	.*	FP " || fail "$scenario: list does not show $serial with its firmware"
    cli status --device "$serial" --json
    expect_cli 0 "\"event\":\"result\",\"id\":\"$serial\"" '"outcome":"read"' '"exitCode":0,"devices":1'
    cli history --device "$serial"
    expect_cli 0 "$serial	read	0	"
    unplug
    expect_programmer 1 "violations 0, contents start"
  else fail "$scenario: no programmer"; fi
}

cli_serial_outside_ascii() {
  scenario "zelupdate-cli: a serial number outside ASCII"
  # Within Windows-1252, Wine's ANSI code page: Wine names the HID device by its serial number,
  # so the device path (which discovery takes through SetupAPI's ANSI calls) holds it too, and
  # a letter outside the code page would make a path that does not open.
  serial='QFP-é'
  if plug --start=older --pace-ms=$pace --serial="$serial"; then
    settle 1
    cli list --json
    expect_cli 0 "\"id\":\"$serial\",\"bay\":null,\"serialNumber\":\"$serial\""
    cli status --device "$serial"
    expect_cli 0 "device:    $serial"
    unplug
    expect_programmer 1 "violations 0, contents start"
  else fail "$scenario: no programmer"; fi
}

cli_update_all() {
  scenario "zelupdate-cli: update --all on two programmers"
  # Twice the pace: two transfers at once at one report per 10 ms each are at the edge of what
  # Wine hands on under TCG, and a loaded machine lost reports of both read-backs.
  if plug --start=older --pace-ms=$((pace * 2)) --count=2; then
    settle 2
    cli update --all --yes --json
    expect_cli 0 "\"id\":\"$(serial_of 1)\"" "\"id\":\"$(serial_of 2)\"" '"exitCode":0,"devices":2'
    [ "$(grep -c '"outcome":"updated"' /tmp/cli.out)" = 2 ] || fail "$scenario: not both updated"
    unplug
    [ "$(grep -c 'violations 0, contents carried' /tmp/programmer.log)" = 2 ] ||
      fail "$scenario: not both hold the carried images"
  else fail "$scenario: no programmer"; fi
}

cli_unplugged() {
  scenario "zelupdate-cli: unplugged while sending"
  # Output 773: the 769th data report (settle's list asked the version once before the run).
  if plug --start=older --pace-ms=$pace --unplug-at-output=773 --replug-after-ms=1500; then
    settle 1
    cli update --yes --json
    expect_cli 6 '"outcome":"update-error"' '"warning":"Error Updating Contents!"'
    unplug
    grep -q '^unplugged' /tmp/programmer.log || fail "$scenario: the programmer was never unplugged"
    expect_programmer 1 "violations 0, contents other"
  else fail "$scenario: no programmer"; fi
}

cli_lock() {
  scenario "zelupdate-cli: the lock of a running ZelUpdate.exe"
  if plug --start=older --pace-ms=$pace; then
    settle 1
    serial=$(serial_of 1)
    # The window reads the programmer back (some 15 s at this pace), its lock held meanwhile.
    wine "$run/ZelUpdate.exe" </dev/null >/dev/null 2>&1 &
    window=$!
    sleep 8
    busy=
    for _ in 1 2 3 4 5; do
      cli list --json
      if grep -q '"busy":true' /tmp/cli.out; then busy=1; break; fi
      sleep 1
    done
    [ -n "$busy" ] || fail "$scenario: list never showed the programmer busy"
    cli status --device "$serial" --json
    expect_cli 10 "programmer $serial is busy"
    kill -TERM "$window"
    wait "$window"
    unplug
    expect_programmer 1 "violations 0, contents start"
  else fail "$scenario: no programmer"; fi
}

cli_ctrl_c() {
  scenario "zelupdate-cli: Ctrl-C while sending"
  if plug --start=older --pace-ms=$pace; then
    settle 1
    cli_interrupted 1 '"phase":"sending"' update --yes --json
    expect_cli 130 '"outcome":"updated"' '"exitCode":130,"devices":1' \
      "Ctrl-C received while programmer $(serial_of 1) is being updated" "ending on Ctrl-C"
    unplug
    expect_programmer 1 "violations 0, contents carried"
  else fail "$scenario: no programmer"; fi
}

cli_ctrl_c_all() {
  scenario "zelupdate-cli: Ctrl-C to update --all, passed on to its workers"
  if plug --start=older --pace-ms=$((pace * 2)) --count=2; then
    settle 2
    # Once both send: a worker still reading back would end at once, as on Linux.
    cli_interrupted 2 "\"id\":\"$(serial_of 1)\",.*\"phase\":\"sending\"" \
      "\"id\":\"$(serial_of 2)\",.*\"phase\":\"sending\"" update --all --yes --json
    expect_cli 130 '"exitCode":130,"devices":2' "ending on Ctrl-C, held until the running programmers had ended"
    [ "$(grep -c '"outcome":"updated"' /tmp/cli.out)" = 2 ] || fail "$scenario: not both updated"
    unplug
    [ "$(grep -c 'violations 0, contents carried' /tmp/programmer.log)" = 2 ] ||
      fail "$scenario: not both hold the carried images"
  else fail "$scenario: no programmer"; fi
}

# --- The station (watch) -------------------------------------------------------------------------
# zelupdate-cli.exe watch --update started with no programmer; one plugged in some seconds later
# is taken from SetupAPI's list (Wine has no arrival notifications) and run in a worker; Ctrl-C
# (SIGINT to the Wine process, as in cli_interrupted) then ends the station with its summary.
# The station reads a programmer back as soon as it is listed, and in this guest a device just
# listed is not always ready for I/O (see settle): the read-back may then fail, nothing written.
# So the run's outcome is shown, not checked; the programmer must hold either its own contents or
# the carried images, never a part of them.
cli_watch() {
  scenario "zelupdate-cli: watch takes a programmer plugged in after it started; Ctrl-C ends it"
  wine "$run/zelupdate-cli.exe" watch --update --yes --json --no-history </dev/null >/tmp/cli.out 2>/tmp/cli.err &
  pid=$!
  # Watching: a --json station says nothing until a programmer comes, so its start is awaited
  # as settle awaits a listing (Wine's start, its first SetupAPI list), with some seconds more.
  settle 0
  sleep 5
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$scenario: the station ended by itself"
  elif plug --start=older --pace-ms=$pace; then
    wait_for /tmp/cli.out '"event":"result"' 300 || fail "$scenario: no result for the programmer plugged in"
    serial=$(serial_of 1)
    say "Ctrl-C (SIGINT) to zelupdate-cli watch at: $(grep -c . /tmp/cli.out) lines out"
    kill -INT "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$pid" 2>/dev/null; then
      fail "$scenario: the station did not end after Ctrl-C"
      kill -KILL "$pid"
    fi
    wait "$pid"
    cli_status=$?
    grep -v '"progress"' /tmp/cli.out | sed 's/^/  cli out: /' | cut -c1-220
    sed 's/^/  cli err: /' /tmp/cli.err | cut -c1-220
    say "zelupdate-cli watch: exit $cli_status"
    expect_cli 130 "{\"event\":\"queued\",\"id\":\"$serial\"" "{\"event\":\"result\",\"id\":\"$serial\"" \
      '"event":"summary","exitCode":130,"devices":1' "Ctrl-C received: taking no further programmer"
    say "its run: $(grep -o '"event":"result".*"outcome":"[a-z-]*"' /tmp/cli.out | grep -o '"outcome":"[a-z-]*"')"
    unplug
    expect_programmer 1 "violations 0, contents \\(start\\|carried\\)"
  else fail "$scenario: no programmer"; kill -KILL "$pid"; wait "$pid"; fi
}

# The run disk may name the scenarios to run (a file "only"); all of them otherwise.
# The scenarios with two programmers come last: in this guest, a device plugged in right after
# two had gone failed its first writes.
selected="readback_and_update unplug_while_sending silent measurement arrivals cli_list_status cli_serial_outside_ascii cli_unplugged cli_lock cli_ctrl_c cli_watch two_programmers cli_update_all cli_ctrl_c_all"
[ -f "$run/only" ] && selected=$(cat "$run/only")
for name in $selected; do "$name"; done

say "$failed scenario(s) failed"
wineserver -k
if [ "$failed" -eq 0 ]; then "$run/guest-exit" 0; else "$run/guest-exit" 1; fi
