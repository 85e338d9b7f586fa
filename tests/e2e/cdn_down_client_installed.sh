#!/usr/bin/env bash
# The CDN stopped while a client is installed: the launcher starts the installed
# client without a word.
source "$(dirname "$0")/lib.sh"
e2e_init cdn_down_client_installed

first_run
stop_pid "$E2E_FIRST_CLIENT_PID"
cdn_stop

launcher_start_from_shortcut
capture_while_running cdn-down "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 2 10
expect_client_run 2 1.4.2
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT"
expect_screens cdn-down-launching
[ -s "$E2E_STDERR" ] && e2e_fail "messages where none belong: $(cat "$E2E_STDERR")"
true
