#!/usr/bin/env bash
# Window benchmark: the launcher beside a minimal GLFW + Dear ImGui window under a
# private Xvfb (see bench/window.cpp for what is measured and the targets).
#
# The launcher measured is the main build's local-CDN launcher without signature checks
# (the target marrowfell-launcher-local-cdn-unsigned of build/release), since the
# benchmark's own server publishes unsigned builds. That server takes the local CDN's
# place: it listens on the local CDN's port (so a running local CDN is stopped first)
# with the certificate scripts/local_cdn.sh serves. Extra arguments go to bench_window
# (--rounds N, --cpu-rounds N, --cpu-seconds S). Exit status: 0 all targets met, 2 a
# target missed, 1 failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build="$root/build/release"

bash scripts/build_local_cdn_launcher.sh >/dev/null
cmake --build "$build" --target marrowfell-launcher-local-cdn-unsigned bench_window \
    bench_minimal_window bench_first_frame_probe
launcher="$build/apps/launcher/local-cdn-unsigned/marrowfell-launcher"
bash scripts/local_cdn.sh stop
ca_dir="$(dirname "$(bash scripts/local_cdn.sh ca)")"
bash scripts/test_pki.sh "$ca_dir"

exec "$build/bench/bench_window" \
    --launcher "$launcher" \
    --minimal "$build/bench/bench_minimal_window" \
    --probe "$build/bench/libbench_first_frame_probe.so" \
    --port "$(bash scripts/local_cdn.sh url | sed 's/.*://')" \
    --cert "$ca_dir/server.pem" --key "$ca_dir/server.key" "$@"
