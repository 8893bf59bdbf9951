#!/bin/bash
# The open window's own CPU cost per view (see window_cpu.mjs). Run as root from the repository:
#   bash bench/window_cpu.sh [--host] [build-folder]
# dorv runs in a PID namespace of its own, so that its tick and its lists hold only what it
# started itself and the figures are the window's; with --host it sees the machine's processes
# (its tick's cost, and the work of whatever runs on the machine, come into the figures).
# With GDK_GL set in the environment (empty to let GTK use OpenGL) the program keeps that value.
set -eu
here=$(dirname "$(realpath "$0")")
ns=(unshare --pid --fork --mount-proc)
if [ "${1:-}" = --host ]; then
  ns=()
  shift
fi
build=$(realpath "${1:-build}")
exec "${ns[@]}" env DORV_BIN="$build/dorv" DORVCTL_BIN="$build/dorvctl" node "$here/window_cpu.mjs"
