#!/usr/bin/env bash
# The waiting road: a client installed, the manifest's client at 0.0.0 and
# --update-from=0.0.0, so nothing is due and the launcher waits, re-checking every
# 30 seconds. Client 1.4.3 published meanwhile is downloaded and started at the
# re-check.
source "$(dirname "$0")/lib.sh"
e2e_init waiting

install_launcher
cp "$E2E_DEMO_CLIENT" "$E2E_INSTALL/client"
publish --client "$E2E_DEMO_CLIENT" --client-version 0.0.0
cdn_start

launcher_start --update-from=0.0.0
wait_for_launcher_window
wait_until 20 "the first manifest request" manifest_fetches_at_least 1
wait_until 10 "the waiting screen" window_shows status
# The countdown to the re-check moves on: the screen changes from the one just grabbed.
first_ppm="$E2E_WORK/first-waiting.ppm"
cp "$E2E_WORK/.window.ppm" "$first_ppm"
first_shot="$(screenshot waiting)"
window_moved_on() { window_described >/dev/null && ! cmp -s "$E2E_WORK/.window.ppm" "$first_ppm"; }
wait_until 10 "the waiting screen's countdown to move on" window_moved_on
later_shot="$(screenshot waiting-later)"
expect_eq "$(screen_kind "$first_shot")" status "kind of the waiting screen"
process_alive "$E2E_PID" || e2e_fail "the launcher ended instead of waiting"
expect_eq "$(client_starts)" 0 "client starts while waiting"
expect_eq "$(manifest_fetches)" 1 "manifest requests before the re-check"

publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
capture_while_running waiting-recheck "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 1 10
expect_client_run 1 1.4.3
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT_NEXT"
expect_screens waiting-recheck-launching

# One re-check, 30 seconds after the first check (plus the time of a frame).
expect_eq "$(manifest_fetches)" 2 "manifest requests"
gap="$(manifest_fetch_times | awk 'NR == 1 { first = $1 } NR == 2 { printf "%.1f", $1 - first }')"
awk -v g="$gap" 'BEGIN { exit !(g >= 29.5 && g <= 35) }' || e2e_fail "re-check after ${gap}s, not 30s"
expect_eq "$(payload_fetches "/client/1.4.3/$(platform_key).zst")" 1 "client downloads"
expect_eq "$(payload_fetches "/client/0.0.0/$(platform_key).zst")" 0 "downloads of the 0.0.0 client"
true
