#!/usr/bin/env bash
# scripts/check_packages.sh on a small real build: a source that includes a header of
# the C library and one of libzstd-dev, compiled by ninja with the compiler's dependency
# list, and a table of two programs. Against a package list of build-essential alone,
# the zstd header and the zstd program are named and the step fails; with libzstd-dev
# and zstd listed too, it passes. The C library's header counts through the closure
# (build-essential depends on libc6-dev), the shell through Essential.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$work/reads.c" <<'C'
#include <stdio.h>
#include <zstd.h>
int main(void) { printf("%u\n", ZSTD_versionNumber()); return 0; }
C
cat > "$work/build.ninja" <<'NINJA'
rule cc
  command = cc -MD -MF $out.d -c $in -o $out
  depfile = $out.d
  deps = gcc
build reads.o: cc reads.c
NINJA
# One program of an Essential package (always there), one of a package to be listed.
printf '# program package\nsh dash\nzstd zstd\n' > "$work/programs.txt"
ninja -C "$work" >/dev/null

check() {
  bash "$source_dir/scripts/check_packages.sh" --packages "$1" --programs "$work/programs.txt" "$work"
}

set +e
said="$(check "build-essential")"
status=$?
set -e
echo "$said"
[ "$status" = 1 ] || fail "exit status $status with libzstd-dev unlisted, expected 1"
grep -qx '  libzstd-dev: /usr/include/zstd.h' <<< "$said" || fail "libzstd-dev's header not named"
grep -qx '  zstd: the program zstd (.*)' <<< "$said" || fail "the zstd program's package not named"
grep -q 'reads 2 package' <<< "$said" || fail "not exactly two packages counted"
! grep -q -e libc6-dev -e libgcc -e dash <<< "$said" ||
  fail "a package of the closure or an Essential one was named"

said="$(check "build-essential libzstd-dev zstd")" || fail "failed with every package listed: $said"
echo "$said"
