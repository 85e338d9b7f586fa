# shellcheck shell=bash
# Shared library of the end-to-end tests, sourced by each test script.
#
# Every test gets its own folder under E2E_ARTIFACTS_ROOT (kept after the run):
#   home/      HOME of every program the test starts (XDG folders inside it)
#   install/   the folder the launcher runs from, and so installs into
#   site/      the release folder the local CDN serves
#   cdn-run/   nginx's configuration and logs (access.log: one line per request)
#   logs/      standard output and error of each run, and the process exit log
#   screens/   a PNG of every screen the test saw, numbered in order (screens-2x/ on
#              a display of twice the density, see e2e_dense_display)
# plus its own X display (Xvfb, 1280x1024). The local CDN's port is shared, so CTest
# runs these tests one at a time (RESOURCE_LOCK).
#
# Environment set by CTest (and by scripts/e2e_env.sh): MARROWFELL_SOURCE_DIR,
# E2E_ARTIFACTS_ROOT, E2E_RELEASE_TOOL, E2E_DEMO_CLIENT, E2E_DEMO_CLIENT_NEXT, E2E_REAPER,
# E2E_SCREEN; the build folder E2E_BUILD_DIR with its local-CDN launchers
# E2E_LAUNCHER_BUILD and E2E_LAUNCHER_NEXT_BUILD (one version up) and the generated
# settings data of the first (NAME=VALUE lines), E2E_LAUNCHER_SETTINGS; and E2E_MANIFEST_CHECK, which
# only the signed-release roads need.
set -euo pipefail
export LC_ALL=C  # stable sorting and number formats in every check

: "${MARROWFELL_SOURCE_DIR:?}" "${E2E_ARTIFACTS_ROOT:?}" "${E2E_RELEASE_TOOL:?}"
: "${E2E_DEMO_CLIENT:?}" "${E2E_DEMO_CLIENT_NEXT:?}" "${E2E_REAPER:?}" "${E2E_SCREEN:?}"
: "${E2E_BUILD_DIR:?}" "${E2E_LAUNCHER_BUILD:?}" "${E2E_LAUNCHER_NEXT_BUILD:?}"
: "${E2E_LAUNCHER_SETTINGS:?}"

E2E_CDN_SCRIPT="$MARROWFELL_SOURCE_DIR/scripts/local_cdn.sh"
E2E_WINDOW_TITLE="Marrowfell Launcher"
E2E_WINDOW_SIZE="500x420"
E2E_SCALE=1  # pixels per point of the test's display

E2E_RUN=0
E2E_XVFB_PID=""
E2E_REAPER_PIDS=()

e2e_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }

e2e_fail() {
  e2e_log "FAIL: $*"
  failure_screenshot
  exit 1
}

# expect_eq ACTUAL EXPECTED WHAT
expect_eq() {
  [ "$1" = "$2" ] || e2e_fail "$3: expected '$2', got '$1'"
}

# need_programs NAME...: fails, naming the Debian package, when one of these programs is
# not where Debian installs programs. tests/programs.txt names each one's package; a
# program missing from it fails too, so that every program a road runs is listed there.
need_programs() {
  local name package missing=()
  for name in "$@"; do
    package="$(awk -v name="$name" '!/^#/ && $1 == name { print $2 }' \
      "$MARROWFELL_SOURCE_DIR/tests/programs.txt")"
    [ -n "$package" ] || e2e_fail "$name is not listed in tests/programs.txt (with its package)"
    PATH=/usr/bin:/usr/sbin:/bin:/sbin command -v "$name" >/dev/null ||
      missing+=("$name (Debian package $package)")
  done
  ((${#missing[@]} == 0)) || e2e_fail "not installed: ${missing[*]}; scripts/setup.sh installs them"
}

expect_file() { [ -f "$1" ] || e2e_fail "missing file $1"; }
expect_no_file() { [ ! -e "$1" ] || e2e_fail "unexpected file $1"; }
expect_same_file() { cmp -s "$1" "$2" || e2e_fail "$1 differs from $2"; }

# wait_until TIMEOUT_SECONDS WHAT COMMAND...: polls COMMAND every 0.2 s. COMMAND runs
# anew each time, so a condition that reads the state must be a command (a function
# below), never a "$(...)" in the arguments: that would be read once, at the call.
wait_until() {
  local timeout="$1" what="$2"
  shift 2
  local deadline=$((SECONDS + timeout))
  until "$@"; do
    ((SECONDS < deadline)) || e2e_fail "timed out after ${timeout}s waiting for $what"
    sleep 0.2
  done
}

# --- the test's folder and display -------------------------------------------

# e2e_init NAME: the test's folder, its own display, and the cleanup at exit.
e2e_init() {
  e2e_layout "$1"
  trap e2e_cleanup EXIT
  xvfb_start
  e2e_log "$E2E_NAME: working in $E2E_WORK on display $DISPLAY"
}

# e2e_layout NAME: a fresh folder for a run under E2E_ARTIFACTS_ROOT and the names of
# everything in it.
e2e_layout() {
  E2E_NAME="$1"
  E2E_WORK="$E2E_ARTIFACTS_ROOT/$E2E_NAME"
  rm -rf "$E2E_WORK"
  E2E_HOME="$E2E_WORK/home"
  E2E_INSTALL="$E2E_WORK/install"
  E2E_SITE="$E2E_WORK/site"
  E2E_LOGS="$E2E_WORK/logs"
  E2E_SHOTS="$E2E_WORK/screens"
  mkdir -p "$E2E_HOME" "$E2E_INSTALL" "$E2E_SITE" "$E2E_LOGS" "$E2E_SHOTS" "$E2E_WORK/runtime"
  chmod 700 "$E2E_WORK/runtime"
  export MARROWFELL_CDN_RUN_DIR="$E2E_WORK/cdn-run"
  E2E_ACCESS_LOG="$MARROWFELL_CDN_RUN_DIR/access.log"
  E2E_SETTINGS="$E2E_HOME/.config/Marrowfell/launcher_config.json"
  E2E_SHORTCUT="$E2E_HOME/.local/share/applications/com.marrowfell.launcher.desktop"
  E2E_CLIENT_RECORD="$E2E_INSTALL/client-run.txt"
}

xvfb_start() {
  local display_file="$E2E_LOGS/xvfb-display"
  : > "$display_file"
  # -displayfd: Xvfb picks a free display itself and writes its number once it
  # accepts connections, so parallel runs never collide. -noreset: the server keeps
  # what a client set (the Xft.dpi of e2e_dense_display) after that client is gone.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$display_file" \
    >"$E2E_LOGS/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  wait_until 20 "Xvfb to start" grep -q '[0-9]' "$display_file"
  export DISPLAY=":$(tr -dc '0-9' < "$display_file")"
}

# e2e_dense_display: the test's display at twice the usual density, stated as a desktop
# states it (Xft.dpi in the server's resource database, which the launcher reads when
# it starts): its window is then 1000 x 840 pixels, and captures go to screens-2x/.
e2e_dense_display() {
  echo "Xft.dpi: 192" | xrdb -nocpp -merge || e2e_fail "xrdb cannot set Xft.dpi on $DISPLAY"
  E2E_SCALE=2
  E2E_WINDOW_SIZE="1000x840"
  rmdir "$E2E_SHOTS"
  E2E_SHOTS="$E2E_WORK/screens-2x"
  mkdir -p "$E2E_SHOTS"
}

# Ends, by process id, every process whose executable lies in this run's folder
# (launchers, relayed launchers, clients), then the helpers this run started.
e2e_stop_everything() {
  set +e
  local pids=() exe pid
  for exe in /proc/[0-9]*/exe; do
    pid="${exe#/proc/}"
    pid="${pid%/exe}"
    [[ "$(readlink "$exe" 2>/dev/null)" == "$E2E_WORK"/* ]] && pids+=("$pid")
  done
  if ((${#pids[@]})); then
    kill -TERM "${pids[@]}" 2>/dev/null
    # Half a second to end on their own, then no more.
    local deadline=$((SECONDS + 1)) alive=1
    while ((alive && SECONDS <= deadline)); do
      alive=0
      for pid in "${pids[@]}"; do [ -d "/proc/$pid" ] && alive=1; done
      ((alive)) && sleep 0.05
    done
    kill -KILL "${pids[@]}" 2>/dev/null
  fi
  for pid in "${E2E_REAPER_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  bash "$E2E_CDN_SCRIPT" stop >/dev/null 2>&1
  if [ -n "$E2E_XVFB_PID" ]; then
    kill -TERM "$E2E_XVFB_PID" 2>/dev/null
    wait "$E2E_XVFB_PID" 2>/dev/null
  fi
}

e2e_cleanup() {
  local status=$?
  set +e
  e2e_stop_everything
  echo "$E2E_NAME: screens in $E2E_SHOTS:" >&2
  ls "$E2E_SHOTS" >&2 2>/dev/null
  echo "$E2E_NAME: logs in $E2E_LOGS" >&2
  if [ "$status" -eq 0 ]; then echo "$E2E_NAME: PASS" >&2; else echo "$E2E_NAME: FAIL" >&2; fi
  exit "$status"
}

# --- releases and the CDN ------------------------------------------------------

cdn_start() { bash "$E2E_CDN_SCRIPT" start "$E2E_SITE" >/dev/null; }
cdn_stop() { bash "$E2E_CDN_SCRIPT" stop; }
cdn_url() { bash "$E2E_CDN_SCRIPT" url; }
cdn_ca() { bash "$E2E_CDN_SCRIPT" ca; }

# launcher_setting NAME: a value the local-CDN launcher was built with (a field of
# app::BuildSettings), read from the settings data the build writes beside its source.
launcher_setting() {
  [ -f "$E2E_LAUNCHER_SETTINGS" ] || e2e_fail "no settings data $E2E_LAUNCHER_SETTINGS (configure the build)"
  sed -n "s/^$1=//p" "$E2E_LAUNCHER_SETTINGS"
}

# The manifest key the local-CDN launcher was built for.
platform_key() { launcher_setting platform_key; }

# --- signed releases -------------------------------------------------------------
# The local-CDN launchers check signatures by the throwaway release key
# (scripts/release_key.sh) unless they were built without one; publish signs to match.

# The public key line the local-CDN launcher was built with; empty when none.
release_public_key() { launcher_setting release_public_key; }
release_secret_key() { bash "$MARROWFELL_SOURCE_DIR/scripts/release_key.sh" secret; }
# sign_file FILE: FILE.minisig made anew, as the release tool makes it.
sign_file() { minisign -S -s "$(release_secret_key)" -m "$1" >/dev/null; }

# publish --client FILE --client-version V [--launcher FILE --launcher-version V]
publish() {
  local signing=()
  [ -n "$(release_public_key)" ] && signing=(--sign --sign-key "$(release_secret_key)")
  "$E2E_RELEASE_TOOL" --out "$E2E_SITE" --base-url "$(cdn_url)" --platform "$(platform_key)" \
    --updated "e2e $E2E_NAME" "${signing[@]}" "$@" >>"$E2E_LOGS/release.log" 2>&1 ||
    e2e_fail "release tool failed: $(tail -n 3 "$E2E_LOGS/release.log")"
}

# Requests the launcher made for the manifest (the query carries the time).
# Both count 0 while the CDN has never run (no log yet).
access_log_count() { if [ -f "$E2E_ACCESS_LOG" ]; then grep -c "$1" "$E2E_ACCESS_LOG" || true; else echo 0; fi; }
manifest_fetches() { access_log_count 'GET /latest.json?nocache=[0-9]'; }
# Seconds (with milliseconds) at which they were logged, one per line.
manifest_fetch_times() { grep 'GET /latest.json?nocache=[0-9]' "$E2E_ACCESS_LOG" | cut -d' ' -f1; }
payload_fetches() { access_log_count "\"GET $1 "; }
manifest_fetches_at_least() { (($(manifest_fetches) >= $1)); }

# --- running the launcher ------------------------------------------------------

# install_launcher [BUILD]: puts a launcher build into the install folder under its
# build name, as a user who unpacked it there would.
install_launcher() {
  local build="${1:-$E2E_LAUNCHER_BUILD}"
  expect_file "$build"
  # The address is fixed when the build is configured; the server reads it from the
  # environment now.
  expect_eq "$(launcher_setting cdn_url)" "$(cdn_url)" \
    "the local-CDN launcher's CDN (MARROWFELL_CDN_PORT when the build was configured)"
  cp "$build" "$E2E_INSTALL/marrowfell-launcher.tmp"
  mv -f "$E2E_INSTALL/marrowfell-launcher.tmp" "$E2E_INSTALL/marrowfell-launcher"
}

# run_program EXE ARGS...: starts EXE in the test's environment, from the test's
# folder (not the install folder), under the reaper. Sets E2E_PID to its pid and
# E2E_EXITS to the file where the reaper logs every exit of its process tree.
run_program() {
  E2E_RUN=$((E2E_RUN + 1))
  E2E_EXITS="$E2E_LOGS/exits-$E2E_RUN.log"
  E2E_STDERR="$E2E_LOGS/run-$E2E_RUN.err"
  : > "$E2E_EXITS"
  # A desktop session's X server wants its cookie, which lives in the real home;
  # only Xlib reads it. Xvfb needs none.
  local xauthority="${XAUTHORITY:-$HOME/.Xauthority}"
  [ -f "$xauthority" ] || xauthority=""
  (
    cd "$E2E_WORK"
    exec env -i PATH="$PATH" DISPLAY="$DISPLAY" ${xauthority:+XAUTHORITY="$xauthority"} HOME="$E2E_HOME" \
      XDG_CONFIG_HOME="$E2E_HOME/.config" XDG_DATA_HOME="$E2E_HOME/.local/share" \
      XDG_CACHE_HOME="$E2E_HOME/.cache" XDG_STATE_HOME="$E2E_HOME/.local/state" \
      XDG_RUNTIME_DIR="$E2E_WORK/runtime" \
      "$E2E_REAPER" "$E2E_EXITS" -- "$@"
  ) >"$E2E_LOGS/run-$E2E_RUN.out" 2>"$E2E_STDERR" &
  E2E_REAPER_PIDS+=($!)
  wait_until 10 "the program to start" grep -q '^start pid=' "$E2E_EXITS"
  E2E_PID="$(sed -n 's/^start pid=//p' "$E2E_EXITS")"
  e2e_log "run $E2E_RUN: pid $E2E_PID: $*"
}

launcher_start() { run_program "$E2E_INSTALL/marrowfell-launcher" "$@"; }

# The pid of a running installed launcher copy. (find's status is dropped: it fails
# whenever a process ends while it reads the table.)
installed_launcher_pid() {
  local pid
  pid="$(pids_running "$E2E_INSTALL/launcher" | head -n 1)" || true
  [ -n "$pid" ] && echo "$pid"
}

# Starts the desktop entry as a desktop's menu does, through GLib's loader
# (`gio launch`), which must end well at once. E2E_PID is then the launcher it
# started. gio gets a bus address it cannot use, so that it starts no session bus.
launcher_start_from_shortcut() {
  expect_file "$E2E_SHORTCUT"
  run_program "$(command -v env)" DBUS_SESSION_BUS_ADDRESS=disabled: gio launch "$E2E_SHORTCUT"
  local gio_pid="$E2E_PID"
  wait_until 10 "the shortcut to start the installed launcher" installed_launcher_pid >/dev/null
  E2E_PID="$(installed_launcher_pid)"
  expect_eq "$(exit_status_of "$gio_pid" 10)" 0 "gio launch exit status"
  e2e_log "run $E2E_RUN: the shortcut started the launcher as pid $E2E_PID"
}

# The shortcut as the desktop's own tools see it: desktop-file-validate passes it
# without a word, and GLib finds it by its id in the home's data folder (as a menu
# does, with no system folder to fall back on), reads the installed launcher copy
# in its command and loads its icon, a 256-pixel PNG. (That the command really
# starts the launcher is the second run's test, which starts it with gio.)
expect_shortcut_accepted_by_desktop() {
  expect_file "$E2E_SHORTCUT"
  local said
  said="$(desktop-file-validate "$E2E_SHORTCUT" 2>&1)" || e2e_fail "desktop-file-validate refused the shortcut: $said"
  [ -z "$said" ] || e2e_fail "desktop-file-validate warns about the shortcut: $said"
  said="$(env -i HOME="$E2E_HOME" XDG_DATA_HOME="$E2E_HOME/.local/share" \
    XDG_DATA_DIRS="$E2E_WORK/no-system-data" /usr/bin/python3 -c "$E2E_GLIB_LOOKUP" \
    "$(basename "$E2E_SHORTCUT")" 2>&1)" || e2e_fail "GLib's lookup of the shortcut failed: $said"
  expect_eq "$said" "$E2E_SHORTCUT"$'\n'"\"$E2E_INSTALL/launcher\" %U"$'\n'"True 256 256" \
    "the shortcut as GLib reads it"
}

# The entry's file, its command, and whether its icon loads as a PNG with its width
# and height.
E2E_GLIB_LOOKUP='
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
app = Gio.DesktopAppInfo.new(sys.argv[1])
if app is None:
    sys.exit("no application with the id " + sys.argv[1])
stream, _ = app.get_icon().load(256, None)
head = stream.read_bytes(24, None).get_data()
print(app.get_filename())
print(app.get_commandline())
print(head[:8] == b"\x89PNG\r\n\x1a\n", int.from_bytes(head[16:20], "big"),
      int.from_bytes(head[20:24], "big"))
'

# Exit status of a process of the current run (the launcher by default), waiting
# up to TIMEOUT seconds for it to end; "signal N" when a signal ended it.
exit_status_of() {
  local pid="${1:-$E2E_PID}" timeout="${2:-60}"
  wait_until "$timeout" "process $pid to end" grep -qE "^(exit|signal) pid=$pid " "$E2E_EXITS"
  sed -n -e "s/^exit pid=$pid .*status=//p" -e "s/^signal pid=$pid .*signal=/signal /p" \
    "$E2E_EXITS"
}

process_alive() { [ -d "/proc/$1" ] && ! grep -qE "^(exit|signal) pid=$1 " "$E2E_EXITS"; }

# Pids of running processes started from FILE (compared by path). One find for the
# whole table: a readlink per process takes long enough to miss a short-lived one.
pids_running() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$1" 2>/dev/null | cut -d/ -f3
}

stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait_until 10 "process $1 to stop" test ! -d "/proc/$1"
}

# --- the client's own record -------------------------------------------------------

client_starts() { if [ -f "$E2E_CLIENT_RECORD" ]; then wc -l < "$E2E_CLIENT_RECORD"; else echo 0; fi; }
client_starts_at_least() { (($(client_starts) >= $1)); }

wait_for_client_starts() {
  local count="$1" timeout="${2:-60}"
  wait_until "$timeout" "client start number $count" client_starts_at_least "$count"
}

# client_field N FIELD: a field (version, pid, started, exe, cwd, argc) of the Nth start.
client_field() {
  sed -n "${1}p" "$E2E_CLIENT_RECORD" | tr '\t' '\n' | sed -n "s/^$2=//p" | head -n 1
}

# The Nth client start ran the installed client from the install folder, without
# arguments, as VERSION.
expect_client_run() {
  local n="$1" version="$2"
  expect_eq "$(client_field "$n" version)" "$version" "version of client start $n"
  expect_eq "$(client_field "$n" exe)" "$E2E_INSTALL/client" "executable of client start $n"
  expect_eq "$(client_field "$n" cwd)" "$E2E_INSTALL" "working folder of client start $n"
  expect_eq "$(client_field "$n" argc)" "0" "arguments of client start $n"
}

# After a refused update on the error screen: the launcher still waits there, and the
# install folder holds the first run's client exactly as it was, started once.
expect_refused_update_left_the_first_run() {
  process_alive "$E2E_PID" || e2e_fail "the launcher ended on the error"
  expect_same_file "$E2E_INSTALL/client" "$E2E_DEMO_CLIENT"
  expect_eq "$(stat -c %a "$E2E_INSTALL/client")" 755 "client mode"
  expect_eq "$(ls -A "$E2E_INSTALL" | tr '\n' ' ')" \
    "client client-run.txt launcher marrowfell-launcher " "install folder"
  expect_eq "$(client_starts)" 1 "client starts"
}

# --- the window ------------------------------------------------------------------

# window_shown TITLE: the id of a mapped window with exactly that title.
window_shown() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .; }
launcher_window() { window_shown "$E2E_WINDOW_TITLE"; }

# window_described: e2e-screen's "WIDTHxHEIGHT COLOURS KIND" of the launcher window now;
# fails when none is shown.
window_described() {
  local ppm="$E2E_WORK/.window.ppm"
  "$E2E_SCREEN" grab "$E2E_WINDOW_TITLE" "$ppm" >/dev/null 2>&1 || return 1
  "$E2E_SCREEN" kind "$ppm"
}
# The window has its first frame drawn: its full size, more than one colour.
window_drawn() {
  local size colours kind
  read -r size colours kind <<< "$(window_described)" || return 1
  [ "$size" = "$E2E_WINDOW_SIZE" ] && ((colours > 1))
}
# window_shows KIND: the launcher window shows that kind of screen (e2e-screen's kinds).
window_shows() {
  local size colours kind
  read -r size colours kind <<< "$(window_described)" || return 1
  [ "$kind" = "$1" ] && ((colours > 1))
}

wait_for_launcher_window() {
  wait_until "${1:-30}" "the launcher window" launcher_window >/dev/null
  wait_until 10 "the launcher window's first frame" window_drawn
}

# WINDOW_X WINDOW_Y WIDTH HEIGHT of the launcher window on the screen.
# One xdotool for both the search and the geometry: this runs several times a second
# while screens are recorded.
window_geometry() {
  local shell X="" Y="" WIDTH="" HEIGHT="" SCREEN WINDOW
  shell="$(xdotool search --onlyvisible --limit 1 --name "^$E2E_WINDOW_TITLE\$" \
    getwindowgeometry --shell 2>/dev/null)" || return 1
  eval "$shell"
  [ -n "$WIDTH" ] || return 1
  echo "$X $Y $WIDTH $HEIGHT"
}

# Captures of the launcher window go through e2e-screen (tests/e2e/screen.cpp): it
# grabs and sorts a screen in milliseconds, where ImageMagick takes a quarter second.

# capture FILE: the launcher window as a PNG; fails when no launcher window is shown.
capture() {
  local ppm="$1.ppm"
  "$E2E_SCREEN" grab "$E2E_WINDOW_TITLE" "$ppm" >/dev/null || { rm -f "$ppm"; return 1; }
  convert "$ppm" "$1"
  rm -f "$ppm"
}

# capture_screen FILE: the whole screen as a PNG.
capture_screen() { import -display "$DISPLAY" -window root "$1"; }

# keep_capture FILE NAME: files a capture of the launcher window (PNG or PPM) as
# screens/NN-NAME.png and prints the path. Every kept screen must be the whole window
# with something drawn on it. The number comes from the folder, not a variable, since
# callers often run in a subshell.
keep_capture() {
  local file="$1" count kept size colours
  count="$(find "$E2E_SHOTS" -maxdepth 1 -name '[0-9]*.png' | wc -l)"
  kept="$E2E_SHOTS/$(printf '%02d' $((count + 1)))-$2.png"
  convert "$file" "$kept"
  rm -f "$file"
  size="$(image_size "$kept")"
  colours="$(colour_count "$kept")"
  [ "$size" = "$E2E_WINDOW_SIZE" ] || e2e_fail "capture $kept is $size, not the ${E2E_WINDOW_SIZE} window"
  ((colours > 1)) || e2e_fail "capture $kept is blank ($colours colour)"
  echo "$kept"
}

# screenshot NAME: captures the launcher window now, keeps it, prints its path.
screenshot() {
  capture "$E2E_SHOTS/.capture.png" || e2e_fail "no launcher window to capture for $1"
  keep_capture "$E2E_SHOTS/.capture.png" "$1"
}

# The state of the screen when a test fails: the window when there is one, else the
# whole screen (the client's window, or nothing).
failure_screenshot() {
  [ -n "${E2E_SHOTS:-}" ] || return 0  # failed before the test had its folder
  local file="$E2E_SHOTS/zz-failure-state.png"
  capture "$file" 2>/dev/null || capture_screen "$file" 2>/dev/null || true
}


image_size() { identify -format '%wx%h' "$1"; }

# pixel_count IMAGE R G B TOLERANCE: how many pixels have every channel within
# TOLERANCE of the colour (summed from the colour histogram).
pixel_count() {
  convert "$1" -alpha off -depth 8 -format '%c' histogram:info:- |
    awk -v r="$2" -v g="$3" -v b="$4" -v t="$5" '
      function abs(v) { return v < 0 ? -v : v }
      NF > 0 { n = $1 + 0; sub(/^[^(]*\(/, ""); split($0, c, /[,)]/)
        if (abs(c[1] - r) <= t && abs(c[2] - g) <= t && abs(c[3] - b) <= t) sum += n }
      END { print sum + 0 }'
}

# Pixels in the colour of the keyboard's focus rectangle (a ticked box's mark has it too).
focus_pixels() { pixel_count "$1" 66 150 250 12; }

# Number of distinct colours: a blank or single-colour capture has one or two.
colour_count() { identify -format '%k' "$1"; }

# click X Y: a primary click at a point of the launcher window.
click() {
  local geometry x y w h
  geometry="$(window_geometry)" || e2e_fail "no launcher window to click"
  read -r x y w h <<< "$geometry"
  xdotool mousemove --sync $((x + $1)) $((y + $2))
  sleep 0.3
  # Press and release apart, as a hand would: both in one batch of events would
  # leave the release to a later frame of the GUI.
  xdotool mousedown 1
  sleep 0.1
  xdotool mouseup 1
  sleep 0.3
}

# press_key KEY: a key pressed and released apart, as click does with the button
# (xdotool's names: Tab, shift+Tab, space, Return). Without a window manager the
# launcher window keeps the focus it takes when shown, so the keys go to it.
press_key() {
  xdotool keydown "$1"
  sleep 0.1
  xdotool keyup "$1"
  sleep 0.3
}

# --- finding things on the screen --------------------------------------------------
#
# Widgets are found by their colour in the dark theme rather than by fixed
# coordinates, so a change of layout moves the click with the widget. The colours
# are those of the theme's frame (check box) and button over the window background.
E2E_FRAME_COLOUR="${E2E_FRAME_COLOUR:-29 47 73}"
E2E_BUTTON_COLOUR="${E2E_BUTTON_COLOUR:-35 69 109}"
# How far (ImageMagick's colour distance) a pixel may lie from the colour: enough
# for the anti-aliased edges, far too little to reach the next colour of the theme.
E2E_COLOUR_FUZZ="${E2E_COLOUR_FUZZ:-4%}"

# colour_blobs IMAGE R G B MIN_AREA: "x y width height" of each connected patch of
# that colour with at least MIN_AREA pixels, from top to bottom.
colour_blobs() {
  local colour="rgb($2,$3,$4)"
  convert "$1" -alpha off -fuzz "$E2E_COLOUR_FUZZ" -fill black +opaque "$colour" \
    -fill white -opaque "$colour" \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk -v min="$5" 'NR > 1 && $NF ~ /255/ && $4 >= min {
      split($2, g, /[x+]/); print g[3], g[4], g[1], g[2] }' | sort -n -k2
}

# The centre of the agreement check box: the topmost square patch of frame colour.
find_checkbox() {
  local x y w h s="$E2E_SCALE"
  while read -r x y w h; do
    if ((w >= 10 * s && w <= 40 * s && (w - h) * (w - h) <= 16 * s * s)); then
      echo "$((x + w / 2)) $((y + h / 2))"
      return 0
    fi
  done < <(colour_blobs "$1" $E2E_FRAME_COLOUR 80)
  return 1
}

# The centre of the lowest enabled button (Install, Retry): a patch of button colour
# wider than tall (a ticked check box has that colour too, but is square).
find_button() {
  local x y w h found=""
  while read -r x y w h; do
    ((w >= 30 && h >= 15 && w >= h + 10)) && found="$((x + w / 2)) $((y + h / 2))"
  done < <(colour_blobs "$1" $E2E_BUTTON_COLOUR 300)
  [ -n "$found" ] && echo "$found"
}

# screen_kind IMAGE: which screen a window capture shows: error, eula, progress,
# launching or status (see tests/e2e/screen.cpp).
screen_kind() { convert "$1" ppm:- | "$E2E_SCREEN" kind - | cut -d' ' -f3; }

# expect_screens KIND...: each kind of screen was captured (screens/NN-*-KIND.png).
expect_screens() {
  local kind
  for kind in "$@"; do
    compgen -G "$E2E_SHOTS/[0-9]*-$kind.png" >/dev/null ||
      e2e_fail "no $kind screen among the captures: $(ls "$E2E_SHOTS" | tr '\n' ' ')"
  done
}

# wait_for_error_screen TIMEOUT: captures until the error screen shows; keeps it and
# prints its path.
wait_for_error_screen() {
  local deadline=$((SECONDS + ${1:-60})) ppm="$E2E_SHOTS/.probe.ppm" described
  while ((SECONDS < deadline)); do
    if described="$("$E2E_SCREEN" grab "$E2E_WINDOW_TITLE" "$ppm")" &&
      [ "${described##* }" = error ]; then
      keep_capture "$ppm" error
      return 0
    fi
    sleep 0.2
  done
  rm -f "$ppm"
  e2e_fail "no error screen within ${1:-60}s"
}

# capture_while_running NAME PID: until the process ends, keeps a capture each time
# the kind of screen changes (as NAME-KIND), to record the screens that pass by. A
# window mapped but not drawn yet (one colour) is no screen and is skipped.
capture_while_running() {
  local name="$1" pid="$2" ppm kind
  while read -r ppm; do
    kind="${ppm##*-}"
    keep_capture "$ppm" "$name-${kind%.ppm}" >/dev/null
  done < <("$E2E_SCREEN" watch "$E2E_WINDOW_TITLE" "$pid" "$E2E_SHOTS/.watch-$name")
}

# --- the road every test starts on -------------------------------------------------

# eula_accept: on the EULA screen (nothing fetched yet, Install disabled), ticks the
# box and clicks Install.
eula_accept() {
  wait_for_launcher_window
  # The first frame may show the agreement before its scrolling box is laid out.
  wait_until 10 "the agreement screen, laid out" window_shows eula
  local shot position
  shot="$(screenshot eula)"
  expect_eq "$(screen_kind "$shot")" eula "the first screen"
  expect_eq "$(manifest_fetches)" 0 "manifest requests before the EULA is accepted"
  find_button "$shot" >/dev/null && e2e_fail "Install is enabled before the box is ticked ($shot)"
  position="$(find_checkbox "$shot")" || e2e_fail "no agreement check box on $shot"
  click $position
  shot="$(screenshot eula-ticked)"
  position="$(find_button "$shot")" || e2e_fail "no enabled Install button on $shot"
  click $position
  # The acceptance is saved before anything else happens; the window itself may
  # keep showing the agreement while the update check holds its thread.
  wait_until 10 "the acceptance to be saved after the click on Install" test -f "$E2E_SETTINGS"
}

# first_run [RATE]: a fresh install folder with the launcher, client 1.4.2 published,
# the EULA accepted, the client installed and started. Leaves the client running and
# E2E_FIRST_CLIENT_PID set. Captures every screen on the way; a RATE such as 128k
# slows the payload down so that the progress screen stays long enough to be seen.
first_run() {
  install_launcher
  first_run_of_installed "$@"
}

# first_run_of_installed [RATE]: first_run with the launcher already in the install
# folder, put there some other way (an unpacked download).
first_run_of_installed() {
  publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
  MARROWFELL_CDN_RATE="${1:-}" cdn_start
  launcher_start
  eula_accept
  capture_while_running first-run "$E2E_PID"
  expect_eq "$(exit_status_of)" 0 "launcher exit status"
  wait_for_client_starts 1 10
  expect_client_run 1 1.4.2
  E2E_FIRST_CLIENT_PID="$(client_field 1 pid)"
}

# What the roads run through this library and the local CDN's script.
need_programs Xvfb xdotool xrdb convert import identify compare desktop-file-validate gio \
  python3 minisign nginx openssl curl zstd
