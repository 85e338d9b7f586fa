#!/usr/bin/env bash
# Without a display the launcher cannot open its window: it ends with status 1 and
# one line on standard error, before it reads or writes anything of the user's.
source "$(dirname "$0")/lib.sh"
e2e_layout no_display
install_launcher

status=0
(
  cd "$E2E_WORK"
  exec env -i PATH="$PATH" HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_HOME/.config" \
    XDG_DATA_HOME="$E2E_HOME/.local/share" XDG_RUNTIME_DIR="$E2E_WORK/runtime" \
    timeout 30 "$E2E_INSTALL/marrowfell-launcher"
) >"$E2E_LOGS/run.out" 2>"$E2E_LOGS/run.err" || status=$?

expect_eq "$status" 1 "exit status without a display"
expect_eq "$(wc -l < "$E2E_LOGS/run.err")" 1 "lines on standard error"
grep -qE '^Error: GLFW error: .+' "$E2E_LOGS/run.err" ||
  e2e_fail "not a GLFW error line: $(cat "$E2E_LOGS/run.err")"
[ -s "$E2E_LOGS/run.out" ] && e2e_fail "output on standard output: $(cat "$E2E_LOGS/run.out")"
expect_eq "$(find "$E2E_HOME" -mindepth 1 | wc -l)" 0 "files written under the home folder"
expect_eq "$(ls -A "$E2E_INSTALL")" marrowfell-launcher "install folder"
echo "no_display: PASS" >&2
