#!/usr/bin/env bash
# Runs bench-purge and bench-archive twice: with their folders on the local
# disk, then on a Samba share of their own on 127.0.0.1 (smbd and smbnetfs,
# as scripts/test-file-systems.sh makes it), so that each ratio against
# `cp` + `sync` reads beside the same ratio where the files are served over
# the network. The share writes at a few MB/s: the samples stay small.
#
#   bash scripts/bench-share.sh [BUILD_DIR] [INVOICES] [ARCHIVE_MB]
#   # build/, 20000 invoices, 64 MB by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
invoices=${2:-20000}
megabytes=${3:-64}
bin="$build/bin"

skip() {
  echo "bench-share: omitido: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "hace falta ser root para montar el recurso"
for tool in fusermount smbd smbclient smbnetfs; do
  command -v "$tool" >/dev/null 2>&1 || skip "falta $tool (scripts/setup.sh lo instala)"
done
[ -c /dev/fuse ] || skip "no hay /dev/fuse"
for program in bench-purge bench-archive historico-sample; do
  [ -x "$bin/$program" ] || { echo "bench-share: falta $bin/$program" >&2; exit 1; }
done

source scripts/samba-share.sh
work=$(mktemp -d /tmp/historico-bench-share.XXXXXX)
mounts=()
pidfiles=()
teardown() {
  set +e
  unmount_all
  stop_servers
  rm -rf "$work"
}
trap teardown EXIT

mkdir -p "$work/local"
start_samba_share "$work"

for where in local share; do
  folder="$work/local"
  [ "$where" = share ] && folder="$share"
  echo "== $where: $folder"
  "$bin/bench-purge" --invoices "$invoices" --dir "$folder"
  "$bin/bench-archive" --mb "$megabytes" --rounds 3 --dir "$folder"
done
