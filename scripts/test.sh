#!/usr/bin/env bash
# The test command: set-up, build, the check that the set-up installs every package
# the build reads, and every test; then the unit and integration tests
# again, built with AddressSanitizer + UndefinedBehaviorSanitizer (debug-asan) and with
# ThreadSanitizer (tsan); then a short fuzzing run of each fuzz target (scripts/fuzz.sh).
# Every stage runs; exits non-zero when any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
bash scripts/build.sh release
# Early, and fatal: a header or test program of a package the set-up forgets passes on
# this machine and fails on every new one.
bash scripts/check_packages.sh build/release
ctest --preset release || status=1

# Each sanitizer build lives in its own folder (build/<preset>). The tests a preset
# leaves out, and why, are its test preset's filter and display name (CMakePresets.json).
for preset in debug-asan tsan; do
  started=$SECONDS
  echo "test: $preset $(ctest --list-presets | sed -n "s/^ *\"$preset\" *- //p")"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
  echo "test: $preset stage took $((SECONDS - started)) s"
done

started=$SECONDS
bash scripts/fuzz.sh 20 || status=1
echo "test: fuzz stage took $((SECONDS - started)) s"
exit "$status"
