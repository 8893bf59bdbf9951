#!/bin/bash
# The running dorv's tick, measured side by side with the bare listing in one run:
#  1. with 500 extra sleeping processes: the tick time dorv reports (tickMsec) against the bare
#     cost of listing /proc and reading every stat file through kept descriptors;
#  2. under 5,000 short-lived processes a minute, agents' work that dorv steers: every tick's time;
#  3. at rest: the CPU time of each of dorv's threads over 30 s.
# Run as root from the build folder's parent: bench/tick_figures.sh [build-folder]. Everything
# runs in a PID namespace of its own, so dorv sees (and steers) only what this script starts and
# the listings count the same processes; workloads run as uid 4242, each in a session of its own;
# everything started here is ended at exit.
set -u
if [ -z "${DORV_FIGURES_NS:-}" ]; then
  exec env DORV_FIGURES_NS=1 unshare --pid --fork --mount-proc "$0" "$@"
fi
build=$(realpath "${1:-build}")
dorv=$build/dorv
ctl=$build/dorvctl
bare=$build/bench/dorv_bare_listing
work=$(mktemp -d /tmp/dorv-figures-XXXXXX)
chmod 755 "$work"
home=$work/home
mkdir -p "$home"
pids=()

finish() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  HOME=$home "$ctl" quit >/dev/null 2>&1
  [ -n "${dorvPid:-}" ] && kill -- -"$dorvPid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

median() { sort -g | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "nan"}'; }
maximum() { sort -g | tail -1; }
tickMsec() { HOME=$home "$ctl" status --json 2>/dev/null | sed -n 's/^  "\(seq\|tickMsec\)": \([0-9.]*\),*$/\2/p' | paste -sd' '; }

echo "machine: $(nproc) cpus, $(uname -r)"
HOME=$home setsid xvfb-run -a dbus-run-session -- "$dorv" --tray >"$work/dorv.out" 2>&1 &
dorvPid=$!
for _ in $(seq 100); do [ -n "$(tickMsec)" ] && break; sleep 0.2; done

# 1. 500 sleepers, then 30 s of ticks beside 30 bare passes.
for _ in $(seq 500); do
  setpriv --reuid=4242 --regid=4242 --clear-groups setsid sleep 3600 &
  pids+=($!)
done
sleep 5
"$bare" 30 1000 >"$work/bare.txt" &
for _ in $(seq 30); do tickMsec; sleep 1; done | awk '{print $2}' >"$work/ticks.txt"
wait $!
load=$(cut -d' ' -f1-3 /proc/loadavg)
procs=$(ls -d /proc/[0-9]* | wc -l)
bareMs=$(median <"$work/bare.txt")
tickMs=$(median <"$work/ticks.txt")
echo "1. $procs processes: tick (tickMsec) median $tickMs ms, max $(maximum <"$work/ticks.txt") ms;" \
  "bare listing median $bareMs ms; ratio $(awk -v a="$tickMs" -v b="$bareMs" 'BEGIN {printf "%.2f", a / b}'); load $load"
kill "${pids[@]}" 2>/dev/null
wait "${pids[@]}" 2>/dev/null
pids=()

# 2. 5,000 short-lived processes a minute for 60 s: agents' work (a Go test binary by its name,
# an agent's by its environment), which dorv steers as the pressure asks. Every tick's time.
cp /bin/sleep "$work/churn.test"
chmod 755 "$work/churn.test"
(
  end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    for _ in $(seq 25); do
      CODEX_THREAD_ID=figures setpriv --reuid=4242 --regid=4242 --clear-groups setsid \
        "$work/churn.test" 0.5 &
      sleep 0.012
    done
    wait
  done
) &
churn=$!
: >"$work/churn.txt"
while kill -0 $churn 2>/dev/null; do tickMsec >>"$work/churn.txt"; sleep 0.25; done
load=$(cut -d' ' -f1-3 /proc/loadavg)
sort -u "$work/churn.txt" | awk 'NF == 2 {print $2}' >"$work/churn.ticks"
echo "2. churn: $(wc -l <"$work/churn.ticks") ticks, median $(median <"$work/churn.ticks") ms," \
  "max $(maximum <"$work/churn.ticks") ms; load $load"

# 3. At rest: CPU of each thread over 30 s (nothing polls the API meanwhile).
pid=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$home/.local/share/com.ombrixworks.dorv/api.json")
# tid, name ("main" for the main thread), clock ticks used
threads() {
  for t in /proc/"$pid"/task/*; do
    name=$(tr ' ' _ <"$t/comm")
    [ "${t##*/}" = "$pid" ] && name=main
    echo "${t##*/} $name $(awk '{print $14 + $15}' "$t/stat")"
  done | sort
}
sleep 10
threads >"$work/before.txt"
sleep 30
threads >"$work/after.txt"
hz=$(getconf CLK_TCK)
echo "3. at rest, CPU over 30 s by thread (ms a second):"
join "$work/before.txt" "$work/after.txt" | awk -v hz="$hz" '
  {ms = ($5 - $3) * 1000 / hz / 30; by[$2] += ms; if ($2 != "dorv-probe") rest += ms}
  END {for (t in by) if (by[t] > 0) printf "   %-16s %.2f\n", t, by[t]; printf "   all but the probe: %.2f ms a second\n", rest}'
