#!/bin/sh
# Like alone.sh, with a busy workload of an ordinary user started in the same PID namespace: dorv
# sees, and so can change, only its test's own processes. The workload carries an agent's marker
# in its environment. dorv starts only once the workload runs as its program, so that dorv never
# sees it half-started (still root, or before the marker is in its environment). When dorv ends,
# the namespace ends and the kernel ends the workload with it.
exec unshare --pid --fork --mount-proc -- sh -c '
  # dorv never touches pids below 5 (they are the system on other platforms): use them up first.
  /bin/true; /bin/true; /bin/true
  setpriv --reuid="$DORV_WORKLOAD_UID" --regid="$DORV_WORKLOAD_UID" --clear-groups \
    env -i PATH=/usr/bin:/bin AI_AGENT=claude CLAUDE_CODE_CHILD_SESSION=1 \
    "$DORV_WORKLOAD_EXE" "$DORV_WORKLOAD" &
  work=$!
  python=$(readlink -f "$DORV_WORKLOAD_EXE")
  until [ "$(readlink "/proc/$work/exe")" = "$python" ]; do sleep 0.05; done
  "$@" & wait $!' sh "$DORV_REAL_BIN" "$@"
