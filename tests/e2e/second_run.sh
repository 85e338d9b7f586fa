#!/usr/bin/env bash
# The second run, started from the shortcut: no EULA, straight to the check and the
# launch; the client of the first run is stopped before its file is replaced.
source "$(dirname "$0")/lib.sh"
e2e_init second_run

first_run
settings_after_first="$(cat "$E2E_SETTINGS")"

launcher_start_from_shortcut
# No click is made: the check must come by itself.
wait_until 20 "the manifest request of the second run" manifest_fetches_at_least 2
capture_while_running second-run "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "installed launcher exit status"
grep -q "^exit pid=$E2E_PID comm=launcher status=0" "$E2E_EXITS" ||
  e2e_fail "the shortcut did not run the installed launcher copy: $(cat "$E2E_EXITS")"
wait_for_client_starts 2 10
expect_client_run 2 1.4.2
expect_screens second-run-launching
wait_until 10 "the first client to be stopped" test ! -d "/proc/$E2E_FIRST_CLIENT_PID"
expect_eq "$(cat "$E2E_SETTINGS")" "$settings_after_first" "settings after the second run"
[ -s "$E2E_STDERR" ] && e2e_fail "unexpected messages: $(cat "$E2E_STDERR")"
true
