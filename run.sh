#!/usr/bin/env bash
# Installs what is missing, builds, starts a simulated drive and the program.
#   ./run.sh           the serial tuning studio against a simulated serial drive
#   ./run.sh canopen   the CANopen tool against simulated CANopen drives
set -euo pipefail
cd "$(dirname "$0")"
what=${1:-studio}
scripts/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
bundle=$PWD/build/bundle

case "$what" in
  studio)  program=$bundle/kd_quillon;        sim=$bundle/bin/drive-sim-serial ;;
  canopen) program=$bundle/Tavrin_canopen_v1; sim=$bundle/bin/drive-sim-can ;;
  *) echo "usage: $0 [studio|canopen]" >&2; exit 2 ;;
esac

simpid=""
cleanup() { [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true; }
trap cleanup EXIT

# Starts the simulator and waits for its "READY <what it offers>" line. Its
# standard input is a pipe whose only writer is this script (fd 9): the
# simulator ends when the script does, however the script ends.
start_sim() {
  local fifo ctl ready
  fifo=$(mktemp -u)
  ctl=$(mktemp -u)
  mkfifo "$fifo" "$ctl"
  exec 9<>"$ctl"
  "$sim" "$@" <"$ctl" >"$fifo" 2>&1 9>&- &
  simpid=$!
  ready=""
  while IFS= read -r -t 10 line; do
    echo "simulator: $line"
    case "$line" in READY*) ready=${line#READY }; break ;; esac
  done <"$fifo"
  # Keep draining its output so it never blocks on a full pipe.
  cat "$fifo" >/dev/null 9>&- &
  rm -f "$fifo" "$ctl"
  [ -n "$ready" ] || { echo "the simulator did not become ready" >&2; exit 1; }
  SIM_READY=$ready
}

if [ ! -x "$program" ] || [ ! -x "$sim" ]; then
  echo "The build did not produce: $( [ -x "$program" ] || echo "$(basename "$program") ")$( [ -x "$sim" ] || echo "$(basename "$sim")")" >&2
  exit 1
fi

if [ "$what" = studio ]; then
  start_sim
  export KD_SERIAL_PORTS=$SIM_READY
  echo "simulated drive on $KD_SERIAL_PORTS"
else
  export KD_VBUS_PORT=${KD_VBUS_PORT:-47800}
  # Two fake gs_usb adapters (CANable, the tool's default type 11) on that
  # bus, as two real adapters on one bus: index 0 for the main connection,
  # index 1 for the firmware page's own channel (a channel is held by one of
  # them at a time). Adapter 1 would meet on bus 1 by default.
  export KD_GSUSB=${KD_GSUSB:-sim:2@48MHz}
  export KD_CAN_MAP=${KD_CAN_MAP:-canable:1=vbus:0}
  start_sim --port "$KD_VBUS_PORT"
  echo "simulated CANopen drives on virtual bus port $KD_VBUS_PORT"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # A screen as large as the window, so the right-hand dock is on it.
  echo "No display found: running under Xvfb (xvfb-run)."
  xvfb-run -a -s "-screen 0 1920x1200x24" "$program" 9>&-
else
  "$program" 9>&-
fi
