#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence line "SPDX-License-Identifier: GPL-3.0-or-later" at the top of every source
# file tracked by git that lacks it, in the comment form of the file's language: after a "#!"
# line or an XML declaration when there is one. Running it again changes nothing.
# Images, generated icons, the licence itself and the Debian copyright and changelog are left as
# they are.
# Usage: scripts/add-spdx.sh [--check]   (--check changes nothing, lists the files without the
#        line and exits 1 when there are any; 3 outside a git work tree)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = --check ] && check=1
id="SPDX-License-Identifier: GPL-3.0-or-later"

# The comment that carries the line in FILE, or nothing for a file that takes none.
comment_for() {
    local f=$1 base=${1##*/}
    case $f in
        LICENSE | data/copyright | data/changelog | img/icons/* | *.png | *.ico | *.svg | *.md) return ;;
    esac
    case $base in
        .gitignore | .clang-format) return ;;
        *.cpp | *.h | *.hpp | *.c | *.rc) echo "// $id" ;;
        CMakeLists.txt | *.cmake | *.sh | *.py | *.supp | *.desktop) echo "# $id" ;;
        *.ui | *.qrc | *.xml) echo "<!-- $id -->" ;;
        *.[1-8]) echo ".\\\" $id" ;;
        *)
            # scripts without an extension, known by their "#!" line
            if head -c 2 "$f" | grep -q '^#!'; then echo "# $id"; fi
            ;;
    esac
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files)
else
    echo "add-spdx: not a git work tree" >&2
    exit 3
fi

missing=()
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    line=$(comment_for "$f")
    [ -n "$line" ] || continue
    # already there near the top
    head -n 3 "$f" | grep -qF "$id" && continue
    if [ $check -eq 1 ]; then
        missing+=("$f")
        continue
    fi
    first=$(head -n 1 "$f")
    case $first in
        '#!'* | '<?xml'*) after=1 ;;
        *) after=0 ;;
    esac
    tmp=$(mktemp)
    {
        [ $after -eq 1 ] && printf '%s\n' "$first"
        printf '%s\n' "$line"
        tail -n +$((after + 1)) "$f"
    } >"$tmp"
    cat "$tmp" >"$f" # keeps the file's mode
    rm -f "$tmp"
    echo "added: $f"
done

if [ $check -eq 1 ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        printf 'no licence line: %s\n' "${missing[@]}"
        echo "run scripts/add-spdx.sh to add it"
        exit 1
    fi
    echo "every source file carries the licence line"
fi
