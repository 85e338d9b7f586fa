#!/usr/bin/env bash
# Installs the Debian packages the launcher, its tests, benchmarks and demo need.
# Idempotent: asks apt only when a package is missing, so a second run costs
# a dpkg query and nothing else. With arguments, installs those packages instead
# (scripts/fuzz.sh asks for its compiler this way). With --list first, prints the
# packages one a line and installs nothing (scripts/check_packages.sh reads the list
# so; the list below is the one place it is written).
set -euo pipefail

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi
packages=("$@")
((${#packages[@]})) || packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev
  # The desktop's own tools, which check and start the shortcut (validator, GLib's
  # loader and its introspection for the menu and icon lookup), and the HTTP proxy
  # that the proxy tests go through.
  desktop-file-utils libglib2.0-bin python3-gi gir1.2-glib-2.0 tinyproxy
  libcurl4-openssl-dev libzstd-dev zstd libasio-dev libcpp-httplib-dev libssl-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libfreetype-dev
  fonts-inter fonts-symbola fonttools
  xvfb xdotool imagemagick x11-utils x11-xserver-utils libx11-dev
  nginx-light openssl curl procps
  # Kills a self-update at chosen system calls in the crash tests, and makes the file
  # system's calls fail at random under a whole run (fiu-run).
  strace fiu-utils
  minisign libsodium-dev
)

if ((list_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
