#!/usr/bin/env bash
# The throwaway release key of the local CDN: a minisign key pair without password,
# made on first use in build/release-key (never committed), with which the demo, the
# end-to-end tests and the first-run benchmark sign what they publish, and whose
# public key the local-CDN launchers are built with.
#
#   bash scripts/release_key.sh public    # the public key's base64 line (RW...)
#   bash scripts/release_key.sh secret    # the secret key file, for release --sign-key
#   bash scripts/release_key.sh pubfile   # the public key file, for minisign -V -p
#
# MARROWFELL_RELEASE_KEY_DIR changes the folder (default: build/release-key). The
# build reads the public key when it is configured (cmake/BuildSettings.cmake).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
key_dir="${MARROWFELL_RELEASE_KEY_DIR:-$repo/build/release-key}"

die() { echo "release_key.sh: $*" >&2; exit 1; }

# Made in a folder of its own and renamed into place, so that the pair is whole or
# absent, even when two runs start at once.
ensure_key() {
  [ -f "$key_dir/minisign.key" ] && [ -f "$key_dir/minisign.pub" ] && return 0
  command -v minisign >/dev/null || die "minisign is not installed (bash scripts/setup.sh)"
  mkdir -p "$(dirname "$key_dir")"
  local staging
  staging="$(mktemp -d "$key_dir.new-XXXXXX")"
  minisign -G -W -p "$staging/minisign.pub" -s "$staging/minisign.key" >/dev/null
  mv -T "$staging" "$key_dir" 2>/dev/null || rm -rf "$staging"
  [ -f "$key_dir/minisign.key" ] || die "cannot make the key pair in $key_dir"
}

case "${1:-}" in
  public) ensure_key; sed -n 2p "$key_dir/minisign.pub" ;;
  secret) ensure_key; echo "$key_dir/minisign.key" ;;
  pubfile) ensure_key; echo "$key_dir/minisign.pub" ;;
  *) die "usage: release_key.sh public|secret|pubfile" ;;
esac
