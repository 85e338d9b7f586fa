#!/usr/bin/env bash
# A signed release: the launcher fetches the manifest's and the build's signatures,
# installs, and keeps the manifest's signing time; manifest-check --verify agrees.
# Then a build with one byte flipped (its signature left as it was) shows the error
# screen, and the installed client stays exactly as it was.
source "$(dirname "$0")/lib.sh"
: "${E2E_MANIFEST_CHECK:?}"
e2e_init signed_release
[ -n "$(release_public_key)" ] || e2e_fail "the local-CDN launcher was built without a release key"
key="$(platform_key)"

# flip_byte FILE: the byte in the middle of FILE with its lowest bit inverted.
flip_byte() {
  /usr/bin/python3 - "$1" <<'PY'
import os, sys
with open(sys.argv[1], "r+b") as f:
    middle = os.fstat(f.fileno()).st_size // 2
    f.seek(middle)
    byte = f.read(1)[0]
    f.seek(middle)
    f.write(bytes([byte ^ 1]))
PY
}

first_run
expect_eq "$(access_log_count 'GET /latest.json.minisig?nocache=[0-9]')" 1 "manifest signature requests"
expect_eq "$(access_log_count "\"GET /client/1.4.2/$key.zst.minisig ")" 1 "build signature requests"
signed_at="$(sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$E2E_SITE/latest.json.minisig")"
expect_eq "$(cat "$E2E_HOME/.config/Marrowfell/manifest_timestamp")" "$signed_at" \
  "signing time kept by the launcher"
"$E2E_MANIFEST_CHECK" --verify "$(release_public_key)" "$E2E_SITE" >"$E2E_LOGS/verify-1.4.2.txt" ||
  e2e_fail "manifest-check --verify refused the release: $(cat "$E2E_LOGS/verify-1.4.2.txt")"
stop_pid "$E2E_FIRST_CLIENT_PID"

publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
flip_byte "$E2E_SITE/client/1.4.3/$key.zst"
"$E2E_MANIFEST_CHECK" --verify "$(release_public_key)" "$E2E_SITE" >"$E2E_LOGS/verify-1.4.3.txt" &&
  e2e_fail "manifest-check --verify passed a flipped byte"
grep -qx "client/1.4.3/$key.zst: signature does not match" "$E2E_LOGS/verify-1.4.3.txt" ||
  e2e_fail "manifest-check --verify said: $(cat "$E2E_LOGS/verify-1.4.3.txt")"

launcher_start_from_shortcut
wait_for_error_screen 60 >/dev/null
expect_eq "$(payload_fetches "/client/1.4.3/$key.zst")" 1 "downloads of the flipped build"
expect_refused_update_left_the_first_run
true
