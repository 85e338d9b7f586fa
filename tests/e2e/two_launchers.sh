#!/usr/bin/env bash
# Two launchers started together on one install folder: one checks, downloads and
# installs while the other keeps its window and waits for the folder; then the other
# goes on. Each starts the client once, and the second asks for the manifest only
# after the first has started its client and ended.
source "$(dirname "$0")/lib.sh"
e2e_init two_launchers

first_run
cdn_stop
# Slow enough that the first launcher is still at work when the second looks.
MARROWFELL_CDN_RATE=256k cdn_start

# The installed copy, as the shortcut runs it, twice at once.
run_program "$E2E_INSTALL/launcher"
first_pid="$E2E_PID" first_exits="$E2E_EXITS"
run_program "$E2E_INSTALL/launcher"
second_pid="$E2E_PID" second_exits="$E2E_EXITS"

expect_eq "$(E2E_EXITS="$first_exits" exit_status_of "$first_pid")" 0 \
  "first launcher exit status"
expect_eq "$(E2E_EXITS="$second_exits" exit_status_of "$second_pid")" 0 \
  "second launcher exit status"
wait_for_client_starts 3 10
expect_client_run 2 1.4.2
expect_client_run 3 1.4.2
expect_eq "$(manifest_fetches)" 3 "manifest requests"
expect_eq "$(payload_fetches "/client/1.4.2/$(platform_key).zst")" 3 "client downloads"

# The second check came after the first launcher's client had started: never two
# installs at once.
second_check="$(manifest_fetch_times | sed -n 3p)"
first_start="$(client_field 2 started)"
awk -v check="$second_check" -v start="$first_start" 'BEGIN { exit !(check >= start) }' ||
  e2e_fail "the second launcher checked at $second_check, before the first started its client at $first_start"
expect_eq "$(ls -A "$E2E_INSTALL" | tr '\n' ' ')" "client client-run.txt launcher marrowfell-launcher " \
  "install folder"
true
