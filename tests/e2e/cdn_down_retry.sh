#!/usr/bin/env bash
# The CDN stopped and nothing installed: the error screen. The CDN started again and
# Retry clicked: the installation completes.
source "$(dirname "$0")/lib.sh"
e2e_init cdn_down_retry

install_launcher
publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
cdn_stop

launcher_start
eula_accept
shot="$(wait_for_error_screen 60)"
process_alive "$E2E_PID" || e2e_fail "the launcher ended on the error"
expect_eq "$(client_starts)" 0 "client starts"
expect_no_file "$E2E_INSTALL/client"

cdn_start
position="$(find_button "$shot")" || e2e_fail "no Retry button on $shot"
click $position
capture_while_running retry "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 1 10
expect_client_run 1 1.4.2
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT"
expect_eq "$(manifest_fetches)" 1 "manifest requests that reached the CDN"
expect_screens error retry-launching
true
