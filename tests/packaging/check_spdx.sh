#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails for every code file below the source directory whose first lines lack
# the licence's SPDX line: sources, headers, CMake files and scripts (any file
# that starts with "#!"). Data files (SQL, XML, JSON, fixtures) are covered by
# debian/copyright instead.
set -euo pipefail
cd "$1"

missing=0
while IFS= read -r -d '' file; do
    case "$file" in
        *.h | *.cpp | *.cmake | *.in | *.py | *.sh | */CMakeLists.txt) ;;
        *) [[ $(head -c 2 "$file" | tr -d '\0') == '#!' ]] || continue ;;
    esac
    if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "no SPDX-License-Identifier line: $file"
        missing=1
    fi
done < <(find . \( -name .git -o -path './build*' -o -path './obj-*' -o \( -path './debian/*' -type d \) \) -prune \
              -o -type f -print0)
exit $missing
