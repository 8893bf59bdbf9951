#!/bin/bash
# The open window's own CPU cost per view (see window_cpu.mjs). Run as root from the repository:
#   bash bench/window_cpu.sh [--host] [build-folder ...]
# dorv runs in a PID namespace of its own with eight agents' workloads whose load changes every
# moment, so that every list holds real, changing work and nothing else; with several build
# folders each dorv is measured in turn in the same run, so their figures meet the same machine
# load. With --host dorv sees the machine's processes and no workload is started (its tick's
# cost, and the work of whatever runs on the machine, come into the figures).
# With GDK_GL set in the environment (empty to let GTK use OpenGL) the program keeps that value.
set -eu
here=$(dirname "$(realpath "$0")")
host=0
if [ "${1:-}" = --host ]; then
  host=1
  shift
fi
[ $# -gt 0 ] || set -- build
builds=()
for b in "$@"; do builds+=("$(realpath "$b")"); done
exec env DORV_BENCH_HOST="$host" DORV_BUILDS="${builds[*]}" node "$here/window_cpu.mjs"
