#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the Linux build's, then
# the Windows build's under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
(cd build && ctest --output-on-failure -j "$(nproc)")
# The same archive, purge, restore and recovery on exFAT and on a Samba
# share (skipped, saying why, where the machine cannot mount them).
bash scripts/test-file-systems.sh build

# The Windows build: its test programs run as Windows code under Wine, in a
# Wine prefix of their own, then the Windows jet-tool against the Linux one
# on the real test files.
bash scripts/build-windows.sh
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
"$wine" wineboot --init >/dev/null 2>&1 || true  # makes the prefix once, before tests run side by side
# Windows has Tahoma, the windows' font; a fresh prefix has none (Wine does
# not load the copies fonts-wine keeps in /usr/share/wine/fonts) and draws
# DejaVu Sans in its place, wider. The window tests measure texts with it.
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
# The Win32 window tests make windows without a display: Wine's null
# graphics driver, in place before the prefix's desktop starts again.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
wineserver -w
(cd build-windows && ctest --output-on-failure -j "$(nproc)")
bash scripts/compare-windows.sh

# The Win32 windows under Wine and Xvfb, driven by keyboard: sizes, both
# commands end to end, the result against the Linux program's. Keyboard
# automation waits on a shared machine can miss a window once; a second
# failure is a real one.
if ! bash scripts/screenshots-windows.sh; then
  echo "screenshots-windows: second attempt" >&2
  bash scripts/screenshots-windows.sh
fi
