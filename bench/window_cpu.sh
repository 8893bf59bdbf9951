#!/bin/bash
# The open window's own CPU cost per view (see window_cpu.mjs). Run from the repository:
#   bash bench/window_cpu.sh [build-folder]
# With GDK_GL set in the environment (empty to let GTK use OpenGL) the program keeps that value.
set -eu
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
exec env DORV_BIN="$build/dorv" DORVCTL_BIN="$build/dorvctl" node "$here/window_cpu.mjs"
