#!/usr/bin/env bash
# Crash consistency at the file-system calls of real roads. For each road the launcher
# runs once from a saved starting state with the e2e-kill-point library preloaded
# (tests/e2e/kill_point.cpp), which names every call that changes the install,
# settings or menu folder; each one made after the manifest was served is a kill
# point. A run traced with `strace -f` as well comes first: a call strace saw change
# the folders that the library did not name fails the test. The road then runs again
# from the same state for each kill point, killed (SIGKILL) by the library right
# before that call, and after every kill:
#   - the client and the launchers are each the old build, the new build, or absent
#     where the road allows it, byte for byte;
#   - each settings file is absent only if it was before, and otherwise reads back;
#   - the menu entry is the old one or one the desktop's validator accepts, its icon
#     the old one or a whole PNG;
#   - the folders hold nothing but the launcher's files, staged files and kept bytes;
#   - a clean run then starts the new client, every launcher ending with status 0, and
#     leaves no staged file and no kept bytes behind.
# Then the road runs a few times under libfiu's random failures of file-system calls
# (fiu-run), each followed by the same checks and a clean run.
#
# Roads: client_update (a new client, and the shortcut step writing the launcher copy,
# menu entry, icon and settings again), self_update (the relay to a newer launcher,
# then its client update), resumed_download (a first install resuming kept bytes of a
# transfer cut by a crash) and patch_update (a new client built from a patch).
#
# Environment:
#   CRASH_POINTS  spread (default): the first and last kill point of each call kind
#                 and every CRASH_STEP-th (default 5); all: every kill point
#   CRASH_FAULT_RUNS  runs under random failures per road (default 2)
#   CRASH_ROADS   the roads to run (default: all four)
source "$(dirname "$0")/lib.sh"
need_programs strace fiu-run
e2e_init "crash_points${CRASH_POINTS:+_$CRASH_POINTS}"

CRASH_POINTS="${CRASH_POINTS:-spread}"
CRASH_STEP="${CRASH_STEP:-5}"
CRASH_FAULT_RUNS="${CRASH_FAULT_RUNS:-2}"
CRASH_ROADS="${CRASH_ROADS:-client_update self_update resumed_download patch_update}"
[[ "$CRASH_POINTS" =~ ^(spread|all)$ ]] || e2e_fail "CRASH_POINTS is spread or all, not $CRASH_POINTS"

CONFIG_DIR="$E2E_HOME/.config/Marrowfell"
MENU_DIR="$E2E_HOME/.local/share/applications"
ICON="$MENU_DIR/com.marrowfell.launcher.png"
FOLDERS=("$E2E_INSTALL" "$CONFIG_DIR" "$MENU_DIR")
BEFORE="$E2E_WORK/before"
POINTS="/usr/bin/python3 $(dirname "$0")/crash_points.py"
[ -f "${E2E_KILL_POINT:-}" ] || e2e_fail "E2E_KILL_POINT names no library: ${E2E_KILL_POINT:-unset}"
# Every call that can change a file or a folder, and the process calls that tell which
# program made it: what the listing run's trace holds to compare with the library.
TRACED=openat,open,creat,write,pwrite64,writev,pwritev,fchmod,fsync,fdatasync,close,rename
TRACED+=,renameat,renameat2,unlink,unlinkat,link,linkat,mkdir,mkdirat,ftruncate
TRACED+=,sync_file_range,clone,clone3,fork,vfork,execve
CRASH_AT="the starting state"

crash_fail() { e2e_fail "after a kill at $CRASH_AT: $*"; }

# --- the starting state ------------------------------------------------------------

save_state() {
  rm -rf "$BEFORE"
  mkdir -p "$BEFORE"
  cp -a "$E2E_INSTALL" "$E2E_HOME" "$BEFORE/"
}

restore_state() {
  rm -rf "$E2E_INSTALL" "$E2E_HOME"
  cp -a "$BEFORE/install" "$BEFORE/home" "$E2E_WORK/"
}

# The path a file of the folders had in the starting state.
before_path() { echo "$BEFORE/${1#"$E2E_WORK"/}"; }

# --- running and ending a run ------------------------------------------------------

# Pids of the processes started from the install folder (launchers and clients), and
# whether a launcher is among them. One find for the whole table, as pids_running (and
# its status dropped likewise).
run_pids() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$E2E_INSTALL/*" 2>/dev/null || true; } |
    cut -d/ -f3
}
launchers_running() {
  { find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$E2E_INSTALL/*" \
    ! -lname "$E2E_INSTALL/client" 2>/dev/null || true; } | grep -q .
}

run_ended() { ! kill -0 "${E2E_REAPER_PIDS[-1]}" 2>/dev/null; }
error_shown() { window_shows error; }
# A run is over when nothing of it is left, when its client started and no launcher
# is left, or when what is left shows the error screen (a relay whose new launcher
# died, a failed write).
run_settled() {
  run_ended && return 0
  if (($(client_starts) > CRASH_BASE_STARTS)) && ! launchers_running; then return 0; fi
  error_shown
}

# Stops what is left of the run (the client included) and waits for its reaper.
end_run() {
  local pids
  pids="$(run_pids)"
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null || true
    wait_until 10 "the run's processes to end" run_ended_or_kill
  fi
  wait "${E2E_REAPER_PIDS[-1]}" 2>/dev/null || true
}
run_ended_or_kill() {
  run_ended && return 0
  local pids
  pids="$(run_pids)"
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  return 1
}

# watched_run KEYS [KILL_AT [PROGRAM...]]: the road's launcher with the kill-point
# library preloaded, its keys written to KEYS, killed at the key KILL_AT when given
# (an empty one: never), run through PROGRAM when given, until settled.
watched_run() {
  local keys="$1" kill_at="${2:-}"
  shift 2 || shift $#
  local folders
  folders="$(IFS=:; echo "${FOLDERS[*]}")"
  CRASH_BASE_STARTS="$(client_starts)"
  # env sets the library for the launcher alone: a tracer in front of env is not
  # preloaded and changes no key.
  run_program "$@" "$(command -v env)" LD_PRELOAD="$E2E_KILL_POINT" \
    MARROWFELL_KILL_FOLDERS="$folders" MARROWFELL_KILL_WORK="$E2E_WORK" \
    MARROWFELL_KILL_LOG="$keys" MARROWFELL_KILL_AT="$kill_at" \
    "$E2E_INSTALL/marrowfell-launcher" "${ROAD_ARGS[@]}"
  wait_until 120 "the run to settle" run_settled
}

# --- the checks --------------------------------------------------------------------

# one_of FILE WHAT CHOICE...: FILE is byte for byte one of the CHOICE files, or absent
# where a CHOICE is the word absent.
one_of() {
  local file="$1" what="$2" choice
  shift 2
  for choice in "$@"; do
    if [ "$choice" = absent ]; then
      [ -e "$file" ] || return 0
    elif [ -f "$file" ] && cmp -s "$file" "$choice"; then
      return 0
    fi
  done
  crash_fail "$what ($file) is none of: $*"
}

# Whether a PNG is whole: its signature, then chunks whose CRCs hold, up to IEND.
PNG_WHOLE='
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("no PNG signature")
pos = 8
while True:
    if pos + 12 > len(data):
        sys.exit("cut before IEND")
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc = data[pos + 8 + length:pos + 12 + length]
    if len(body) != length or len(crc) != 4 or zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
        sys.exit("chunk %r cut or damaged" % kind)
    pos += 12 + length
    if kind == b"IEND":
        break
if pos != len(data):
    sys.exit("bytes after IEND")
'

# A state file of the settings folder: absent only if it was before; else read whole.
# check_state_file NAME PATTERN (an extended regular expression for the whole text).
check_state_file() {
  local file="$CONFIG_DIR/$1"
  if [ ! -e "$file" ]; then
    [ ! -e "$(before_path "$file")" ] || crash_fail "$1 is gone"
  elif ! cmp -s "$file" "$(before_path "$file")"; then
    [ "$(wc -l < "$file")" = 1 ] && grep -Eqx "$2" "$file" || crash_fail "$1 is damaged: $(head -c 80 "$file")"
  fi
}

check_after_kill() {
  one_of "$E2E_INSTALL/client" "the client" "${ROAD_CLIENT[@]}"
  one_of "$E2E_INSTALL/marrowfell-launcher" "the launcher" "${ROAD_LAUNCHER[@]}"
  one_of "$E2E_INSTALL/marrowfell-launcher.old" "the previous launcher" "${ROAD_LAUNCHER_OLD[@]}"
  one_of "$E2E_INSTALL/launcher" "the launcher copy" "${ROAD_LAUNCHER_COPY[@]}"

  local said
  if [ -e "$E2E_SETTINGS" ]; then
    said="$("$E2E_MANIFEST_CHECK" --settings "$E2E_SETTINGS" 2>&1 | head -n 1)" || true
    [ "$said" = ok ] || crash_fail "the settings do not read back: $said"
  else
    [ ! -e "$(before_path "$E2E_SETTINGS")" ] || crash_fail "the settings file is gone"
  fi
  check_state_file manifest_timestamp '[0-9]+'
  check_state_file install_id '[0-9a-f]{32}'

  if [ -e "$E2E_SHORTCUT" ] && ! cmp -s "$E2E_SHORTCUT" "$(before_path "$E2E_SHORTCUT")"; then
    said="$(desktop-file-validate "$E2E_SHORTCUT" 2>&1)" && [ -z "$said" ] ||
      crash_fail "the menu entry is neither the old one nor valid: $said"
  elif [ ! -e "$E2E_SHORTCUT" ]; then
    [ ! -e "$(before_path "$E2E_SHORTCUT")" ] || crash_fail "the menu entry is gone"
  fi
  if [ -e "$ICON" ] && ! cmp -s "$ICON" "$(before_path "$ICON")"; then
    said="$(/usr/bin/python3 -c "$PNG_WHOLE" "$ICON" 2>&1)" ||
      crash_fail "the icon is neither the old one nor a whole PNG: $said"
  elif [ ! -e "$ICON" ]; then
    [ ! -e "$(before_path "$ICON")" ] || crash_fail "the icon is gone"
  fi

  # Nothing else: a file written in place under some other name would show here.
  local strays
  strays="$(list_folders | grep -Ev '/(client|client-run\.txt|launcher|marrowfell-launcher(\.old)?|launcher_config\.json|manifest_timestamp|install_id|com\.marrowfell\.launcher\.(desktop|png))$' |
    grep -Ev "$STAGED_NAME|$KEPT_NAME" || true)"
  [ -z "$strays" ] || crash_fail "unexpected files: $strays"
}

list_folders() { find "${FOLDERS[@]}" -mindepth 1 -maxdepth 1 2>/dev/null; }
# The names of the stager (platform/staged_file.cpp) and of a transfer's kept bytes
# (download/partial_download.hpp).
STAGED_NAME='/\.[^/]+\.tmp-[A-Za-z0-9]{6}$'
KEPT_NAME='/\.[^/]+\.part-[0-9a-f]{64}(\.validator)?$'

# clean_run: the road's launcher once more, untouched: it must start the new client,
# every launcher of the run ending with status 0, and leave nothing staged or kept.
clean_run() {
  CRASH_BASE_STARTS="$(client_starts)"
  launcher_start "${ROAD_ARGS[@]}"
  wait_until 60 "the clean run to start the client" run_settled
  local n=$((CRASH_BASE_STARTS + 1)) failed
  (($(client_starts) >= n)) || crash_fail "the clean run did not start the client: $(tail -n 3 "$E2E_STDERR")"
  expect_client_run "$n" "$ROAD_VERSION"
  expect_same_file "$E2E_INSTALL/client" "${ROAD_CLIENT[-1]}"
  wait_until 10 "the clean run's launchers to end" launchers_gone
  failed="$(grep -E '^(exit|signal) ' "$E2E_EXITS" | grep -v ' comm=client ' | grep -v 'status=0$' || true)"
  [ -z "$failed" ] || crash_fail "a launcher of the clean run failed: $failed"
  end_run
  local left
  left="$(list_folders | grep -E "$STAGED_NAME|$KEPT_NAME" || true)"
  [ -z "$left" ] || crash_fail "the clean run left: $left"
}
launchers_gone() { ! launchers_running; }

# --- the kill points -----------------------------------------------------------------

# pick_points LIST: the kill points to run, all or the spread.
pick_points() {
  if [ "$CRASH_POINTS" = all ]; then
    cat "$1"
    return
  fi
  awk -v step="$CRASH_STEP" '
    { line[NR] = $0; split($2, call, ":"); kind = call[1]
      if (!(kind in first)) first[kind] = NR; last[kind] = NR }
    END {
      for (k in first) { keep[first[k]] = 1; keep[last[k]] = 1 }
      for (i = 1; i <= NR; i += step) keep[i] = 1
      for (i = 1; i <= NR; i++) if (i in keep) print line[i]
    }' "$1"
}

# listing_run NAME [TRACER...]: the road once from the starting state, its keys in
# logs/NAME.keys; LISTED_SINCE is the time it asked for the manifest.
listing_run() {
  local name="$1" fetches
  shift
  restore_state
  fetches="$(manifest_fetches)"
  watched_run "$E2E_LOGS/$name.keys" "" "$@"
  (($(client_starts) > CRASH_BASE_STARTS)) || e2e_fail "$name: the run did not start the client"
  end_run
  LISTED_SINCE="$(grep 'GET /latest.json?nocache=[0-9]' "$E2E_ACCESS_LOG" | sed -n "$((fetches + 1))p" | cut -d' ' -f1)"
  [ -n "$LISTED_SINCE" ] || e2e_fail "$name: no manifest request"
}

# crash_road NAME: lists the kill points of the road prepared in the starting state,
# then kills a run at each chosen one.
crash_road() {
  local road="$1" list="$E2E_LOGS/$1-points.txt" unseen listed
  save_state
  # Every call strace sees change the folders must have a key.
  CRASH_AT="the traced run of $road"
  listing_run "$road-traced" "$(command -v strace)" -f -qq -ttt -y -s 0 \
    -o "$E2E_LOGS/$road-traced.strace" -e trace="$TRACED"
  unseen="$($POINTS unseen "$E2E_LOGS/$road-traced.strace" "$E2E_LOGS/$road-traced.keys" \
    "$LISTED_SINCE" "$E2E_WORK" "${FOLDERS[@]}")"
  [ -z "$unseen" ] || e2e_fail "$road: calls that change the folders and that no kill point names: $unseen"
  # The kill points come from a run made as the kill runs are, untraced: strace slows
  # the launcher enough that a download arrives, and is written, in more and smaller
  # pieces than it does then.
  CRASH_AT="the listing run of $road"
  listing_run "$road-listing"
  # The road went the way it is named.
  if declare -F "listed_$road" >/dev/null; then "listed_$road"; fi
  $POINTS list "$E2E_LOGS/$road-listing.keys" "$LISTED_SINCE" >"$list"
  listed="$(wc -l < "$list")"
  ((listed > 0)) || e2e_fail "$road: no kill point listed"
  e2e_log "$road: $listed calls change the folders after the manifest, each one a kill point"

  local key n=0 hits=0 misses=() killed
  while read -r key; do
    n=$((n + 1))
    restore_state
    CRASH_AT="$road point $n ($key)"
    watched_run "$E2E_LOGS/$road-kill-$n.keys" "$key"
    end_run
    killed="$($POINTS killed "$E2E_LOGS/$road-kill-$n.keys")"
    if [ "$killed" = "$key" ]; then
      hits=$((hits + 1))
    else
      misses+=("$key: $killed")
    fi
    check_after_kill
    clean_run
  done < <(pick_points "$list")
  e2e_log "$road: $n runs killed, $hits exactly at their call"
  local miss
  for miss in "${misses[@]}"; do e2e_log "$road: aimed at $miss"; done
  # A key that no longer finds its call would leave the roads unproven: most kills
  # must land where they were aimed (timing may move a few).
  ((hits * 5 >= n * 4)) || e2e_fail "$road: only $hits of $n kills landed on their call"
}

# --- random failures ------------------------------------------------------------------

# libfiu's wrappers of calls that only files and folders make here: the X connection
# writes with writev and sendmsg, libcurl with send, so none of them is in the set.
FAULTS=(posix/io/rw/write posix/io/sync/fsync posix/io/dir/rename posix/io/dir/unlink
  posix/io/rw/ftruncate linux/io/sync_file_range)
FAULT_PROBABILITY="${CRASH_FAULT_PROBABILITY:-0.05}"

fault_road() {
  local road="$1" seed commands=() fault failed=0
  for fault in "${FAULTS[@]}"; do commands+=(-c "enable_random name=$fault,probability=$FAULT_PROBABILITY"); done
  for ((seed = 1; seed <= CRASH_FAULT_RUNS; seed++)); do
    restore_state
    CRASH_AT="$road under random failures, seed $seed"
    CRASH_BASE_STARTS="$(client_starts)"
    run_program "$(command -v env)" FIU_PRNG_SEED="$seed" fiu-run -x -f "" "${commands[@]}" \
      "$E2E_INSTALL/marrowfell-launcher" "${ROAD_ARGS[@]}"
    wait_until 120 "the run under random failures to settle" run_settled
    (($(client_starts) > CRASH_BASE_STARTS)) || failed=$((failed + 1))
    end_run
    check_after_kill
    clean_run
  done
  e2e_log "$road: $CRASH_FAULT_RUNS runs under random failures, $failed of them stopped short of the client"
}

# --- the roads --------------------------------------------------------------------------

# After the first run: client 1.4.2, the launcher copy, menu entry, icon and settings.
installed_first() {
  first_run
  stop_pid "$E2E_FIRST_CLIENT_PID"
}

road_client_update() {
  installed_first
  publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3
  # A newer launcher unpacked over the folder, an older menu entry and icon, and the
  # record of the shortcut lost: the shortcut step writes the launcher copy, the icon,
  # the entry and the settings again.
  install_launcher "$E2E_LAUNCHER_NEXT_BUILD"
  sed -i 's/^Name=Marrowfell$/Name=Marrowfell (earlier)/' "$E2E_SHORTCUT"
  convert -size 16x16 xc:'#336699' "$ICON"
  sed -i 's/"shortcut_created": true/"shortcut_created": false/' "$E2E_SETTINGS"
  ROAD_ARGS=()
  ROAD_VERSION=1.4.3
  ROAD_CLIENT=("$E2E_DEMO_CLIENT" "$E2E_DEMO_CLIENT_NEXT")
  ROAD_LAUNCHER=("$E2E_LAUNCHER_NEXT_BUILD")
  ROAD_LAUNCHER_OLD=(absent)
  ROAD_LAUNCHER_COPY=("$E2E_LAUNCHER_BUILD" "$E2E_LAUNCHER_NEXT_BUILD")
}

road_self_update() {
  installed_first
  publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3 \
    --launcher "$E2E_LAUNCHER_NEXT_BUILD" --launcher-version 0.0.67
  ROAD_ARGS=()
  ROAD_VERSION=1.4.3
  ROAD_CLIENT=("$E2E_DEMO_CLIENT" "$E2E_DEMO_CLIENT_NEXT")
  ROAD_LAUNCHER=("$E2E_LAUNCHER_BUILD" "$E2E_LAUNCHER_NEXT_BUILD")
  ROAD_LAUNCHER_OLD=(absent "$E2E_LAUNCHER_BUILD")
  ROAD_LAUNCHER_COPY=("$E2E_LAUNCHER_BUILD")
}

kept_bytes_at_least() {
  local part
  for part in "$E2E_INSTALL"/.client.part-*; do
    [[ "$part" == *.validator ]] && continue
    [ -f "$part" ] && (($(stat -c %s "$part") >= $1)) && return 0
  done
  return 1
}

road_resumed_download() {
  # A first install cut by a crash a third of the way through the transfer: the kept
  # bytes (and a staged client) stay behind, and the next run resumes from them.
  install_launcher
  publish --client "$E2E_DEMO_CLIENT" --client-version 1.4.2
  MARROWFELL_CDN_RATE=64k cdn_start
  launcher_start
  eula_accept
  wait_until 30 "kept bytes of the transfer" kept_bytes_at_least 131072
  kill -KILL "$E2E_PID"
  end_run
  cdn_stop >/dev/null
  cdn_start
  ROAD_ARGS=()
  ROAD_VERSION=1.4.2
  ROAD_CLIENT=(absent "$E2E_DEMO_CLIENT")
  ROAD_LAUNCHER=("$E2E_LAUNCHER_BUILD")
  ROAD_LAUNCHER_OLD=(absent)
  ROAD_LAUNCHER_COPY=(absent "$E2E_LAUNCHER_BUILD")
}

# The listing run resumed the transfer: its request for the build was answered in part.
listed_resumed_download() {
  local answer
  answer="$(grep "\"GET /client/1.4.2/$(platform_key).zst " "$E2E_ACCESS_LOG" | tail -n 1 | cut -d' ' -f5)"
  expect_eq "$answer" 206 "the listing run's answer for the build with kept bytes"
}

road_patch_update() {
  installed_first
  publish --client "$E2E_DEMO_CLIENT_NEXT" --client-version 1.4.3 --delta-from "$E2E_DEMO_CLIENT"
  compgen -G "$E2E_SITE/client/1.4.3/*.from-*.zst" >/dev/null ||
    e2e_fail "the release tool made no patch: $(tail -n 3 "$E2E_LOGS/release.log")"
  ROAD_ARGS=()
  ROAD_VERSION=1.4.3
  ROAD_CLIENT=("$E2E_DEMO_CLIENT" "$E2E_DEMO_CLIENT_NEXT")
  ROAD_LAUNCHER=("$E2E_LAUNCHER_BUILD")
  ROAD_LAUNCHER_OLD=(absent)
  ROAD_LAUNCHER_COPY=("$E2E_LAUNCHER_BUILD")
}

# The listing run took the patch, not the whole build.
listed_patch_update() {
  expect_eq "$(payload_fetches "/client/1.4.3/$(platform_key).zst")" 0 "downloads of the whole build"
  (($(access_log_count '"GET /client/1.4.3/[^ ]*\.from-[0-9a-f]*\.zst ') > 0)) ||
    e2e_fail "the listing run did not download the patch"
}

for road in $CRASH_ROADS; do
  started=$SECONDS
  declare -F "road_$road" >/dev/null || e2e_fail "no road $road"
  # Each road from a fresh install folder, home and release folder.
  cdn_stop >/dev/null 2>&1 || true
  rm -rf "$E2E_INSTALL" "$E2E_HOME" "$E2E_SITE" "$BEFORE" "$E2E_ACCESS_LOG"
  mkdir -p "$E2E_INSTALL" "$E2E_HOME" "$E2E_SITE"
  "road_$road"
  crash_road "$road"
  fault_road "$road"
  e2e_log "$road: done in $((SECONDS - started)) s"
done
true
