#!/bin/bash
# The crash soak at length: a steering Dorv holding forking work of an ordinary user under Focus
# (in a session of its own: workers waited for, workers whose parent exits at once, workers that
# exec and daemons, beside children and held work that chose their own SCHED_IDLE or CPU mask;
# root's busy loops on the fence's CPUs starve it, so it is relieved again and again) is killed
# with SIGKILL at random instants, each kill followed by a start with steering off; after each it
# counts threads left in the band, Dorv's groups left holding the work, CPU masks left changed,
# and own choices no longer as chosen (the target is 0 of each). It runs twice: Dorv as root with its CPU
# group, and Dorv as the work's user with CAP_SYS_NICE and no group it may write (the thread
# lever alone). CI runs the same tests with 5 kills each. Run as root after a build:
#   KILLS=50 BUILD=build scripts/band_soak.sh
set -euo pipefail
BUILD=${BUILD:-build}
DORV_SOAK_KILLS=${KILLS:-50} exec "$BUILD/tests/dorv_app_tests" \
  --gtest_filter='BandApp.CrashSoak*'
