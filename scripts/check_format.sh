#!/usr/bin/env bash
# Fails, naming the files, when a C++ source of the project is not formatted by the
# repository's .clang-format (Debian's clang-format, installed by scripts/setup.sh).
# Fix with: clang-format -i FILE...
#
#   bash scripts/check_format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# The tracked sources when this is a git checkout, else every source under the tree's
# own folders (build folders left out).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c')
else
  mapfile -t files < <(find apps bench fuzz tests tools -name build -prune -o \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print)
fi
said="$(mktemp)"
trap 'rm -f "$said"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$said"; then
  echo "check_format: not formatted by .clang-format:"
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$said" | cut -d: -f1 | sort -u | sed 's/^/  /'
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
