#!/usr/bin/env bash
# Checks that every C++ source follows the project's .clang-format; lists the files that do not.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed: run scripts/setup.sh" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^web/' | grep -v '/node_modules/')
# One clang-format per file, as many at once as there are CPUs: a loaded machine still checks
# the whole tree in seconds. Each prints its file's name when the file does not follow the style.
mapfile -t failed < <(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} \
  sh -c 'clang-format --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' _ {} | sort)
if [ "${#failed[@]}" -gt 0 ]; then
  echo "These files do not follow .clang-format (run clang-format -i on them):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "All ${#files[@]} C++ files follow .clang-format."
