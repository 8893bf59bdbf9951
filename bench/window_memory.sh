#!/bin/bash
# Dorv's memory over the window's life, in one run of the real program under Xvfb (temporary
# HOME, steering off, every built-in rule off): the RSS of dorv plus every process under it
# (WebKit's web and network processes) in the tray only, with the window open, and 3 minutes
# after the window was closed. Also dorv's own CPU in the tray over 30 s. A measurement to run by
# hand, not a test, from the repository: bash bench/window_memory.sh [build-folder]
# With GDK_GL set in the environment (empty to let GTK use OpenGL) the program keeps that value.
set -u
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
dorv=$build/dorv
work=$(mktemp -d /tmp/dorv-memory-XXXXXX)
home=$work/home
data=$home/.local/share/com.ombrixworks.dorv
mkdir -p "$data"
off=$(HOME=/nonexistent "$build/dorvctl" rules --json | sed -n 's/^ *"id": \("[^"]*"\),*$/\1/p' | paste -sd,)
printf '{"steering": false, "tray": true, "off": [%s]}\n' "$off" >"$data/settings.json"

finish() {
  HOME=$home "$build/dorvctl" quit >/dev/null 2>&1
  [ -n "${runPid:-}" ] && kill -- -"$runPid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# dorv and everything under it, one "pid ppid comm rss-kB cpu-ticks" line each.
tree() {
  ps -e -o pid=,ppid=,comm=,rss=,times= | awk -v root="$1" '
    { pid[NR]=$1; ppid[NR]=$2; line[NR]=$0 }
    END { keep[root]=1
          for (grew=1; grew; ) { grew=0; for (i=1; i<=NR; i++)
            if (!(pid[i] in keep) && (ppid[i] in keep)) { keep[pid[i]]=1; grew=1 } }
          for (i=1; i<=NR; i++) if (pid[i] in keep) print line[i] }'
}
rss() {
  tree "$1" | awk '{ total+=$4; parts=parts sprintf(" %s %.0f", $3, $4/1024) }
    END { printf "%.0f MB:%s\n", total/1024, parts }'
}

HOME=$home setsid xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$dorv" --tray \
  >"$work/dorv.out" 2>&1 &
runPid=$!
for _ in $(seq 150); do [ -f "$data/api.json" ] && break; sleep 0.2; done
pid=$(pgrep -f -n -x "$dorv --tray")
[ -n "$pid" ] || { echo "dorv did not start"; cat "$work/dorv.out"; exit 1; }
echo "load $(cut -d' ' -f1-3 /proc/loadavg), GDK_GL=${GDK_GL-unset, the program sets disable}"
sleep 10
before=$(awk '{print $14+$15}' "/proc/$pid/stat")
sleep 30
after=$(awk '{print $14+$15}' "/proc/$pid/stat")
echo "tray CPU: $(awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN{printf "%.1f", 100*d/hz/30}') % of one core"
echo "tray only:            $(rss "$pid")"

# A second start only brings the running dorv's window forward.
HOME=$home "$dorv"
for _ in $(seq 300); do tree "$pid" | grep -q WebKitWebProces && break; sleep 0.1; done
sleep 15
echo "window open:          $(rss "$pid")"

DISPLAY=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^DISPLAY=//p') \
  XAUTHORITY=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^XAUTHORITY=//p') \
  python3 "$here/x_close.py" "$pid" || exit 1
sleep 180
echo "3 min after closing:  $(rss "$pid")"
