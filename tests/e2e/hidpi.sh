#!/usr/bin/env bash
# A display at twice the usual density (Xft.dpi 192), and the keyboard: the window is
# 1000 x 840 pixels and every screen is captured at that size into screens-2x/. The box
# is ticked with the mouse (the pointer lands where the pixels say), Install and Retry
# are pressed from the keyboard: Shift+Tab to Install, Enter; the focus then waits on
# Retry, and Enter retries. A second run waits for a newer client.
source "$(dirname "$0")/lib.sh"
e2e_init hidpi
e2e_dense_display

install_launcher
publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
launcher_start
wait_for_launcher_window
wait_until 10 "the agreement screen, laid out" window_shows eula

shot="$(screenshot eula)"
expect_eq "$(screen_kind "$shot")" eula "the first screen"
position="$(find_checkbox "$shot")" || e2e_fail "no agreement check box on $shot"
click $position
ticked="$(screenshot eula-ticked)"
find_button "$ticked" >/dev/null || e2e_fail "the click at $position did not tick the box ($ticked)"
expect_eq "$(focus_pixels "$shot")" 0 "focus pixels before a key was pressed"

# Shift+Tab with no focus shown goes to the last widget; the focused button is drawn
# in the focus colour inside its rectangle.
press_key shift+Tab
focused="$(screenshot eula-install-focused)"
(($(focus_pixels "$focused") > $(focus_pixels "$ticked") + 400)) ||
  e2e_fail "Install does not show the keyboard's focus after Shift+Tab ($focused)"
press_key Return
wait_until 10 "the acceptance to be saved after Enter on Install" test -f "$E2E_SETTINGS"

# The CDN is down: the error screen, with the keyboard's focus moved on to Retry.
shot="$(wait_for_error_screen 60)"
(($(focus_pixels "$shot") > 400)) || e2e_fail "Retry does not show the keyboard's focus ($shot)"
MARROWFELL_CDN_RATE=512k cdn_start
press_key Return
capture_while_running retry "$E2E_PID"
expect_eq "$(exit_status_of)" 0 "launcher exit status"
wait_for_client_starts 1 10
expect_client_run 1 1.4.2
stop_pid "$(client_field 1 pid)"

# Nothing newer than the installed client: the waiting screen.
publish --client "$E2E_DEMO_CLIENT" --client-version 0.0.0
launcher_start --update-from=0.0.0
wait_for_launcher_window
wait_until 20 "the manifest request of the waiting run" manifest_fetches_at_least 2
wait_until 10 "the waiting screen" window_shows status
shot="$(screenshot waiting)"
expect_eq "$(screen_kind "$shot")" status "kind of the waiting screen"
stop_pid "$E2E_PID"

expect_screens eula eula-ticked error retry-progress retry-launching waiting
true
