#!/usr/bin/env bash
# Fuzzing: builds the fuzz programs (fuzz/; preset "fuzz": clang 16 with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for SECONDS (default
# 20), starting from its committed seed corpus fuzz/corpus/<target>/.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]   (targets: manifest settings decompress version minisign patch)
#
# clang-16 and libclang-rt-16-dev (libFuzzer and the sanitizer runtimes) are installed
# here, not with the project's packages: nothing else needs them. Debian's default clang 14
# cannot compile the sources (libstdc++ 12 shows <expected> only from
# __cpp_concepts >= 202002L, which the preset defines for clang 16).
# New inputs a run finds go to build/fuzz/found/<target>/ (the committed corpus is only
# read; copy an input worth keeping there by hand). An input that breaks a property is
# kept as build/fuzz/found/<target>-crash-<hash> and named in the output.
# Exit status: 0 when no target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(manifest settings decompress version minisign patch)

bash scripts/setup.sh  # configuring the project needs its usual packages
bash scripts/setup.sh clang-16 libclang-rt-16-dev
cmake --preset fuzz ${MARROWFELL_WERROR:+-DMARROWFELL_WERROR=$MARROWFELL_WERROR} >/dev/null
cmake --build --preset fuzz
bash scripts/check_packages.sh build/fuzz clang-16 libclang-rt-16-dev

status=0
for target in "${targets[@]}"; do
  work="build/fuzz/found/$target"
  mkdir -p "$work"
  echo "fuzz: $target for $seconds s"
  # Each run's statistics are its last lines; the rest is libFuzzer's progress.
  if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/found/$target-" \
      "$work" "fuzz/corpus/$target" >"build/fuzz/found/$target.log" 2>&1; then
    status=1
    grep -E "property broken|ERROR|SUMMARY|Test unit written" "build/fuzz/found/$target.log" || true
    echo "fuzz: $target FAILED (log: build/fuzz/found/$target.log)"
  fi
  grep -E "^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))" \
    "build/fuzz/found/$target.log" | sed "s/^/  /"
done
exit "$status"
