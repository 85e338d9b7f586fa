#!/usr/bin/env bash
# Fails when a build reads a system header, or the tests run a program, of a Debian
# package that a fresh machine would not have after scripts/setup.sh. A machine that
# has been worked on keeps every package ever installed, so a build that passes there
# proves nothing about a new user's; this looks at what the build really read instead.
#
#   bash scripts/check_packages.sh [--packages "P..."] [--programs FILE] BUILD_DIR [PACKAGE...]
#
# BUILD_DIR: a ninja build folder; the headers are the ones its compiler opened
#   (`ninja -t deps`), each traced to its package (`dpkg -S`).
# PACKAGE...: packages installed for this build beside the set-up's list (scripts/fuzz.sh
#   asks for its compiler so).
# --packages, --programs: a package list to use instead of the set-up's, a program
#   table instead of tests/programs.txt (the step's own test uses them).
#
# What a fresh machine has: the set-up's packages, the Depends and PreDepends they pull
# in (it installs without Recommends), and Debian's Essential packages, which every
# system has. Nothing else counts, whatever this machine happens to hold. The programs
# of tests/programs.txt are checked by their packages the same way.
set -euo pipefail
cd "$(dirname "$0")/.."

listed=()
from_setup=1
programs=tests/programs.txt
while [ $# -gt 1 ]; do
  case "$1" in
    --packages) read -ra listed <<< "$2"; from_setup=0 ;;
    --programs) programs="$2" ;;
    *) break ;;
  esac
  shift 2
done
((from_setup == 0)) || mapfile -t listed < <(bash scripts/setup.sh --list)
build_dir="${1:?usage: check_packages.sh [--packages \"P...\"] [--programs FILE] BUILD_DIR [PACKAGE...]}"
shift
listed+=("$@")
[ -f "$build_dir/build.ninja" ] || { echo "check_packages: no ninja build in $build_dir" >&2; exit 2; }

# Everything the closure names: package lines, their Depends/PreDepends (virtual ones in
# <...>, or-alternatives with a leading |) and the providers listed under a virtual one.
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null |
    sed -E 's/^ *\|?(Pre)?Depends: *//; s/^ +//; s/[<>]//g; s/:.*$//' | sort -u
}

essential() {
  dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }'
}

# "PACKAGE[,PACKAGE...] HEADER" for each system header the build read. dpkg names
# shared owners as "a, b: path" and qualifies multi-arch ones as "name:arch". A header
# of no package (copied in by hand) is "(no-package) HEADER": no new machine has it.
headers_by_package() {
  ninja -C "$build_dir" -t deps | awk '/^    \/usr\// && !/^    \/usr\/local\// { print $1 }' |
    xargs -r realpath -m -s | sort -u | { xargs -r dpkg -S 2>&1 || true; } |
    awk -F': ' '
      /^dpkg-query: no path found matching pattern / { print "(no-package)", $NF; next }
      /^diversion by/ { next }
      {
        n = split($1, owners, ", ")
        list = ""
        for (i = 1; i <= n; i++) {
          sub(/:.*/, "", owners[i])
          list = list (i > 1 ? "," : "") owners[i]
        }
        print list, $2
      }'
}

programs_by_package() {
  awk -v table="$programs" '!/^#/ && NF == 2 { print $2, "the program " $1 " (" table ")" }' "$programs"
}

have="$(mktemp)"
trap 'rm -f "$have"' EXIT
{ closure "${listed[@]}"; essential; } | sort -u > "$have"

# One line per missing package, with the first thing of it that was read; a file of
# several packages is fine when any of them comes.
missing="$({ headers_by_package; programs_by_package; } | awk '
  NR == FNR { have[$1] = 1; next }
  {
    n = split($1, owners, ",")
    for (i = 1; i <= n; i++) if (owners[i] in have) next
    if (owners[1] in seen) next
    seen[owners[1]] = 1
    what = $0
    sub(/^[^ ]+ /, "", what)
    print owners[1] ": " what
  }' "$have" -)"

if [ -n "$missing" ]; then
  echo "check_packages: $build_dir reads $(wc -l <<< "$missing") package(s)" \
    "that scripts/setup.sh does not install:"
  sed 's/^/  /' <<< "$missing"
  echo "Add each to the package list in scripts/setup.sh (a new user's machine lacks it)."
  exit 1
fi
echo "check_packages: every header $build_dir read and every program the tests run" \
  "comes with the set-up's packages"
