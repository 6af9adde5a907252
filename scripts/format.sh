#!/usr/bin/env bash
# Formats the tracked C++ with the checked-in .clang-format.
#   bash scripts/format.sh           formats in place
#   bash scripts/format.sh --check   fails, naming the files, when any file is not formatted
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
  if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/cv-format.$$; then
    grep -oE '^[^:]+\.(cpp|h|cc|hpp)' /tmp/cv-format.$$ | sort -u | sed 's/^/format: not formatted: /' >&2
    rm -f /tmp/cv-format.$$
    echo "format: run bash scripts/format.sh" >&2
    exit 1
  fi
  rm -f /tmp/cv-format.$$
  echo "format: ok (${#files[@]} files)"
else
  clang-format -i "${files[@]}"
fi
