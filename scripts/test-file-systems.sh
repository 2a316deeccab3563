#!/usr/bin/env bash
# Runs the tests of what the program does to the files of an application
# folder - an archive, a purge of every category checked row by row, a
# restore, a `jet-tool delete` killed part-way and its recovery, an archive
# numbered past a leftover folder - with their folders on the file systems
# users keep that folder on:
#   - exFAT, through exfat-fuse on a loop device;
#   - a Samba share, served by an smbd of our own on 127.0.0.1 (its
#     configuration and state in a temporary folder) and mounted with
#     smbnetfs.
# The test programs put their folders under $HISTORICO_TEST_ROOT
# (tests/support/testdata.h). Every volume is taken down at the end, however
# the run ends. A test skipped on a volume counts as a failure: the case
# did not run where it was meant to.
#
# Where the machine has no loop devices, no FUSE or not the tools (installed
# by scripts/setup.sh), the group is skipped, saying why, and exits 0.
#
#   bash scripts/test-file-systems.sh [BUILD_DIR]     # build/ by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
bin="$build/bin"

# Test program and the cases it runs on each volume. Samples stay small:
# the share writes at about 3 MB/s.
cases=(
  "archive_tests CreationTest.CopiesEveryMdbFileUnderItsNameInDirectoryOrder:CreationTest.LeftoverFolderIsNumberedPastAndLeftAlone:CreationTest.CopyNeverReplacesANameTakenMeanwhile:Restore.PutsTheArchiveInPlaceAfterArchivingTheLiveDatabases:Restore.FailureAtAnyFileLeavesEveryDatabaseAsItWas:Restore.KilledAtEveryFileStepLeavesAllDatabasesOldOrAllRestored"
  "purge_tests PurgeSample/PurgeCategories.LeaveExactlyTheExpectedRows/Ticked111111"
  "jet_tests KilledDeletion.JetToolKilledWhileWritingIsWholeOrAbsentAfterCheck:KilledDeletion.StatementsAreWholeOrAbsentAfterReopen"
)

failed=0
# Says why the rest cannot run, and ends with what ran so far.
skip() {
  echo "test-file-systems: omitido: $*"
  exit $failed
}

[ "$(id -u)" -eq 0 ] || skip "hace falta ser root para montar volúmenes"
for tool in mkfs.exfat mount.exfat-fuse losetup fusermount smbd smbclient smbnetfs; do
  command -v "$tool" >/dev/null 2>&1 || skip "falta $tool (scripts/setup.sh lo instala)"
done
[ -c /dev/fuse ] || skip "no hay /dev/fuse"
for program in archive_tests purge_tests jet_tests jet-tool historico-sample; do
  [ -x "$bin/$program" ] || { echo "test-file-systems: falta $bin/$program" >&2; exit 1; }
done

source scripts/samba-share.sh
work=$(mktemp -d /tmp/historico-fs.XXXXXX)
loop=""
mounts=()
pidfiles=()
teardown() {
  set +e
  unmount_all
  [ -n "$loop" ] && losetup -d "$loop"
  stop_servers
  rm -rf "$work"
}
trap teardown EXIT

# run_cases NAME FOLDER: every case with the test folders under FOLDER.
run_cases() {
  local name=$1 root=$2 start=$SECONDS line program filter log
  mkdir -p "$root"
  for line in "${cases[@]}"; do
    program=${line%% *}
    filter=${line#* }
    log="$work/$name-$program.log"
    if ! (cd "$build" && HISTORICO_TEST_ROOT="$root" "$bin/$program" --gtest_filter="$filter" >"$log" 2>&1); then
      echo "test-file-systems: $name: $program falló" >&2
      cat "$log" >&2
      failed=1
    elif grep -q '^\[  SKIPPED \]' "$log"; then
      echo "test-file-systems: $name: $program omitió un caso" >&2
      cat "$log" >&2
      failed=1
    else
      grep -E '^\[ +(OK|PASSED) +\]|^  ' "$log" | sed "s/^/  $name: /" || true
    fi
  done
  echo "test-file-systems: $name: $((SECONDS - start)) s"
}

# --- exFAT on a loop device ---------------------------------------------
mkdir -p "$work/exfat"
truncate -s 512M "$work/exfat.img"
mkfs.exfat "$work/exfat.img" >/dev/null
loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) || skip "no se puede usar un dispositivo loop"
mount.exfat-fuse "$loop" "$work/exfat" >/dev/null 2>&1 || skip "no se puede montar exFAT con FUSE"
mounts+=("$work/exfat")
run_cases exfat "$work/exfat/pruebas"
fusermount -u "$work/exfat"
mounts=()
losetup -d "$loop"
loop=""

# --- A Samba share on 127.0.0.1 -----------------------------------------
start_samba_share "$work"
run_cases samba "$share/pruebas"

exit $failed
