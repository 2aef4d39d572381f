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
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=:$display
  "$(dirname "${BASH_SOURCE[0]}")/setup-prefix.sh"
  # One wineserver for the whole run; each program then starts in well under a second.
  wineserver -p
}

zel_wine_session_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "${ZEL_XVFB_PID:-}" ]; then
    kill "$ZEL_XVFB_PID" 2>/dev/null || true
    wait "$ZEL_XVFB_PID" 2>/dev/null || true
    ZEL_XVFB_PID=
  fi
}
