#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ABI baseline of a shared library, kept per soname as <soname>.abi, and
# the check of a built library against it.
#
#   abi.sh baseline <library> <baseline dir> <public header dir>...
#       writes <baseline dir>/<soname>.abi from the library's debug information;
#   abi.sh check <library> <baseline dir> <public header dir>...
#       fails on any change that breaks a program built against the baseline:
#       a function or variable removed, a public type changed in size, layout
#       or meaning. Functions added are allowed. A soname without a baseline
#       fails too: an incompatible change bumps the soname and writes its
#       baseline in the same commit.
set -uo pipefail
mode=$1
lib=$2
baselines=$3
shift 3

if ! readelf -S "$lib" | grep '\.debug_info' >/dev/null; then
    echo "$lib has no debug information to compare types with; build with -g"
    exit 77
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
baseline=$baselines/$soname.abi

case "$mode" in
baseline)
    headers=()
    for dir in "$@"; do
        headers+=(--headers-dir "$dir")
    done
    # No paths, no build directory: the file is the same wherever it is made.
    exec abidw "${headers[@]}" --drop-private-types --drop-undefined-syms --no-corpus-path \
        --no-comp-dir-path --short-locs --type-id-style hash --out-file "$baseline" "$lib"
    ;;
check)
    if [ ! -f "$baseline" ]; then
        echo "no ABI baseline for $soname in $baselines: a soname bump writes it (scripts/abi-baseline)"
        exit 1
    fi
    headers=()
    for dir in "$@"; do
        headers+=(--hd2 "$dir")
    done
    abidiff --no-added-syms "${headers[@]}" "$baseline" "$lib"
    status=$?
    # Bits of abidiff's exit status: 1 error, 2 usage, 4 a change, 8 an incompatible change.
    if ((status & 3)); then
        echo "abidiff could not compare $lib with $baseline (exit $status)"
        exit 1
    fi
    if ((status & 12)); then
        echo "the ABI of $soname changed against $baseline (abidiff exit $status)"
        exit 1
    fi
    ;;
*)
    echo "abi.sh: baseline or check, not '$mode'" >&2
    exit 2
    ;;
esac
