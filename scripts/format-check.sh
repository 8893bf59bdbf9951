#!/usr/bin/env bash
# Checks that every C++ source follows the project's .clang-format; lists the files that do not.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed: run scripts/setup.sh" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^web/' | grep -v '/node_modules/')
failed=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || failed+=("$f")
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "These files do not follow .clang-format (run clang-format -i on them):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "All ${#files[@]} C++ files follow .clang-format."
