#!/bin/bash
# The three-sessions proof for the background band: a person's 4-thread job in a session of its
# own, beside three agents' sessions of 16 busy threads each (uid 4242, with an agent's marker),
# measured in turns so that other load on the machine falls on every phase alike:
#   no load     the agents stopped (SIGSTOP), steering off
#   unsteered   the agents running, steering off
#   steered     the agents running, steering on (after Dorv has moved them)
# then, once, "thread lever alone": Dorv in a mount namespace where the cgroup v1 cpu hierarchy
# is unmounted, so it finds no CPU group to write (as an ordinary user on this machine would). Prints the CPUs the job obtained, its 10 ms bursts'
# p50/p90, the load average, and the mean ratios against no load. Run as root after a build:
#   CYCLES=3 SECS=8 BUILD=build scripts/band_sessions.sh
set -euo pipefail
BUILD=${BUILD:-build}
SECS=${SECS:-8}
CYCLES=${CYCLES:-3}
DORV=$(readlink -f "$BUILD/dorv")
DORVCTL=$(readlink -f "$BUILD/dorvctl")
[ -x "$DORV" ] || { echo "no dorv under $BUILD" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root: the agents' work runs as uid 4242" >&2; exit 1; }

TMP=$(mktemp -d /tmp/dorv-sessions-XXXXXX)
chmod 755 "$TMP"
AGENTS=()
DORV_PID=
HOME_NOW=
stop_dorv() {
  [ -n "$DORV_PID" ] || return 0
  HOME="$HOME_NOW" "$DORV" --quit >/dev/null 2>&1 || kill -TERM -- "-$DORV_PID" 2>/dev/null || true
  wait "$DORV_PID" 2>/dev/null || true
  DORV_PID=
}
cleanup() {
  stop_dorv
  for p in "${AGENTS[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT
gcc -O2 -pthread -o "$TMP/load" "$(dirname "$0")/band/load.c"

job() { setsid -w "$TMP/load" job 4 "$SECS"; }
load1() { cut -d' ' -f1 /proc/loadavg; }
signal_agents() { for p in "${AGENTS[@]}"; do kill "-$1" -- "-$p"; done; }
idle_threads() { ps -L -u 4242 -o cls=,comm= | awk '$2=="load" && $1=="IDL"' | wc -l; }
grouped() {
  local n=0
  for p in $(pgrep -u 4242 -x load); do grep -q dorv-idle "/proc/$p/cgroup" 2>/dev/null && n=$((n + 1)); done
  echo $n
}
wait_for() {  # wait_for SECONDS TEST...
  local limit=$1; shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 1; done
  return 1
}
# In the band: every agent in Dorv's idle group, or (thread lever alone) their threads in SCHED_IDLE.
steered() { [ "$(grouped)" -ge 3 ] || [ "$(idle_threads)" -ge 40 ]; }
clean() { [ "$(idle_threads)" -eq 0 ] && [ "$(grouped)" -eq 0 ]; }
steer() { HOME="$HOME_NOW" "$DORVCTL" steer "$1" >/dev/null; }
start_dorv() {  # start_dorv HOME OWNER [setpriv args...]
  HOME_NOW=$1; local owner=$2; shift 2
  mkdir -p "$HOME_NOW"; chown "$owner" "$HOME_NOW"
  setsid env HOME="$HOME_NOW" "$@" xvfb-run -a dbus-run-session -- "$DORV" --tray \
    >"$TMP/dorv.out" 2>&1 &
  DORV_PID=$!
  wait_for 30 test -e "$HOME_NOW/.local/share/com.ombrixworks.dorv/api.json" ||
    { cat "$TMP/dorv.out" >&2; return 1; }
}

for i in 1 2 3; do
  setsid env AI_AGENT=claude setpriv --reuid=4242 --regid=4242 --clear-groups \
    "$TMP/load" burn 16 100000 &
  AGENTS+=($!)
done
sleep 1
start_dorv "$TMP/home-root" 0
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a NONE UNSTEERED STEERED
for c in $(seq "$CYCLES"); do
  steer off; wait_for 10 clean; signal_agents STOP; sleep 1
  NONE+=("$(job)"); echo "cycle $c  no load:    ${NONE[-1]}  (load $(load1))"
  signal_agents CONT; sleep 2
  UNSTEERED+=("$(job)"); echo "cycle $c  unsteered:  ${UNSTEERED[-1]}  (load $(load1))"
  steer on
  wait_for 30 steered || echo "cycle $c  Dorv did not steer the agents within 30 s"
  echo "cycle $c  steered: $(grouped) agents' processes in Dorv's idle group, $(idle_threads) threads in SCHED_IDLE"
  STEERED+=("$(job)"); echo "cycle $c  steered:    ${STEERED[-1]}  (load $(load1))"
  awk -v n="${NONE[-1]}" -v u="${UNSTEERED[-1]}" -v s="${STEERED[-1]}" -v c="$c" 'BEGIN {
    split(n, a, " "); split(u, b, " "); split(s, d, " ")
    printf "cycle %s  against no load: unsteered %.0f%%, steered %.0f%%\n", c, 100*b[2]/a[2], 100*d[2]/a[2] }'
done
stop_dorv
wait_for 15 clean || echo "not everything was put back: $(idle_threads) threads, $(grouped) processes in a group"

THREADS=
if start_dorv "$TMP/home-threads" 0 unshare -m --propagation private sh -c \
     'umount -l /sys/fs/cgroup/cpu && exec "$@"' sh && wait_for 30 steered; then
  echo "once     thread lever alone: $(grouped) agents' processes in a CPU group, $(idle_threads) threads in SCHED_IDLE"
  THREADS=$(job); echo "once     thread lever alone: $THREADS  (load $(load1))"
fi
stop_dorv
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

mean() { printf '%s\n' "$@" | awk '{ s += $2 } END { printf "%.2f", s / NR }'; }
N=$(mean "${NONE[@]}"); U=$(mean "${UNSTEERED[@]}"); S=$(mean "${STEERED[@]}")
awk -v n="$N" -v u="$U" -v s="$S" -v t="${THREADS:-}" 'BEGIN {
  printf "mean cores: no load %.2f, unsteered %.2f (%.0f%%), steered %.2f (%.0f%%)", n, u, 100*u/n, s, 100*s/n
  if (t != "") { split(t, x, " "); printf ", thread lever alone %.2f (%.0f%%)", x[2], 100*x[2]/n }
  printf "\n" }'
