#!/usr/bin/env bash
# First-run benchmark: the launcher's whole first run for a 256 MiB client against the
# local CDN, beside `curl | zstd -d` writing the same file, in one run.
#
#   bash bench/first_run.sh [--size-mib N] [WORK_FOLDER]   (default 256, build/bench-first-run)
#
# The client is the demo client followed by bytes of the system's shared libraries
# (real machine code, which compresses about as well as a client build does) up to
# 256 MiB (or N); it still starts, since the loader reads only the program headers. It is
# published once with the release tool (Zstandard level 19; signed when the local-CDN
# launcher checks signatures, as it does by default) and kept in the work folder for
# later runs.
#
# Each round, on a virtual display (Xvfb):
#   launcher  a fresh install folder and home with the agreement already accepted, so
#             the run goes straight to the update check. Timed from the manifest
#             request in the CDN's access log (nginx's $msec, logged when the small
#             manifest has been sent: within a millisecond of the request) to the
#             start time the client records as its first act (the same wall clock),
#             less the 500 ms pause after stopping running clients (the client's
#             file is decoded beside its place before that pause, since a running
#             client is stopped only once its successor is whole; its flush to disk,
#             already under way, ends after the pause). The other fixed pause, after
#             the client is started, comes after this end point.
#             Included: manifest, HEAD and GET of the payload, decompression,
#             the client written and flushed to disk, launcher copy, shortcut,
#             settings, the client's start.
#   pipeline  curl (trusting the local authority) piped into `zstd -d` writing the
#             file, timed from start to end. Shown beside it, not in the ratio: the
#             same followed by a flush of the file (`sync FILE`), as the launcher
#             flushes what it installs.
# Prints every round, the medians and the ratio launcher / pipeline (target <= 1.3: the
# build is decoded to disk while it arrives, so decoding overlaps the transfer as it does
# in the pipeline). Also the launcher's peak resident memory (VmHWM, read every 20 ms
# until it exits) beside that of a minimal GLFW + Dear ImGui window on the same display
# (bench_minimal_window): the launcher's may exceed it by at most 64 MiB, whatever the
# client's size.
# Not part of the test command.
#
# Settings (environment): MARROWFELL_BENCH_ROUNDS (default 5).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mib=256
if [ "${1:-}" = "--size-mib" ]; then size_mib="$2"; shift 2; fi
default_work="$repo/build/bench-first-run"
[ "$size_mib" = 256 ] || default_work="$repo/build/bench-first-run-${size_mib}m"
work="$(mkdir -p "${1:-$default_work}" && cd "${1:-$default_work}" && pwd)"
rounds="${MARROWFELL_BENCH_ROUNDS:-5}"
client_bytes=$((size_mib << 20))
settle_pause=0.5

cd "$repo"
cmake --preset release >/dev/null
cmake --build --preset release --target release demo-client demo-client-next e2e-reaper e2e-screen \
  bench_minimal_window >/dev/null
bash scripts/build_local_cdn_launcher.sh >/dev/null

export E2E_ARTIFACTS_ROOT="$work/runs"
source "$repo/scripts/e2e_env.sh"
# The launcher as users get it: the package ships it stripped of its debug information
# (1.2 MiB instead of 19), and a first run copies itself into the install folder.
strip -o "$work/marrowfell-launcher" "$E2E_LAUNCHER_BUILD"
E2E_LAUNCHER_BUILD="$work/marrowfell-launcher"

site="$work/site"
client="$work/client-${size_mib}m"
url="$(cdn_url)"
payload_path="/client/1.4.2/$(platform_key).zst"

# --- the release, made once --------------------------------------------------------

make_client() {
  local filler
  cp "$E2E_DEMO_CLIENT" "$client.tmp"
  # The libraries again and again when they are fewer bytes than the client (1 GiB).
  local libraries
  libraries="$(find /usr/lib/x86_64-linux-gnu /usr/lib -maxdepth 1 -type f -name '*.so*' -size +64k 2>/dev/null | sort)"
  for _ in $(seq 1 16); do
    while read -r filler; do cat "$filler"; done <<< "$libraries"
  done | head -c $((client_bytes - $(stat -c %s "$E2E_DEMO_CLIENT"))) >> "$client.tmp" || true
  [ "$(stat -c %s "$client.tmp")" -eq "$client_bytes" ] ||
    { echo "bench: not enough library bytes to fill the client" >&2; exit 1; }
  chmod 755 "$client.tmp"
  mv "$client.tmp" "$client"
}

# Signed as the launcher requires (lib.sh's publish does the same).
signing=()
[ -n "$(release_public_key)" ] && signing=(--sign --sign-key "$(release_secret_key)")
key="$(sha256sum "$E2E_DEMO_CLIENT" | cut -d' ' -f1) $client_bytes $url $(platform_key) $(release_public_key)"
if [ "$(cat "$work/release.key" 2>/dev/null)" != "$key" ] || [ ! -f "$site/latest.json" ]; then
  echo "bench: making the $size_mib MiB client and publishing it (level 19; takes a few minutes)"
  rm -rf "$site" "$work/release.key"
  make_client
  "$E2E_RELEASE_TOOL" --out "$site" --base-url "$url" --platform "$(platform_key)" \
    --client "$client" --client-version 1.4.2 --updated "first-run benchmark" "${signing[@]}"
  echo "$key" > "$work/release.key"
fi
payload="$site$payload_path"
echo "bench: client $(stat -c %s "$client") bytes, payload $(stat -c %s "$payload") bytes"

# --- the rounds --------------------------------------------------------------------

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
now() { date +%s.%N; }

# The highest VmHWM (KiB) of process $1 until it exits, written to file $2. Only bash's
# own builtins run in the loop (the wait is a read with a time-out on a pipe nobody
# writes): a watcher that started awk and sleep 50 times a second took a tenth of a
# core from the launcher it measured, and nothing from the pipeline beside it.
watch_peak() {
  local pid="$1" out="$2" peak=0 key value tick
  exec {tick}<> <(:)
  while kill -0 "$pid" 2>/dev/null; do
    while read -r key value _; do
      [ "$key" = VmHWM: ] && [ "$value" -gt "$peak" ] && peak="$value"
    done < "/proc/$pid/status" 2>/dev/null || true
    read -r -t 0.02 -u "$tick" _ || true
  done
  exec {tick}<&-
  echo "$peak" > "$out"
}

# Sets MINIMAL_KIB: the minimal window's peak after two seconds of frames.
measure_minimal_window() {
  local peak_file="$E2E_WORK/minimal-peak" pid watcher
  "$repo/build/release/bench/bench_minimal_window" >/dev/null 2>&1 &
  pid=$!
  watch_peak "$pid" "$peak_file" &
  watcher=$!
  sleep 2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$watcher" || true
  MINIMAL_KIB="$(cat "$peak_file")"
}

# Sets LAUNCHER_S: one first run of the launcher, timed as described above, and
# DOWNLOAD_S, the part of it up to the payload's last byte sent (nginx logs the GET
# when it has sent the whole response).
time_launcher() {
  local fetched_before
  fetched_before="$(payload_fetches "$payload_path")"
  install_launcher
  mkdir -p "$(dirname "$E2E_SETTINGS")"
  printf '{\n  "eula_accepted": true,\n  "eula_accepted_at": %s,\n  "shortcut_created": false\n}\n' \
    "$(date +%s)" > "$E2E_SETTINGS"
  launcher_start
  watch_peak "$E2E_PID" "$E2E_WORK/launcher-peak" &
  local watcher=$!
  expect_eq "$(exit_status_of "$E2E_PID" 600)" 0 "launcher exit status"
  wait "$watcher" || true
  LAUNCHER_KIB="$(cat "$E2E_WORK/launcher-peak")"
  wait_for_client_starts 1 30
  expect_same_file "$E2E_INSTALL/client" "$client"
  stop_pid "$(client_field 1 pid)"
  local checked started sent
  checked="$(manifest_fetch_times | head -n 1)"
  started="$(client_field 1 started)"
  sent="$(grep "\"GET $payload_path " "$E2E_ACCESS_LOG" | tail -n 1 | cut -d' ' -f1)"
  expect_eq "$(payload_fetches "$payload_path")" $((fetched_before + 1)) "payload downloads"
  LAUNCHER_S="$(awk -v a="$checked" -v b="$started" -v p="$settle_pause" 'BEGIN { printf "%.3f", b - a - p }')"
  DOWNLOAD_S="$(seconds_between "$checked" "$sent")"
  rm -f "$E2E_INSTALL/client"
}

# Sets PIPELINE_S and PIPELINE_SYNC_S.
time_pipeline() {
  local out="$E2E_WORK/client-by-curl" t0 t1 t2
  rm -f "$out"
  t0="$(now)"
  curl -sS --fail --cacert "$(cdn_ca)" "$url$payload_path" | zstd -d -q -f -o "$out"
  t1="$(now)"
  sync "$out"
  t2="$(now)"
  expect_same_file "$out" "$client"
  PIPELINE_S="$(seconds_between "$t0" "$t1")"
  PIPELINE_SYNC_S="$(seconds_between "$t0" "$t2")"
  rm -f "$out"
}

launcher_times=()
pipeline_times=()
launcher_peak_kib=0
minimal_peak_kib=0
for round in $(seq 1 "$rounds"); do
  e2e_layout "round-$round"
  E2E_SITE="$site"
  if [ -z "$E2E_XVFB_PID" ]; then
    trap e2e_stop_everything EXIT
    xvfb_start
  fi
  cdn_start
  # Alternate the order, so that neither side always finds the caches as the other left them.
  if ((round % 2)); then time_launcher; time_pipeline; else time_pipeline; time_launcher; fi
  launcher_times+=("$LAUNCHER_S")
  pipeline_times+=("$PIPELINE_S")
  ((LAUNCHER_KIB > launcher_peak_kib)) && launcher_peak_kib=$LAUNCHER_KIB
  if ((round == 1)); then measure_minimal_window; minimal_peak_kib=$MINIMAL_KIB; fi
  printf 'round %d: launcher %6.3f s (download %.3f s, peak %d MiB)   curl | zstd -d %6.3f s (with a flush of the file %.3f s)\n' \
    "$round" "$LAUNCHER_S" "$DOWNLOAD_S" $((LAUNCHER_KIB / 1024)) "$PIPELINE_S" "$PIPELINE_SYNC_S"
  bash "$E2E_CDN_SCRIPT" stop
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
launcher_median="$(median "${launcher_times[@]}")"
pipeline_median="$(median "${pipeline_times[@]}")"
ratio="$(awk -v l="$launcher_median" -v p="$pipeline_median" 'BEGIN { printf "%.2f", l / p }')"
echo
echo "first run, $size_mib MiB client, median of $rounds: launcher ${launcher_median} s, curl | zstd -d ${pipeline_median} s"
verdict=PASS
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.3) }' || verdict=FAIL
echo "ratio launcher / pipeline: $ratio (target <= 1.3): $verdict"
memory_verdict=PASS
((launcher_peak_kib <= minimal_peak_kib + 64 * 1024)) || memory_verdict=FAIL
echo "peak resident memory: launcher $((launcher_peak_kib / 1024)) MiB, minimal window $((minimal_peak_kib / 1024)) MiB (target: at most 64 MiB more): $memory_verdict"
