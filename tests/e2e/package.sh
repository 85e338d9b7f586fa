#!/usr/bin/env bash
# The download users get: the archive that cpack makes, here of the local-CDN
# launcher (scripts/package.sh's local-cdn variant, same rules), unpacked into a home
# with the README's own command, runs the first run from there; it writes only what
# the README lists, and the README's removal commands leave no file behind.
source "$(dirname "$0")/lib.sh"
need_programs cpack readelf
e2e_init package

# readme_commands FILE HEADING: the indented lines of that section of a README,
# the commands a user would type.
readme_commands() {
  awk -v heading="$2" '
    $0 == heading { inside = 1; getline; next }
    inside && /^-+$/ { exit }
    inside && /^    / { sub(/^    /, ""); print }' "$1"
}

# Every file under the home, relative to it, except the graphics driver's shader
# cache: Mesa's own, shared by every program that draws with it.
home_files() {
  (cd "$E2E_HOME" && find . -path ./.cache/mesa_shader_cache -prune -o -type f -print |
    sed 's|^\./||' | sort | tr '\n' ' ')
}

tarball="$(bash "$MARROWFELL_SOURCE_DIR/scripts/package.sh" "$E2E_BUILD_DIR" "$E2E_WORK/dist" \
  local-cdn 2>"$E2E_LOGS/package.log")" ||
  e2e_fail "packaging failed: $(tail -n 5 "$E2E_LOGS/package.log")"
version="$(launcher_setting version)"
expect_eq "$(basename "$tarball")" "marrowfell-launcher-$version-$(platform_key).tar.gz" "archive name"
expect_eq "$(tar -tzf "$tarball" | grep -v '/$' | sort | tr '\n' ' ')" \
  "Marrowfell/README.txt Marrowfell/marrowfell-launcher " "archive contents"

# Unpacked as the README says, from the folder the download landed in.
tar -xzOf "$tarball" Marrowfell/README.txt > "$E2E_WORK/README.txt"
unpack="$(readme_commands "$E2E_WORK/README.txt" "Where to unpack it")"
[[ "$unpack" == "tar "* ]] || e2e_fail "no unpack command in the README: '$unpack'"
(cd "$(dirname "$tarball")" && HOME="$E2E_HOME" bash -euc "$unpack") ||
  e2e_fail "the README's unpack command failed: $unpack"
E2E_INSTALL="$E2E_HOME/Marrowfell"
E2E_CLIENT_RECORD="$E2E_INSTALL/client-run.txt"
expect_file "$E2E_INSTALL/marrowfell-launcher"
expect_eq "$(stat -c %a "$E2E_INSTALL/marrowfell-launcher")" 755 "unpacked launcher mode"
readelf -S "$E2E_INSTALL/marrowfell-launcher" | grep -q '\.debug_info' &&
  e2e_fail "the packed launcher keeps its debug information"

first_run_of_installed
expect_eq "$(ls -A "$E2E_INSTALL" | tr '\n' ' ')" \
  "README.txt client client-run.txt launcher marrowfell-launcher " "install folder"
expect_shortcut_accepted_by_desktop
# What the README says the launcher creates, and nothing else (client-run.txt is the
# demo client's own record).
signing_files=""
if [ -n "$(release_public_key)" ]; then
  signing_files=".config/Marrowfell/manifest_timestamp "
  grep -q '^    ~/.config/Marrowfell/manifest_timestamp$' "$E2E_WORK/README.txt" ||
    e2e_fail "the README does not list the signing time file of a launcher that checks signatures"
fi
grep -q '^    ~/.config/Marrowfell/install_id$' "$E2E_WORK/README.txt" ||
  e2e_fail "the README does not list the installation's id"
expect_eq "$(home_files)" ".config/Marrowfell/install_id .config/Marrowfell/launcher_config.json ${signing_files}\
.local/share/applications/com.marrowfell.launcher.desktop \
.local/share/applications/com.marrowfell.launcher.png \
Marrowfell/README.txt Marrowfell/client Marrowfell/client-run.txt Marrowfell/launcher \
Marrowfell/marrowfell-launcher " "files in the home after the first run"
[ -s "$E2E_STDERR" ] && e2e_fail "unexpected messages: $(cat "$E2E_STDERR")"

# Removal as the README says, once the client has been quit.
stop_pid "$E2E_FIRST_CLIENT_PID"
removal="$(readme_commands "$E2E_INSTALL/README.txt" "How to remove everything")"
[ -n "$removal" ] || e2e_fail "no removal commands in the README"
e2e_log "removing with: $removal"
HOME="$E2E_HOME" bash -euc "$removal" || e2e_fail "the README's removal commands failed"
expect_eq "$(home_files)" "" "files in the home after the removal"
true
