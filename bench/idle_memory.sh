#!/usr/bin/env bash
# Memory and CPU of the desktop program at rest: starts it under a private Xvfb
# with a fresh data folder, waits until its main window has been up for 10 s (the
# login gate shows), then prints for the program and each of its page and
# network processes the RSS and PSS (/proc/<pid>/smaps_rollup) and the CPU they
# use over 30 s of idling; the same for the floor of startup_first_paint.sh (a
# bare web-view window with a one-line page), started alternately in the same X
# server.  Several runs print their medians at the end.
#
# PSS shares each file page among all processes that map it, those of other
# programs on the machine included (another WebKit program running lowers
# ours); the anonymous part is the process's own.
#
#   bench/idle_memory.sh [program] [runs]     (defaults: build-bench/mirelo, 3)
#
# The floor is found beside the program as for startup_first_paint.sh
# (MIRELO_BENCH_BIN names its folder otherwise).  SETTLE and IDLE change the
# 10 s and 30 s.  WATCHER=1 puts a window in front whose title changes every
# 10 s (bench/retitle_window, found beside the floor), so the window watcher
# has work on every tick, and idles 60 s unless IDLE says otherwise.
#
# Goals: the program's own PSS <= 45 MB, all processes together <= 180 MB, and
# <= 0.5 % of one core for all of them together.  Needs Xvfb and xwininfo.
set -euo pipefail

PROGRAM=$(realpath "${1:-build-bench/mirelo}")
RUNS=${2:-3}
SETTLE=${SETTLE:-10}
WATCHER=${WATCHER:-0}
if [ "$WATCHER" = 1 ]; then IDLE=${IDLE:-60}; else IDLE=${IDLE:-30}; fi
for tool in Xvfb xwininfo; do
  command -v "$tool" >/dev/null || { echo "idle_memory: $tool is missing" >&2; exit 2; }
done
FLOOR=${MIRELO_BENCH_BIN:-$(dirname "$PROGRAM")/bench}/webview_floor
for p in "$PROGRAM" "$FLOOR"; do
  [ -x "$p" ] || { echo "idle_memory: no program at $p" >&2; exit 2; }
done

RETITLE=$(dirname "$FLOOR")/retitle_window
if [ "$WATCHER" = 1 ] && [ ! -x "$RETITLE" ]; then echo "idle_memory: no program at $RETITLE" >&2; exit 2; fi

TMP=$(mktemp -d)
XVFB_PID=
APP_PID=
RETITLE_PID=
cleanup() {
  [ -n "$APP_PID" ] && kill -9 "$APP_PID" 2>/dev/null || true
  [ -n "$RETITLE_PID" ] && kill "$RETITLE_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# -noreset: root window properties stay between programs, as in a desktop session.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$TMP/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$TMP/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$TMP/display")"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
TICKS=$(getconf CLK_TCK)
if [ "$WATCHER" = 1 ]; then
  "$RETITLE" 10 &
  RETITLE_PID=$!
fi

# The program and every process below it.
tree() {
  local pid
  echo "$1"
  for pid in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$pid"; done
}

# "RSS PSS anonymous-PSS" in kB.
memory() { awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} /^Pss_Anon:/ {a=$2} END {print r+0, p+0, a+0}' "/proc/$1/smaps_rollup"; }
cpu_ticks() { awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$1/stat"; }
name() {
  local exe
  exe=$(basename "$(readlink "/proc/$1/exe" 2>/dev/null || echo "?")")
  case "$exe" in
    WebKitWebProcess) echo "page process" ;;
    WebKitNetworkProcess) echo "network process" ;;
    WebKitGPUProcess) echo "GPU process" ;;
    *) [ "$1" = "$APP_PID" ] && echo "own process" || echo "$exe" ;;
  esac
}
mb() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

# idle_run NAME PROGRAM DATA: one start, the table, and the figures appended to
# the arrays NAME_main, NAME_sum and NAME_cpu.
idle_run() {
  local name=$1 program=$2 data=$3 p rss pss anon ticks total_pss=0 total_ticks=0 cpu pids
  declare -n main_a="${name}_main" sum_a="${name}_sum" cpu_a="${name}_cpu"
  mkdir -p "$data/runtime" && chmod 700 "$data/runtime"
  HOME="$data/home" XDG_DATA_HOME="$data/share" XDG_RUNTIME_DIR="$data/runtime" XDG_CACHE_HOME="$data/cache" \
    XDG_CONFIG_HOME="$data/config" "$program" >"$data/log" 2>&1 &
  APP_PID=$!
  for _ in $(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q ' 480x800+' && break
    kill -0 "$APP_PID" 2>/dev/null || { echo "idle_memory: $name ended" >&2; cat "$data/log" >&2; exit 1; }
    sleep 0.1
  done
  sleep "$SETTLE"

  pids=$(tree "$APP_PID")
  declare -A before=()
  for p in $pids; do before[$p]=$(cpu_ticks "$p"); done
  sleep "$IDLE"

  echo "$name, run $run (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  %-16s %7s %9s %9s %9s %8s\n' process pid "RSS MB" "PSS MB" "anon MB" "CPU %"
  for p in $pids; do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    read -r rss pss anon < <(memory "$p")
    ticks=$(( $(cpu_ticks "$p") - ${before[$p]:-0} ))
    total_pss=$((total_pss + pss)) total_ticks=$((total_ticks + ticks))
    [ "$p" = "$APP_PID" ] && main_a+=("$pss")
    printf '  %-16s %7s %9s %9s %9s %8s\n' "$(name "$p")" "$p" "$(mb "$rss")" "$(mb "$pss")" "$(mb "$anon")" \
      "$(awk -v t="$ticks" -v hz="$TICKS" -v s="$IDLE" 'BEGIN {printf "%.2f", 100 * t / hz / s}')"
  done
  cpu=$(awk -v t="$total_ticks" -v hz="$TICKS" -v s="$IDLE" 'BEGIN {printf "%.2f", 100 * t / hz / s}')
  sum_a+=("$total_pss") cpu_a+=("$cpu")
  printf '  %-16s %7s %9s %9s %9s %8s\n' all "" "" "$(mb "$total_pss")" "" "$cpu"

  kill -TERM "$APP_PID" && wait "$APP_PID" || true
  APP_PID=
}

# The floor goes first, not counted: the first GTK program on a display
# probes its GL visuals, as the first one in a desktop session does.
run=0
idle_run warmup "$FLOOR" "$TMP/warmup" >/dev/null

floor_main=() floor_sum=() floor_cpu=() program_main=() program_sum=() program_cpu=()
for run in $(seq "$RUNS"); do
  idle_run floor "$FLOOR" "$TMP/floor$run"
  idle_run program "$PROGRAM" "$TMP/run$run"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo "median of $RUNS runs:"
echo "  floor:   own PSS $(mb "$(median "${floor_main[@]}")") MB, all PSS $(mb "$(median "${floor_sum[@]}")") MB," \
  "CPU $(median "${floor_cpu[@]}") % of a core"
echo "  program: own PSS $(mb "$(median "${program_main[@]}")") MB (goal <= 45)," \
  "all PSS $(mb "$(median "${program_sum[@]}")") MB (goal <= 180)," \
  "CPU $(median "${program_cpu[@]}") % of a core (goal <= 0.5)"
