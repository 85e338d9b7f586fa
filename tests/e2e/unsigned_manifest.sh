#!/usr/bin/env bash
# A launcher that checks signatures, a client installed, and a manifest served without
# its signature (naming a newer client): the check fails, so the installed client
# starts as it is, without a word, and nothing is downloaded.
source "$(dirname "$0")/lib.sh"
e2e_init unsigned_manifest
[ -n "$(release_public_key)" ] || e2e_fail "the local-CDN launcher was built without a release key"
key="$(platform_key)"

first_run
stop_pid "$E2E_FIRST_CLIENT_PID"
publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
rm "$E2E_SITE/latest.json.minisig"

launcher_start_from_shortcut
capture_while_running unsigned "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 2 10
expect_client_run 2 1.4.2
expect_eq "$(access_log_count 'GET /latest.json.minisig?nocache=[0-9]')" 2 "manifest signature requests"
expect_eq "$(access_log_count "/client/1.4.3/")" 0 "requests for the unsigned release's build"
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT"
expect_screens unsigned-launching
[ -s "$E2E_STDERR" ] && e2e_fail "messages where none belong: $(cat "$E2E_STDERR")"
true
