#!/usr/bin/env bash
# Cross-builds the program for 64-bit Windows on a Debian 12 machine (MinGW-w64)
# into build-windows/ (programs and test programs in build-windows/bin/), and
# packs build-windows/historico-windows.zip: the programs and LEEME.txt.
# Installs what it needs with apt-get (as root, or through sudo): the cross
# compiler, zlib for Windows, GoogleTest's sources, Wine (which runs the tests)
# with the Tahoma of fonts-wine (the windows' font, which the tests' Wine
# prefixes are given), zip.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest
  wine64 wine fonts-wine
  zip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}" >/dev/null
cmake --build build-windows -j "$(nproc)"

# The zip: the programs without their debugging information, and how to
# install them. historico.exe is there once the Windows front end is built.
stage=build-windows/zip/historico
rm -rf build-windows/zip build-windows/historico-windows.zip
mkdir -p "$stage"
for program in historico jet-tool historico-sample; do
  if [ -f "build-windows/bin/$program.exe" ]; then
    x86_64-w64-mingw32-strip -o "$stage/$program.exe" "build-windows/bin/$program.exe"
  fi
done
# Windows' Notepad reads the text best with CR LF line ends.
sed 's/$/\r/' scripts/LEEME.txt > "$stage/LEEME.txt"
(cd build-windows/zip && zip -q -r ../historico-windows.zip historico)
echo "build-windows/historico-windows.zip: $(cd "$stage" && ls | tr '\n' ' ')"
