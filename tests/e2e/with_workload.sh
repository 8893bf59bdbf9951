#!/bin/sh
# Like alone.sh, with busy workloads of an ordinary user started in the same PID namespace: dorv
# sees, and so can change, only its test's own processes. DORV_WORKLOADS names a file with one
# workload a line: the program, then its arguments, separated by blanks. Each workload carries an
# agent's marker in its environment. dorv starts only once every workload runs as its program, so
# that dorv never sees one half-started (still root, or before the marker is in its environment).
# When dorv ends, the namespace ends and the kernel ends the workloads with it.
exec unshare --pid --fork --mount-proc -- sh -c '
  # dorv never touches pids below 5 (they are the system on other platforms): use them up first.
  /bin/true; /bin/true; /bin/true
  set -f
  started=""
  while read -r exe args; do
    [ -n "$exe" ] || continue
    setpriv --reuid="$DORV_WORKLOAD_UID" --regid="$DORV_WORKLOAD_UID" --clear-groups \
      env -i PATH=/usr/bin:/bin AI_AGENT=claude CLAUDE_CODE_CHILD_SESSION=1 "$exe" $args &
    started="$started $!:$(readlink -f "$exe")"
  done < "$DORV_WORKLOADS"
  for one in $started; do
    until [ "$(readlink "/proc/${one%%:*}/exe")" = "${one#*:}" ]; do sleep 0.05; done
  done
  "$@" & wait $!' sh "$DORV_REAL_BIN" "$@"
