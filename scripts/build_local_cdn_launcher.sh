#!/usr/bin/env bash
# Builds the launchers for the local CDN of scripts/local_cdn.sh in the release build
# folder (build/release, configured with its preset when missing): the targets
# marrowfell-launcher-local-cdn and marrowfell-launcher-local-cdn-next, the same
# launcher with the CDN base URL set to https://127.0.0.1:PORT and the local authority
# as the extra trusted bundle, the second one version up (0.0.67) to publish as a
# newer launcher for the self-update relay. Prints the two executables' paths, one
# per line:
#
#   build/release/apps/launcher/local-cdn/marrowfell-launcher
#   build/release/apps/launcher/local-cdn-next/marrowfell-launcher
#
# Both check signed releases by the public key of the throwaway release key
# (scripts/release_key.sh), with which the demo and the tests sign what they publish;
# MARROWFELL_RELEASE_PUBLIC_KEY set empty builds them without signature checks.
#
# Settings (environment), passed to the build's configuration each time so that the
# launchers agree with the server local_cdn.sh starts under the same environment:
# MARROWFELL_CDN_PORT and MARROWFELL_CDN_CA_DIR as for local_cdn.sh;
# MARROWFELL_NEXT_VERSION (default 0.0.67).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/release"
settings=(
  -DMARROWFELL_CDN_PORT="${MARROWFELL_CDN_PORT:-18443}"
  -DMARROWFELL_CDN_CA_DIR="$(dirname "$(bash "$repo/scripts/local_cdn.sh" ca)")"
  -DMARROWFELL_LOCAL_CDN_NEXT_VERSION="${MARROWFELL_NEXT_VERSION:-0.0.67}")
if [ "${MARROWFELL_RELEASE_PUBLIC_KEY+set}" = set ] && [ -z "$MARROWFELL_RELEASE_PUBLIC_KEY" ]; then
  settings+=(-DMARROWFELL_LOCAL_CDN_SIGNED=OFF)
else
  settings+=(-DMARROWFELL_LOCAL_CDN_SIGNED=ON)
fi

(cd "$repo" && cmake --preset release "${settings[@]}" >/dev/null)
cmake --build "$build" --target marrowfell-launcher-local-cdn marrowfell-launcher-local-cdn-next >&2
echo "$build/apps/launcher/local-cdn/marrowfell-launcher"
echo "$build/apps/launcher/local-cdn-next/marrowfell-launcher"
