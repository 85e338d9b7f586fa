#!/usr/bin/env bash
# Window benchmark: the launcher beside a minimal GLFW + Dear ImGui window under a
# private Xvfb (see bench/window.cpp for what is measured and the targets).
#
# The launcher's CDN address and extra trusted authority are build settings, so this
# script keeps its own build of the launcher (build/bench-launcher) whose CDN is
# https://127.0.0.1:PORT, served by the benchmark itself with a certificate signed
# by an authority made here (build/bench-launcher-pki). Builds run under the shared
# build lock. Extra arguments go to bench_window (--rounds N, --cpu-rounds N,
# --cpu-seconds S). Exit status: 0 all targets met, 2 a target missed, 1 failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
port="${MARROWFELL_BENCH_PORT:-18543}"
build="$root/build/bench-launcher"
pki="$root/build/bench-launcher-pki"
lock=/tmp/marrowfell-build.lock

make_pki() {
    mkdir -p "$pki"
    if [[ -f "$pki/server.pem" ]] && openssl x509 -checkend 86400 -noout -in "$pki/server.pem" \
        >/dev/null 2>&1; then
        return
    fi
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$pki/ca-key.pem" -out "$pki/ca.pem" -days 30 \
        -subj "/CN=Marrowfell bench authority" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$pki/server-key.pem" -out "$pki/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' \
        >"$pki/server.ext"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca-key.pem" \
        -CAcreateserial -days 29 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
}

make_pki
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    "-DMARROWFELL_CDN_URL=https://127.0.0.1:$port" "-DMARROWFELL_EXTRA_CA_BUNDLE=$pki/ca.pem" \
    >/dev/null
flock "$lock" cmake --build "$build" -j2 \
    --target marrowfell-launcher bench_window bench_minimal_window bench_first_frame_probe

exec "$build/bench/bench_window" \
    --launcher "$build/apps/launcher/marrowfell-launcher" \
    --minimal "$build/bench/bench_minimal_window" \
    --probe "$build/bench/libbench_first_frame_probe.so" \
    --port "$port" --cert "$pki/server.pem" --key "$pki/server-key.pem" "$@"
