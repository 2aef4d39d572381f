# Sourced: starts a private X display (Xvfb) and one long-lived wineserver for a run of Windows
# programs, and stops both again with zel_wine_session_stop (call it from an EXIT trap).
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

zel_wine_session_start() {
  local fifo display
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -displayfd picks a free display number, so runs beside other X servers do not collide.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  ZEL_XVFB_PID=$!
  read -r display <"$fifo" || true
  rm -f "$fifo"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$display
  "$(dirname "${BASH_SOURCE[0]}")/setup-prefix.sh"
  # One wineserver for the whole run, so that no program waits for a server of its own.
  wineserver -p
  # Start Wine's own services (explorer, plugplay, the HID bus) now, with no terminal or pipe
  # as their output: a program started later through a pipe (CTest) would otherwise hand its
  # pipe down to them, and the reader would wait for its end until the session stops.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  export ZEL_WINE_SESSION=1
}

zel_wine_session_stop() {
  unset ZEL_WINE_SESSION
  wineserver -k 2>/dev/null || true
  if [ -n "${ZEL_XVFB_PID:-}" ]; then
    kill "$ZEL_XVFB_PID" 2>/dev/null || true
    wait "$ZEL_XVFB_PID" 2>/dev/null || true
    ZEL_XVFB_PID=
  fi
}
