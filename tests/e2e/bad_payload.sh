#!/usr/bin/env bash
# A published payload that is not Zstandard: the error screen, and the installed
# client stays exactly as it was.
source "$(dirname "$0")/lib.sh"
e2e_init bad_payload

first_run
stop_pid "$E2E_FIRST_CLIENT_PID"

publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
payload="$E2E_SITE/client/1.4.3/$(platform_key).zst"
cp "$E2E_DEMO_CLIENT_NEXT" "$payload"  # the plain executable, never compressed
# Signed as it is, so that it is the decoding that refuses it.
[ -n "$(release_public_key)" ] && sign_file "$payload"

launcher_start_from_shortcut
wait_for_error_screen 60 >/dev/null
expect_eq "$(payload_fetches "/client/1.4.3/$(platform_key).zst")" 1 "downloads of the bad payload"
expect_refused_update_left_the_first_run
true
