#!/usr/bin/env bash
# Builds the launcher for the local CDN of scripts/local_cdn.sh: the same sources with
# the CDN base URL set to https://127.0.0.1:PORT and the local authority as the extra
# trusted bundle, in build folders of their own:
#
#   build/local-cdn        the launcher at its usual version
#   build/local-cdn-next   the same launcher one version up (0.0.67), to publish as a
#                          newer launcher for the self-update relay
#
# Only the marrowfell-launcher target is built there, without tests. Prints the two
# executables' paths, one per line.
#
# Both check signed releases: they are built with the public key of the throwaway
# release key (scripts/release_key.sh), with which the demo and the tests sign what
# they publish. MARROWFELL_RELEASE_PUBLIC_KEY set to another key line builds them with
# that one; set empty, without signature checks.
#
# Settings (environment): MARROWFELL_CDN_PORT and MARROWFELL_CDN_CA_DIR as for
# local_cdn.sh (they must agree, since both end up compiled in);
# MARROWFELL_LOCAL_CDN_BUILD_ROOT (default build) holds the two folders;
# MARROWFELL_NEXT_VERSION (default 0.0.67); MARROWFELL_BUILD_JOBS (default: all cores).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${MARROWFELL_LOCAL_CDN_BUILD_ROOT:-$repo/build}"
next_version="${MARROWFELL_NEXT_VERSION:-0.0.67}"
jobs="${MARROWFELL_BUILD_JOBS:-$(nproc)}"
cdn_url="$(bash "$repo/scripts/local_cdn.sh" url)"
ca_file="$(bash "$repo/scripts/local_cdn.sh" ca)"
release_key="${MARROWFELL_RELEASE_PUBLIC_KEY-$(bash "$repo/scripts/release_key.sh" public)}"

build_one() {
  local dir="$1"
  shift
  cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DMARROWFELL_CDN_URL="$cdn_url" -DMARROWFELL_EXTRA_CA_BUNDLE="$ca_file" \
    -DMARROWFELL_RELEASE_PUBLIC_KEY="$release_key" "$@" >/dev/null
  cmake --build "$dir" --target marrowfell-launcher -j "$jobs" >&2
}

build_one "$build_root/local-cdn"
build_one "$build_root/local-cdn-next" -DMARROWFELL_VERSION="$next_version"
echo "$build_root/local-cdn/apps/launcher/marrowfell-launcher"
echo "$build_root/local-cdn-next/apps/launcher/marrowfell-launcher"
