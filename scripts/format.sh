#!/usr/bin/env bash
# Lays out the C++ sources (src/, tests/, bench/) by .clang-format.
#
#   scripts/format.sh [FILE...]          rewrites the files (default: all)
#   scripts/format.sh --check [FILE...]  changes nothing; lists the files
#                                        whose layout differs, exit status 1
#                                        when there is one
#
# Needs clang-format (Debian: apt-get install clang-format); $CLANG_FORMAT
# names another one. The layout is written for version 14: other versions
# may lay out a few lines differently.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
case "${1:-}" in
  -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "usage: $0 [--check] [FILE...]" >&2; exit 2 ;;
esac

tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null; then
  echo "$0: $tool not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  # The tracked sources; the layer check's fixtures are left as written.
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
                                       'bench/*.cpp' 'bench/*.h' ':!tests/fixtures/*')
fi

differ=0
for f in "${files[@]}"; do
  if [ "$check" -eq 1 ]; then
    if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      differ=1
    fi
  else
    "$tool" --style=file -i "$f"
  fi
done
exit "$differ"
