#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine: the compiler
# and build tools, libdeflate (the journal's CRC-32), OpenSSL's crypto library (the
# deletion password's digest), Qt 6 Widgets, GoogleTest, the
# Tahoma font of fonts-wine, Xvfb for screenshots, the two test oracles
# (Debian's mdbtools and the npm package mdb-reader, used only by tests), and
# the file systems scripts/test-file-systems.sh puts test folders on (exFAT
# through FUSE, a Samba share of its own mounted with smbnetfs).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libdeflate-dev libssl-dev
  qt6-base-dev libxkbcommon-dev
  fonts-wine
  mdbtools
  xvfb xauth x11-utils jwm xdotool imagemagick
  exfat-fuse exfatprogs samba smbclient smbnetfs iproute2
)
# Node.js may already come from elsewhere with its own npm; Debian's npm
# package would then conflict with it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

# mdb-reader goes into tests/oracle/node_modules, beside the scripts that use it.
(cd tests/oracle && npm ci --no-audit --no-fund --loglevel=error)
