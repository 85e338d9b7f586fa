# Sourced by the demo and the first-run benchmark: points the end-to-end library at
# this checkout's built tools, then loads it. Needs `repo` set and the release
# preset built; E2E_ARTIFACTS_ROOT may be set beforehand (default: the build folder).
export MARROWFELL_SOURCE_DIR="$repo"
export E2E_ARTIFACTS_ROOT="${E2E_ARTIFACTS_ROOT:-$repo/build}"
export E2E_RELEASE_TOOL="$repo/build/release/tools/release/release"
export E2E_DEMO_CLIENT="$repo/build/release/tools/demo-client/demo-client"
export E2E_DEMO_CLIENT_NEXT="$repo/build/release/tools/demo-client/demo-client-next"
export E2E_REAPER="$repo/build/release/tests/e2e/e2e-reaper"
export E2E_SCREEN="$repo/build/release/tests/e2e/e2e-screen"
export E2E_BUILD_DIR="$repo/build/release"
export E2E_LAUNCHER_BUILD="$repo/build/release/apps/launcher/local-cdn/marrowfell-launcher"
export E2E_LAUNCHER_NEXT_BUILD="$repo/build/release/apps/launcher/local-cdn-next/marrowfell-launcher"
export E2E_LAUNCHER_SETTINGS="$repo/build/release/generated/marrowfell_settings_local_cdn/build_settings.env"
source "$repo/tests/e2e/lib.sh"
