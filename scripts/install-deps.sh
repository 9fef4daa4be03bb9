#!/usr/bin/env bash
# Installs every Debian package Brakvel needs to build, run and test.
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libimgui-dev liblua5.4-dev libsqlite3-dev libtinyobjloader-dev
  libssl-dev libasio-dev nlohmann-json3-dev libutf8proc-dev openssl
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  redis-server libhiredis-dev
  fonts-liberation2
  xvfb xdotool libx11-dev libgl1-mesa-dri
  libpng-dev dpkg-dev lintian desktop-file-utils appstream file systemd
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
