#!/usr/bin/env bash
# The demo: installs what is missing, builds the launcher for a local CDN, publishes
# a demo release (a small stand-in client, version 1.4.2), serves it over HTTPS on
# 127.0.0.1 and runs the launcher's first run. The launcher runs from
# build/demo/install with HOME (and the XDG folders) under build/demo/home: the
# user's own home is never touched.
#
# With a display the launcher opens on it and you click through (tick the box,
# Install); close the client's window to end the demo. Without one (or with
# --headless) it runs on a virtual display (Xvfb), clicks through by itself, and
# saves a PNG of every screen it passes, printing where they are.
#
# The release is signed with a throwaway key made in build/release-key, whose public
# key the demo's launcher is built with (scripts/release_key.sh).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

headless=0
[ "${1:-}" = "--headless" ] && headless=1
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then headless=1; fi

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target release demo-client demo-client-next e2e-reaper e2e-screen
bash scripts/build_local_cdn_launcher.sh >/dev/null

export E2E_ARTIFACTS_ROOT="$repo/build"
source "$repo/scripts/e2e_env.sh"

e2e_layout demo
trap e2e_stop_everything EXIT

if ((headless)); then
  xvfb_start
  echo "demo: no display here; running on a virtual display ($DISPLAY) and clicking through"
  # The payload is slowed to 256 KiB/s so that the progress screen can be seen.
  first_run 256k
  # The launcher has ended; what is left on the screen is the client's window.
  sleep 1
  capture_screen "$E2E_SHOTS/$(printf '%02d' $(($(ls "$E2E_SHOTS" | wc -l) + 1)))-client-window.png"
  echo
  echo "demo: the launcher installed and started client $(client_field 1 version) from $E2E_INSTALL"
  echo "demo: screens saved in $E2E_SHOTS:"
  ls "$E2E_SHOTS" | sed 's/^/  /'
else
  install_launcher
  publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
  MARROWFELL_CDN_RATE=256k cdn_start
  echo "demo: local CDN at $(cdn_url); the launcher window opens now on $DISPLAY"
  launcher_start
  status="$(exit_status_of "$E2E_PID" 86400)"
  echo "demo: the launcher ended with status $status"
  if [ "$(client_starts)" -ge 1 ]; then
    client_pid="$(client_field 1 pid)"
    echo "demo: client $(client_field 1 version) runs from $E2E_INSTALL; close its window to end the demo"
    while [ -d "/proc/$client_pid" ]; do sleep 0.5; done
  fi
fi
echo "demo: install folder $E2E_INSTALL, settings $E2E_SETTINGS, shortcut $E2E_SHORTCUT"
if [ -n "$(release_public_key)" ]; then
  echo "demo: the release was signed with the throwaway key in $(dirname "$(release_secret_key)"), and the launcher checked it"
fi
