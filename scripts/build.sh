#!/usr/bin/env bash
# Installs what is missing, then configures and builds one preset (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
bash scripts/setup.sh
# MARROWFELL_WERROR in the environment (the test command sets it) reaches the build; a
# folder keeps the value it was last given.
cmake --preset "$preset" ${MARROWFELL_WERROR:+-DMARROWFELL_WERROR=$MARROWFELL_WERROR} >/dev/null
cmake --build --preset "$preset"
