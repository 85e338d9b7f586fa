#!/usr/bin/env bash
# The pieces the launcher tests stand on, checked without the launcher: the release
# tool's output served over HTTPS by the local CDN and trusted through its authority,
# start and stop of the CDN, the demo client's record and window on the test display,
# the process exit log and the screen captures.
source "$(dirname "$0")/lib.sh"
e2e_init harness

publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
cdn_start
cdn_start  # a second start while running changes nothing
expect_eq "$(bash "$E2E_CDN_SCRIPT" status)" running "CDN status"

url="$(cdn_url)"
curl -sS --fail --cacert "$(cdn_ca)" "$url/latest.json?nocache=1" -o "$E2E_WORK/latest.json" ||
  e2e_fail "manifest not served over HTTPS with the local authority"
grep -q "\"url\": \"$url/client/1.4.2/$(platform_key).zst\"" "$E2E_WORK/latest.json" ||
  e2e_fail "manifest does not name the payload: $(cat "$E2E_WORK/latest.json")"
curl -sS --fail --cacert "$(cdn_ca)" "$url/client/1.4.2/$(platform_key).zst" | zstd -d -q -o "$E2E_WORK/client.out" ||
  e2e_fail "payload not served or not Zstandard"
expect_same_file "$E2E_WORK/client.out" "$E2E_DEMO_CLIENT"
expect_eq "$(manifest_fetches)" 1 "manifest requests in the access log"
# Only the authority generated for the run is trusted; the system roots do not know it.
curl -sS -o /dev/null "$url/latest.json" 2>/dev/null && e2e_fail "CDN certificate trusted without its authority"

cdn_stop
cdn_stop  # stopping a stopped CDN is fine
curl -sS -o /dev/null --cacert "$(cdn_ca)" "$url/latest.json" 2>/dev/null && e2e_fail "CDN still answers after stop"
cdn_start
curl -sS --fail -o /dev/null --cacert "$(cdn_ca)" "$url/latest.json" || e2e_fail "CDN does not answer after restart"

# The demo client, installed as the launcher would install it, started from elsewhere.
cp "$E2E_DEMO_CLIENT" "$E2E_INSTALL/client"
before="$(date +%s.%N)"
run_program "$E2E_INSTALL/client"
client_pid="$E2E_PID"
wait_until 20 "the client window" window_shown 'Marrowfell Client 1.4.2' >/dev/null
wait_for_client_starts 1 10
expect_eq "$(client_starts)" 1 "client records"
expect_eq "$(client_field 1 pid)" "$client_pid" "recorded pid"
expect_eq "$(client_field 1 exe)" "$E2E_INSTALL/client" "recorded executable"
expect_eq "$(client_field 1 cwd)" "$E2E_WORK" "recorded working folder"
expect_eq "$(client_field 1 argc)" 0 "recorded argument count"
awk -v t="$(client_field 1 started)" -v a="$before" -v b="$(date +%s.%N)" 'BEGIN { exit !(t >= a && t <= b) }' ||
  e2e_fail "recorded start time $(client_field 1 started) not within $before..now"
shot="$E2E_SHOTS/client-window.png"
capture "$shot" && e2e_fail "a launcher window capture without a launcher window"
capture_screen "$shot"
expect_eq "$(image_size "$shot")" 1280x1024 "screen capture size"
# The client window (dark panel, light text) sits in the top-left corner of the bare root.
convert "$shot" -crop 360x140+0+0 +repage "$E2E_WORK/client-crop.png"
# The fast window grab sees the same pixels as ImageMagick's capture of the screen.
described="$("$E2E_SCREEN" grab 'Marrowfell Client 1.4.2' "$E2E_WORK/client-grab.ppm")" ||
  e2e_fail "e2e-screen found no client window"
expect_eq "${described%% *}" 360x140 "size of the grabbed client window"
expect_eq "$(compare -metric AE "$E2E_WORK/client-grab.ppm" "$E2E_WORK/client-crop.png" null: 2>&1)" 0 \
  "pixels differing between the grab and the screen capture"
(($(colour_count "$E2E_WORK/client-crop.png") > 10)) || e2e_fail "client window looks blank"
(($(pixel_count "$E2E_WORK/client-crop.png" 255 255 255 40) > 30)) || e2e_fail "no text in the client window"
stop_pid "$client_pid"
expect_eq "$(exit_status_of "$client_pid")" "signal 15" "client end in the exit log"
grep -q "comm=client " "$E2E_EXITS" || e2e_fail "exit log does not name the client"

# Without a display the client records its start and ends at once.
(cd "$E2E_INSTALL" && env -u DISPLAY ./client --flag "two words") || e2e_fail "client without display failed"
expect_eq "$(client_field 2 argc)" 2 "second record's argument count"
expect_eq "$(sed -n 2p "$E2E_CLIENT_RECORD" | cut -f7-)" "$(printf 'arg=--flag\targ=two words')" "arguments"
