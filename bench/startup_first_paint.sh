#!/usr/bin/env bash
# Start-up time of the desktop program: from launching it to the first frame in
# which the main window shows something the page drew, under a private Xvfb,
# beside the floor: a bare WebKitGTK window loading a one-line page
# (webview_floor), timed the same way in the same run.  A "cold" start finds an
# empty data folder (schema and migrations run); a "warm" start finds the
# database of the cold one.  Runs alternate between the floor and the program,
# so a busy machine slows both alike; the ratios are to the floor's median.
#
#   bench/startup_first_paint.sh [program] [runs]     (defaults: build-bench/mirelo, 7)
#
# The watcher and the floor are built with the benchmarks (./dev bench, or the
# targets first_paint and webview_floor of a Release build) beside the program
# unless MIRELO_BENCH_BIN names their folder.  Needs Xvfb.  The window is
# sampled every 10 ms.  SHOTS=folder keeps a picture of each window 3 s after its
# first paint (floor.png, cold.png, warm.png from the last run).
set -euo pipefail

PROGRAM=$(realpath "${1:-build-bench/mirelo}")
RUNS=${2:-7}
BIN=${MIRELO_BENCH_BIN:-$(dirname "$PROGRAM")/bench}
WATCH=$BIN/first_paint
FLOOR=$BIN/webview_floor
command -v Xvfb >/dev/null || { echo "startup_first_paint: Xvfb is missing (package xvfb)" >&2; exit 2; }
for p in "$PROGRAM" "$WATCH" "$FLOOR"; do
  [ -x "$p" ] || { echo "startup_first_paint: no program at $p" >&2; exit 2; }
done

TMP=$(mktemp -d)
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# -noreset keeps the root window's properties between programs, as a desktop
# session does (GTK keeps what it learnt of the display's GL visuals there; an
# X server that resets makes every start probe GL again).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$TMP/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$TMP/display")"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY

# measure DATA_DIR NAME PROGRAM: prints "shown painted" in ms from the launch.
measure() {
  local data=$1 name=$2 program=$3 shot=()
  mkdir -p "$data/runtime" && chmod 700 "$data/runtime"
  [ -n "${SHOTS:-}" ] && mkdir -p "$SHOTS" && shot=(--png "$SHOTS/$name.png" --settle 3000)
  HOME="$data/home" XDG_DATA_HOME="$data/share" XDG_RUNTIME_DIR="$data/runtime" XDG_CACHE_HOME="$data/cache" \
    XDG_CONFIG_HOME="$data/config" "$WATCH" "${shot[@]}" -- "$program" 2>"$data/$name.log" \
    || { echo "startup_first_paint: $name failed" >&2; cat "$data/$name.log" >&2; exit 1; }
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
med() { printf '%s\n' "$@" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

# One start of the floor first, not counted: the first GTK program on a display
# pays for that GL probe, as the first one in a desktop session does.
measure "$TMP/warmup" floor "$FLOOR" >/dev/null

floor_shown=() floor_paint=() cold_shown=() cold_paint=() warm_shown=() warm_paint=()
for i in $(seq "$RUNS"); do
  dir="$TMP/run$i"
  read -r a b < <(measure "$dir/floor" floor "$FLOOR"); floor_shown+=("$a"); floor_paint+=("$b")
  read -r a b < <(measure "$dir/app" cold "$PROGRAM"); cold_shown+=("$a"); cold_paint+=("$b")
  read -r a b < <(measure "$dir/app" warm "$PROGRAM"); warm_shown+=("$a"); warm_paint+=("$b")
done
fs=$(med "${floor_shown[@]}") fp=$(med "${floor_paint[@]}")
echo "program: $PROGRAM ($RUNS runs each; load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "floor: window shown ${floor_shown[*]} (median $fs), first paint ${floor_paint[*]} (median $fp) ms"
for kind in cold warm; do
  declare -n shown="${kind}_shown" paint="${kind}_paint"
  s=$(med "${shown[@]}") p=$(med "${paint[@]}")
  echo "$kind: window shown ${shown[*]} (median $s, $(ratio "$s" "$fs")x floor)," \
    "first paint ${paint[*]} (median $p, $(ratio "$p" "$fp")x floor) ms"
done
