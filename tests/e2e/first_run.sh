#!/usr/bin/env bash
# The first run: EULA, tick, Install, download, installation, shortcut, launch.
source "$(dirname "$0")/lib.sh"
e2e_init first_run

started_at="$(date +%s)"
first_run 128k
finished_at="$(date +%s)"

# The installed client is the published build, runs from the install folder, and
# was fetched once after one manifest request.
expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT"
expect_eq "$(readlink "/proc/$E2E_FIRST_CLIENT_PID/exe")" "$E2E_INSTALL/client" "running client"
expect_eq "$(manifest_fetches)" 1 "manifest requests"
expect_eq "$(payload_fetches "/client/1.4.2/$(platform_key).zst")" 1 "client downloads"

# The install folder holds the client, the launcher copy beside the launcher that
# ran, and nothing half-written.
expect_eq "$(ls -A "$E2E_INSTALL" | tr '\n' ' ')" "client client-run.txt launcher marrowfell-launcher " \
  "install folder"
expect_same_file "$E2E_INSTALL/launcher" "$E2E_LAUNCHER_BUILD"
expect_eq "$(stat -c %a "$E2E_INSTALL/client")" 755 "client mode"
expect_eq "$(stat -c %a "$E2E_INSTALL/launcher")" 755 "launcher copy mode"

# The settings hold the acceptance, stamped during this run, and the shortcut.
expect_file "$E2E_SETTINGS"
settings="$(cat "$E2E_SETTINGS")"
[[ "$settings" == *'"eula_accepted": true'* ]] || e2e_fail "acceptance not saved: $settings"
[[ "$settings" == *'"shortcut_created": true'* ]] || e2e_fail "shortcut not recorded: $settings"
accepted_at="$(sed -n 's/.*"eula_accepted_at": \([0-9]*\).*/\1/p' "$E2E_SETTINGS")"
[ -n "$accepted_at" ] && ((accepted_at >= started_at && accepted_at <= finished_at)) ||
  e2e_fail "eula_accepted_at '$accepted_at' not within the run ($started_at..$finished_at)"

# The shortcut starts the installed launcher copy, and the desktop's tools accept it.
expect_shortcut_accepted_by_desktop
expect_screens eula eula-ticked progress launching
[ -s "$E2E_STDERR" ] && e2e_fail "unexpected messages: $(cat "$E2E_STDERR")"
true
