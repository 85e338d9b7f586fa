#!/usr/bin/env bash
# An old signed release served again: the launcher has accepted a newer manifest, so
# the older one is refused although its signature is genuine. With the newer client
# installed that client starts (no downgrade, nothing downloaded); without a client
# the refusal is the error screen.
source "$(dirname "$0")/lib.sh"
: "${E2E_MANIFEST_CHECK:?}"
e2e_init replayed_manifest
[ -n "$(release_public_key)" ] || e2e_fail "the local-CDN launcher was built without a release key"
key="$(platform_key)"
stamp="$E2E_HOME/.config/Marrowfell/manifest_timestamp"
signed_at() { sed -n 's/^trusted comment: timestamp:\([0-9]*\).*/\1/p' "$1"; }

first_run
stop_pid "$E2E_FIRST_CLIENT_PID"
mkdir -p "$E2E_WORK/old-release"
cp "$E2E_SITE/latest.json" "$E2E_SITE/latest.json.minisig" "$E2E_WORK/old-release/"

# Signing times are whole seconds: the next release is signed in a later one.
first_signed="$(signed_at "$E2E_SITE/latest.json.minisig")"
later_second() { (($(date +%s) > first_signed)); }
wait_until 5 "the second after the first signing" later_second
publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
launcher_start_from_shortcut
expect_eq "$(exit_status_of)" 0 "launcher exit status with the new release"
wait_for_client_starts 2 10
expect_client_run 2 1.4.3
newer="$(signed_at "$E2E_SITE/latest.json.minisig")"
(($(signed_at "$E2E_WORK/old-release/latest.json.minisig") < newer)) ||
  e2e_fail "the second release is not signed later than the first"
expect_eq "$(cat "$stamp")" "$newer" "signing time kept after the new release"
stop_pid "$(client_field 2 pid)"

# The old release again, every file of it still served and genuinely signed.
cp "$E2E_WORK/old-release/latest.json" "$E2E_WORK/old-release/latest.json.minisig" "$E2E_SITE/"
"$E2E_MANIFEST_CHECK" --verify "$(release_public_key)" "$E2E_SITE" >"$E2E_LOGS/verify-old.txt" ||
  e2e_fail "the old release does not verify: $(cat "$E2E_LOGS/verify-old.txt")"
launcher_start_from_shortcut
capture_while_running replayed "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status with the old release"
wait_for_client_starts 3 10
expect_client_run 3 1.4.3
expect_eq "$(payload_fetches "/client/1.4.2/$key.zst")" 1 "downloads of the old build"
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT_NEXT"
expect_eq "$(cat "$stamp")" "$newer" "signing time kept after the old release"
expect_screens replayed-launching
stop_pid "$(client_field 3 pid)"

# Nothing installed to fall back on: the refusal shows.
rm "$E2E_INSTALL/client"
launcher_start_from_shortcut
wait_for_error_screen 60 >/dev/null
process_alive "$E2E_PID" || e2e_fail "the launcher ended on the error"
expect_eq "$(payload_fetches "/client/1.4.2/$key.zst")" 1 "downloads of the old build"
expect_no_file "$E2E_INSTALL/client"
true
