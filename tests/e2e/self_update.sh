#!/usr/bin/env bash
# The self-update relay, twice: the manifest names launcher 0.0.67; the running
# launcher keeps itself as .old, starts the new one with its own arguments and ends;
# the new one goes on to the client. The second relay replaces the first .old.
source "$(dirname "$0")/lib.sh"
e2e_init self_update

exe="$E2E_INSTALL/marrowfell-launcher"
args=(--must-update --update-from=1.4.1)
publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2 \
  --launcher "$E2E_LAUNCHER_NEXT_BUILD" --launcher-version 0.0.67
cdn_start

# relay N: runs the launcher at its usual path through one relay to the client.
relay() {
  local n="$1" old_pid new_pid=""
  launcher_start "${args[@]}"
  old_pid="$E2E_PID"
  # The successor runs from the same path while the predecessor is now .old. Its
  # arguments are read while it runs; it may be gone by then (a whole relay takes a
  # few seconds), so the search goes on until a read succeeds.
  local deadline=$((SECONDS + 60)) pid cmdline=""
  while [ -z "$new_pid" ] && ((SECONDS < deadline)); do
    for pid in $(pids_running "$exe"); do
      [ "$pid" != "$old_pid" ] || continue
      cmdline="$(tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null | tail -n +2 | tr '\n' ' ')" ||
        continue
      # A zombie has no arguments left to read.
      [ "$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null)" != Z ] || continue
      [ -d "/proc/$pid" ] && new_pid="$pid" && break
    done
    [ -n "$new_pid" ] || sleep 0.02
  done
  [ -n "$new_pid" ] || e2e_fail "relay $n: no new launcher seen running from $exe"
  expect_eq "$cmdline" "${args[*]} " "relay $n: arguments of the new launcher"
  capture_while_running "relay-$n" "$new_pid"
  expect_eq "$(exit_status_of "$old_pid")" 0 "relay $n: old launcher exit status"
  expect_eq "$(exit_status_of "$new_pid")" 0 "relay $n: new launcher exit status"
  wait_for_client_starts "$n" 10
  expect_client_run "$n" 1.4.2
  expect_same_file "$exe" "$E2E_LAUNCHER_NEXT_BUILD"
  expect_same_file "$exe.old" "$E2E_LAUNCHER_BUILD"
  expect_eq "$(stat -c %a "$exe")" 755 "relay $n: mode of the new launcher"
  expect_eq "$(ls -A "$E2E_INSTALL" | tr '\n' ' ')" \
    "client client-run.txt launcher marrowfell-launcher marrowfell-launcher.old " \
    "relay $n: install folder"
  expect_eq "$(payload_fetches "/launcher/0.0.67/$(platform_key).zst")" "$n" "launcher downloads"
}

install_launcher
relay 1
first_old_inode="$(stat -c %i "$exe.old")"

# The old build back in place, as a user restoring it would; it relays again.
install_launcher
second_exe_inode="$(stat -c %i "$exe")"
relay 2
expect_eq "$(stat -c %i "$exe.old")" "$second_exe_inode" "the second .old is the launcher that ran"
true
