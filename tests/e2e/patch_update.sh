#!/usr/bin/env bash
# An update through a patch: the installed 1.4.2 client becomes 1.4.3 from a patch the
# release tool made from 1.4.2, and only the patch crosses the network. With PATCH_BROKEN=1
# the published patch is damaged: the launcher takes the whole build instead, in the same
# run and without an error screen.
source "$(dirname "$0")/lib.sh"
e2e_init "patch_update${PATCH_BROKEN:+_broken}"

first_run
stop_pid "$E2E_FIRST_CLIENT_PID"

publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3 --delta-from "$E2E_DEMO_CLIENT"
key="$(platform_key)"
patches=("$E2E_SITE"/client/1.4.3/"$key".from-*.zst)
[ -f "${patches[0]}" ] || e2e_fail "the release tool made no patch: $(cat "$E2E_LOGS/release.log")"
patch_path="/client/1.4.3/$(basename "${patches[0]}")"
build_path="/client/1.4.3/$key.zst"
if [ -n "${PATCH_BROKEN:-}" ]; then
  # One byte flipped in the middle: the manifest's hash (and signature) no longer fit.
  size="$(stat -c %s "${patches[0]}")"
  byte="$(od -An -tu1 -j $((size / 2)) -N1 "${patches[0]}" | tr -d ' ')"
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="${patches[0]}" bs=1 seek=$((size / 2)) conv=notrunc status=none
fi

launcher_start_from_shortcut
capture_while_running patch-update "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 2 10
expect_client_run 2 1.4.3
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT_NEXT"
expect_eq "$(payload_fetches "$patch_path")" 1 "downloads of the patch"
if [ -n "${PATCH_BROKEN:-}" ]; then
  expect_eq "$(payload_fetches "$build_path")" 1 "downloads of the whole build after the broken patch"
else
  expect_eq "$(payload_fetches "$build_path")" 0 "downloads of the whole build"
fi
[ -s "$E2E_STDERR" ] && e2e_fail "unexpected messages: $(cat "$E2E_STDERR")"
true
