#!/usr/bin/env bash
# Sets everything up, builds, makes a sample application folder (build/muestra)
# when there is none, and starts the program on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
folder="build/muestra"
if [ ! -d "$folder" ]; then
  if [ -x build/bin/historico-sample ]; then
    build/bin/historico-sample "$folder"
  else
    echo "historico-sample no está construido todavía: no se puede crear la carpeta de ejemplo." >&2
    exit 1
  fi
fi
if [ ! -x build/bin/historico ]; then
  echo "El programa historico no está construido todavía." >&2
  exit 1
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a build/bin/historico "$folder"
fi
exec build/bin/historico "$folder"
