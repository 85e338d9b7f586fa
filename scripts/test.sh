#!/usr/bin/env bash
# The test command: set-up, build, the check that the set-up installs every package
# the build reads, and every test; then the unit and integration tests
# again, built with AddressSanitizer + UndefinedBehaviorSanitizer (debug-asan) and with
# ThreadSanitizer (tsan); then a short fuzzing run of each fuzz target (scripts/fuzz.sh).
# Every stage runs; exits non-zero when any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
failed_presets=()

# Runs one test preset; a failure is noted for the summary at the end.
run_tests() {
  ctest --preset "$1" && return 0
  status=1
  failed_presets+=("$1")
}

# Early, and fatal: the format is checked before anything is built, and every build of
# the test command treats a warning as an error (MARROWFELL_WERROR; build.sh and fuzz.sh
# pass it on to their presets).
bash scripts/setup.sh
bash scripts/check_format.sh
export MARROWFELL_WERROR=ON
bash scripts/build.sh release
# Early, and fatal: a header or test program of a package the set-up forgets passes on
# this machine and fails on every new one.
bash scripts/check_packages.sh build/release
run_tests release

# Each sanitizer build lives in its own folder (build/<preset>). The tests a preset
# leaves out, and why, are its test preset's filter and display name (CMakePresets.json).
for preset in debug-asan tsan; do
  started=$SECONDS
  echo "test: $preset $(ctest --list-presets | sed -n "s/^ *\"$preset\" *- //p")"
  cmake --preset "$preset" -DMARROWFELL_WERROR=ON >/dev/null
  cmake --build --preset "$preset"
  run_tests "$preset"
  echo "test: $preset stage took $((SECONDS - started)) s"
done

started=$SECONDS
if ! bash scripts/fuzz.sh 20; then
  status=1
  echo "test: the fuzz stage failed (its output is above)"
fi
echo "test: fuzz stage took $((SECONDS - started)) s"

# A failure far up a long log is easily missed (and a log's tail may be all a reader
# gets): the failed tests are named last, and run once more with their output, for the
# record only. A test that passes then was flaky; the stage stays failed either way.
for preset in "${failed_presets[@]}"; do
  failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"  # CTest's own record
  echo "test: the $preset stage failed: $(cut -d: -f2 "$failed_list" 2>/dev/null | paste -sd ' ')"
  echo "test: $preset, the failed tests once more (for the record):"
  ctest --preset "$preset" --rerun-failed --output-on-failure 2>&1 | tail -n 60 || true
done
exit "$status"
