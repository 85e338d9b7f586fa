#!/usr/bin/env bash
# Patch benchmark: updates between real consecutive releases of native programs, fetched
# from the npm registry, published with the release tool's --delta-from and applied by the
# launcher's own pipeline (bench_patch).
#
#   bash bench/patch.sh [WORK_FOLDER]   (default build/bench-patch)
#
# Pairs: @esbuild/linux-x64 0.20.0 -> 0.20.1 (a 9.6 MB executable) and, larger,
# @biomejs/cli-linux-x64 1.8.0 -> 1.8.1. `npm pack` fetches each package once into the work
# folder; later runs reuse it. For each pair prints:
#   - bytes moved: the patch's size over the whole build's (both as the release tool wrote
#     them, level 19), target at most 20 % for esbuild (the zstd tool's own
#     `zstd -19 --patch-from` gets 18 % there);
#   - bench_patch's figures: the installed build's hash, the apply against
#     `zstd -d --patch-from` (target at most 1.5) and its peak memory.
# Not part of the test command. Exits non-zero when a target is missed.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mkdir -p "${1:-$repo/build/bench-patch}" && cd "${1:-$repo/build/bench-patch}" && pwd)"

cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release --target release bench_patch >/dev/null
release_tool="$repo/build/release/tools/release/release"
bench="$repo/build/release/bench/bench_patch"

# fetch PACKAGE VERSION FILE_IN_PACKAGE: the executable's path in the work folder.
fetch() {
  local package="$1" version="$2" file="$3"
  local folder="$work/$(echo "$package" | tr '/@' '__')-$version"
  if [ ! -f "$folder/package/$file" ]; then
    mkdir -p "$folder"
    (cd "$folder" && npm pack --silent "$package@$version" >/dev/null &&
      tar -xzf ./*.tgz && rm -f ./*.tgz)
  fi
  echo "$folder/package/$file"
}

status=0
# pair NAME PACKAGE OLD NEW FILE BYTES_TARGET_PERCENT (empty: none)
pair() {
  local name="$1" package="$2" old_version="$3" new_version="$4" file="$5" target="$6"
  local old new site
  old="$(fetch "$package" "$old_version" "$file")"
  new="$(fetch "$package" "$new_version" "$file")"
  site="$work/site-$name"
  rm -rf "$site"
  "$release_tool" --out "$site" --base-url https://cdn.invalid --platform linux-x64 \
    --client "$new" --client-version 1.0.1 --delta-from "$old" --updated bench >"$site.log"
  local patch
  patch="$(ls "$site"/client/1.0.1/linux-x64.from-*.zst 2>/dev/null | head -n 1)"
  [ -n "$patch" ] || { echo "$name: no patch made: $(cat "$site.log")"; status=1; return; }
  local build_size patch_size percent verdict=""
  build_size="$(stat -c %s "$site/client/1.0.1/linux-x64.zst")"
  patch_size="$(stat -c %s "$patch")"
  percent="$(awk -v p="$patch_size" -v b="$build_size" 'BEGIN { printf "%.1f", 100 * p / b }')"
  if [ -n "$target" ]; then
    if awk -v p="$percent" -v t="$target" 'BEGIN { exit !(p <= t) }'; then verdict=" (target <= $target %) PASS"
    else verdict=" (target <= $target %) MISS"; status=1; fi
  fi
  echo "== $name $old_version -> $new_version"
  echo "bytes moved: patch $patch_size / whole build $build_size = $percent %$verdict"
  "$bench" "$old" "$new" "$patch" || status=1
}

pair esbuild @esbuild/linux-x64 0.20.0 0.20.1 bin/esbuild 20
pair biome @biomejs/cli-linux-x64 1.8.0 1.8.1 biome ""
exit "$status"
