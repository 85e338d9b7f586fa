#!/usr/bin/env bash
# Makes the download for Linux users: builds the launcher in BUILD_DIR and packs it
# with cpack (cmake/Package.cmake) into marrowfell-launcher-VERSION-PLATFORM.tar.gz
# in OUT_DIR. Prints the archive's path.
#
#   bash scripts/package.sh [BUILD_DIR [OUT_DIR [VARIANT]]]
#
# BUILD_DIR defaults to build/release (configured with its preset when missing); any
# configured build folder works. OUT_DIR defaults to BUILD_DIR/package. VARIANT
# local-cdn packs the build's launcher for the local CDN (marrowfell-launcher-local-cdn)
# by the same rules, for the end-to-end test of the download; default: the launcher
# users get.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${1:-$repo/build/release}"
out_dir="${2:-$build_dir/package}"
variant="${3:-}"
case "$variant" in
  "") target=marrowfell-launcher config="$build_dir/CPackConfig.cmake" ;;
  local-cdn) target=marrowfell-launcher-local-cdn config="$build_dir/CPackConfig-local-cdn.cmake" ;;
  *) echo "package: unknown variant '$variant' (local-cdn, or none)" >&2; exit 2 ;;
esac

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  [ "$build_dir" = "$repo/build/release" ] ||
    { echo "package: $build_dir is not a configured build folder" >&2; exit 1; }
  (cd "$repo" && cmake --preset release >&2)
fi
cmake --build "$build_dir" --target "$target" >&2
[ -f "$config" ] || { echo "package: no $config (not a Linux build?)" >&2; exit 1; }
cpack --config "$config" -B "$out_dir" >&2
name="$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
[ -f "$out_dir/$name.tar.gz" ] || { echo "package: cpack made no $out_dir/$name.tar.gz" >&2; exit 1; }
echo "$out_dir/$name.tar.gz"
