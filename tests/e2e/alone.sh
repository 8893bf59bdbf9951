#!/bin/sh
# Runs dorv in a PID namespace of its own with its own /proc, so that a test which switches
# steering on can only ever see, and so change, the processes it started itself. dorv is not
# the namespace's init: the shell is, and waits for it.
exec unshare --pid --fork --mount-proc -- sh -c '"$@" & wait $!' sh "$DORV_REAL_BIN" "$@"
