#!/usr/bin/env bash
# Every C++ file under src/ tests/ fuzz/ bench/ is exactly as clang-format
# writes it with the repository's .clang-format; lists the files that are not.
set -euo pipefail
cd "$(dirname "$0")/../.."

dirs=()
for dir in src include python tests fuzz bench; do
  [ -d "$dir" ] && dirs+=("$dir")
done
mapfile -d '' files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 | sort -z)

unformatted=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format: not as clang-format writes them (fix with clang-format -i FILE...):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
