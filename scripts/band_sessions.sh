#!/bin/bash
# The three-sessions proof for the background band: a person's 4-thread job in a session of its
# own, measured alone, beside three agents' sessions of 16 busy threads each without Dorv, and
# with Dorv steering them (and, for comparison, with Dorv steering by the thread lever alone,
# as an ordinary user without a CPU group it may write). Run as root from the repository root
# after a build; prints the CPUs the job obtained, its 10 ms bursts' p50/p90 and the load
# average. Other work on the machine counts too: run it on a quiet machine, or repeat.
#   SECS=20 BUILD=build scripts/band_sessions.sh
set -euo pipefail
BUILD=${BUILD:-build}
SECS=${SECS:-20}
DORV=$(readlink -f "$BUILD/dorv")
[ -x "$DORV" ] || { echo "no dorv under $BUILD" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root: the agents' work runs as uid 4242" >&2; exit 1; }

TMP=$(mktemp -d /tmp/dorv-sessions-XXXXXX)
chmod 755 "$TMP"
AGENTS=()
DORV_PID=
cleanup() {
  for p in "${AGENTS[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
  [ -n "$DORV_PID" ] && kill -TERM -- "-$DORV_PID" 2>/dev/null || true
  sleep 1
  rm -rf "$TMP"
}
trap cleanup EXIT
gcc -O2 -pthread -o "$TMP/load" "$(dirname "$0")/band/load.c"

job() { setsid -w "$TMP/load" job 4 "$SECS"; }
agents() {
  for i in 1 2 3; do
    setsid env AI_AGENT=claude setpriv --reuid=4242 --regid=4242 --clear-groups \
      "$TMP/load" burn 16 100000 &
    AGENTS+=($!)
  done
  sleep 2
}
stop_agents() {
  for p in "${AGENTS[@]}"; do kill -KILL -- "-$p" 2>/dev/null || kill -KILL "$p" 2>/dev/null || true; done
  AGENTS=()
  sleep 1
}
# The agents' processes in one of Dorv's idle groups.
held() {
  local n=0
  for p in $(pgrep -u 4242 -x load); do grep -q dorv-idle "/proc/$p/cgroup" 2>/dev/null && n=$((n + 1)); done
  echo $n
}
idle_threads() { ps -L -u 4242 -o cls=,comm= | awk '$2=="load" && $1=="IDL"' | wc -l; }
start_dorv() {  # start_dorv HOME [setpriv args...]
  local home=$1; shift
  mkdir -p "$home"; chown "${OWNER:-0}" "$home"
  setsid env HOME="$home" "$@" xvfb-run -a dbus-run-session -- "$DORV" --tray >"$home/out" 2>&1 &
  DORV_PID=$!
  for _ in $(seq 60); do
    [ "$(idle_threads)" -ge 40 ] && return 0
    sleep 1
  done
  echo "dorv never steered the agents' work" >&2
  cat "$home/out" >&2
  return 1
}
stop_dorv() {
  kill -TERM -- "-$DORV_PID" 2>/dev/null || true
  wait "$DORV_PID" 2>/dev/null || true
  DORV_PID=
  sleep 1
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
NONE=$(job); echo "no load:             $NONE"
agents
UNSTEERED=$(job); echo "unsteered:           $UNSTEERED  (load $(cut -d' ' -f1 /proc/loadavg))"
start_dorv "$TMP/home-root"
echo "                     held in Dorv's idle group: $(held) processes, $(idle_threads) threads in SCHED_IDLE"
STEERED=$(job); echo "steered:             $STEERED  (load $(cut -d' ' -f1 /proc/loadavg))"
stop_dorv
THREADS=
if OWNER=4242 start_dorv "$TMP/home-user" setpriv --reuid=4242 --regid=4242 --clear-groups \
     --inh-caps=+sys_nice --ambient-caps=+sys_nice; then
  echo "                     held in Dorv's idle group: $(held) processes, $(idle_threads) threads in SCHED_IDLE"
  THREADS=$(job); echo "thread lever alone:  $THREADS  (load $(cut -d' ' -f1 /proc/loadavg))"
  stop_dorv
fi
stop_agents
AFTER=$(job); echo "no load again:       $AFTER"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.0f%%", 100 * x[2] / y[2] }'; }
echo "cores against no load: unsteered $(ratio "$UNSTEERED" "$NONE"), steered $(ratio "$STEERED" "$NONE")${THREADS:+, thread lever alone $(ratio "$THREADS" "$NONE")}"
