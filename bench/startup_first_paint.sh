#!/usr/bin/env bash
# Start-up time of the desktop program: from launching it to the first frame in
# which the main window shows something the page drew, under a private Xvfb.
# A "cold" start finds an empty data folder (schema and migrations run); a
# "warm" start finds the database of the cold one.
#
#   bench/startup_first_paint.sh [program] [runs]     (defaults: build/mirelo, 5)
#
# Needs Xvfb, xwd, xwininfo and python3 (packages xvfb, x11-apps, x11-utils).
# The window is sampled about every 50 ms, so figures are good to a few tens of
# milliseconds.
set -euo pipefail

PROGRAM=$(realpath "${1:-build/mirelo}")
RUNS=${2:-5}
for tool in Xvfb xwd xwininfo python3; do
  command -v "$tool" >/dev/null || { echo "startup_first_paint: $tool is missing" >&2; exit 2; }
done
[ -x "$PROGRAM" ] || { echo "startup_first_paint: no program at $PROGRAM" >&2; exit 2; }

TMP=$(mktemp -d)
XVFB_PID=
APP_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill -9 "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$TMP/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$TMP/display")"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Distinct pixel values of an XWD image (32 bits per pixel) on stdin.
count_colors() {
  python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
if len(d) < 100: print(0); sys.exit()
f = struct.unpack(">25I", d[:100])
header, width, height, bpp, ncolors = f[0], f[4], f[5], f[11], f[19]
if bpp != 32: print(0); sys.exit()
start = header + 12 * ncolors
print(len(set(memoryview(d[start:start + 4 * width * height]).cast("I"))))'
}

# "shown painted": milliseconds from launch until the main window is on the
# screen, and until it shows the page's first frame.
measure() {
  local data=$1 start wid colors shown=
  mkdir -p "$data/runtime" && chmod 700 "$data/runtime"
  start=$(now_ms)
  XDG_DATA_HOME="$data/share" XDG_RUNTIME_DIR="$data/runtime" XDG_CACHE_HOME="$data/cache" \
    "$PROGRAM" >"$data/log" 2>&1 &
  APP_PID=$!
  while :; do
    if ! kill -0 "$APP_PID" 2>/dev/null; then echo "startup_first_paint: the program ended" >&2; cat "$data/log" >&2; exit 1; fi
    if [ $(( $(now_ms) - start )) -gt 60000 ]; then echo "startup_first_paint: nothing painted in 60 s" >&2; exit 1; fi
    # The main window: 480 x 800, titled with the product name.
    wid=$(xwininfo -root -tree 2>/dev/null | awk '/ 480x800\+/ && /Mirelo/ {print $1; exit}')
    if [ -n "$wid" ]; then
      [ -n "$shown" ] || shown=$(( $(now_ms) - start ))
      colors=$(xwd -id "$wid" -silent 2>/dev/null | count_colors || echo 0)
      # An empty window is one flat colour; the page's first frame has many.
      if [ "${colors:-0}" -gt 8 ]; then echo "$shown $(( $(now_ms) - start ))"; break; fi
    fi
    sleep 0.05
  done
  kill -TERM "$APP_PID" && wait "$APP_PID" || true
  APP_PID=
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }

cold_shown=() cold_paint=() warm_shown=() warm_paint=()
for i in $(seq "$RUNS"); do
  dir="$TMP/run$i"
  read -r a b < <(measure "$dir"); cold_shown+=("$a"); cold_paint+=("$b")
  read -r a b < <(measure "$dir"); warm_shown+=("$a"); warm_paint+=("$b")
done
med() { printf '%s\n' "$@" | median; }
echo "program: $PROGRAM ($RUNS runs each; load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "cold: window shown ${cold_shown[*]} (median $(med "${cold_shown[@]}")), first paint ${cold_paint[*]} (median $(med "${cold_paint[@]}")) ms"
echo "warm: window shown ${warm_shown[*]} (median $(med "${warm_shown[@]}")), first paint ${warm_paint[*]} (median $(med "${warm_paint[@]}")) ms"
