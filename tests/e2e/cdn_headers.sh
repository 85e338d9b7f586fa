#!/usr/bin/env bash
# The local CDN answers as a CDN in front of the release folder should: the manifest
# with Cache-Control no-cache, the versioned builds cacheable for a year and
# immutable, a missing build never cacheable, each with its type, its exact length
# and an ETag that a conditional request matches. Runs nginx on a port and with an
# authority of its own, so it needs neither the shared CDN port nor a display.
source "$(dirname "$0")/lib.sh"
e2e_layout cdn_headers
trap e2e_cleanup EXIT
MARROWFELL_CDN_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export MARROWFELL_CDN_PORT MARROWFELL_CDN_CA_DIR="$E2E_WORK/ca"

key="$(platform_key)"
publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2 \
  --launcher "$E2E_DEMO_CLIENT_NEXT" --launcher-version 0.0.67
cdn_start

# headers PATH [CURL ARGS]: the response head of a HEAD request, without CRs.
headers() {
  local path="$1"
  shift
  curl -sSI --cacert "$(cdn_ca)" "$@" "$(cdn_url)$path" | tr -d '\r'
}
# field HEAD NAME: the value of a header field (names compared without case).
field() { sed -n "s/^$2: //Ip" <<< "$1" | head -n 1; }
status() { sed -n '1s/^HTTP\/[0-9.]* \([0-9]*\).*/\1/p' <<< "$1"; }

# expect_served PATH FILE TYPE CACHE_CONTROL
expect_served() {
  local head etag
  head="$(headers "$1")"
  expect_eq "$(status "$head")" 200 "status of $1"
  expect_eq "$(field "$head" content-type)" "$3" "Content-Type of $1"
  expect_eq "$(field "$head" content-length)" "$(stat -c %s "$2")" "Content-Length of $1"
  expect_eq "$(field "$head" cache-control)" "$4" "Cache-Control of $1"
  etag="$(field "$head" etag)"
  [[ "$etag" =~ ^\"[0-9a-f]+-[0-9a-f]+\"$ ]] || e2e_fail "ETag of $1: '$etag'"
  # A cache revalidates with the ETag: same file, 304 and no body.
  expect_eq "$(status "$(headers "$1" -H "If-None-Match: $etag")")" 304 "revalidation of $1"
}

expect_served /latest.json "$E2E_SITE/latest.json" application/json no-cache
expect_served "/latest.json?nocache=1700000000" "$E2E_SITE/latest.json" application/json no-cache
immutable="public, max-age=31536000, immutable"
expect_served "/client/1.4.2/$key.zst" "$E2E_SITE/client/1.4.2/$key.zst" application/zstd "$immutable"
expect_served "/launcher/0.0.67/$key.zst" "$E2E_SITE/launcher/0.0.67/$key.zst" application/zstd \
  "$immutable"

# Signatures, when the release is signed: the manifest's changes with it, a build's
# never does.
if [ -f "$E2E_SITE/latest.json.minisig" ]; then
  expect_served /latest.json.minisig "$E2E_SITE/latest.json.minisig" application/octet-stream no-cache
  expect_served "/client/1.4.2/$key.zst.minisig" "$E2E_SITE/client/1.4.2/$key.zst.minisig" \
    application/octet-stream "$immutable"
fi

# A build that is not there (yet): an error, and nothing that lets a cache keep it.
head="$(headers "/client/9.9.9/$key.zst")"
expect_eq "$(status "$head")" 404 "status of a missing build"
expect_eq "$(field "$head" cache-control)" "" "Cache-Control of a missing build"
# A missing manifest is not kept either.
rm "$E2E_SITE/latest.json"
head="$(headers /latest.json)"
expect_eq "$(status "$head")" 404 "status of a missing manifest"
expect_eq "$(field "$head" cache-control)" no-cache "Cache-Control of a missing manifest"
