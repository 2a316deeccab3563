#!/usr/bin/env bash
# Checks that the Windows build reads and writes the real Access-made test
# files exactly as the Linux build does, running it under Wine:
#   - `jet-tool.exe export` prints byte for byte what `jet-tool export` prints,
#     for every table of every file;
#   - deleting every table's rows, one statement at a time, gives the same
#     output, the same bytes on disk on both sides, and each side's result is
#     "ok" to the other side's `check`;
#   - `compact` of a copy of every file gives the same output and the same
#     bytes on both sides, and each side's result is "ok" to the other
#     side's `check`.
# Needs build/bin (Linux) and build-windows/bin (Windows). The test files are
# $HISTORICO_JET_TESTDATA or ../shared/testdata/jet; WINEPREFIX is used as
# given (a fresh temporary one when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

linux=build/bin/jet-tool
windows=build-windows/bin/jet-tool.exe
data="${HISTORICO_JET_TESTDATA:-../shared/testdata/jet}"
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
export WINEDEBUG=-all
fresh_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
  fresh_prefix=1
fi
if [ ! -d "$data" ]; then
  echo "compare-windows: no test files in $data: nothing compared"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"; [ -z "$fresh_prefix" ] || rm -rf "$WINEPREFIX"' EXIT
failures=0
fail() {
  echo "compare-windows: $*" >&2
  failures=$((failures + 1))
}

# Runs the Windows jet-tool: its output on stdout, its messages on stderr
# without the lines Wine itself prints (a prefix being updated, a loader
# note), which come and go with the machine's load, not with the program.
windows_tool() {
  local status=0
  "$wine" "$windows" "$@" 2>"$work/wine.err" || status=$?
  grep -a -v -E '^(wine: |wine client error|[0-9a-f]{4}:(fixme|err|warn|trace):)' "$work/wine.err" | tr -d '\r' >&2 || true
  return "$status"
}
# Shows where two outputs part, so a difference can be read in the log.
show_difference() {
  diff "$1" "$2" | head -n 8 | sed 's/^/compare-windows:   /' >&2 || true
}

# The prefix is made before the first comparison, so its making prints nothing
# into an output.
"$wine" wineboot --init >/dev/null 2>&1 || true

tables=0
for file in "$data"/*.mdb; do
  name=$(basename "$file")
  mapfile -t names < <("$linux" tables "$file")

  # Exports, byte for byte.
  for table in "${names[@]}"; do
    tables=$((tables + 1))
    "$linux" export "$file" "$table" > "$work/linux.csv" 2>&1 || true
    windows_tool export "$file" "$table" > "$work/windows.csv" 2>&1 || true
    if ! cmp -s "$work/linux.csv" "$work/windows.csv"; then
      fail "$name / $table: the exports differ (< Linux, > Windows)"
      show_difference "$work/linux.csv" "$work/windows.csv"
    fi
  done

  # Compaction: one copy by each build, byte for byte the same; the outputs
  # compare whole, each copy's path read as DB.
  cp "$file" "$work/l.mdb"
  cp "$file" "$work/w.mdb"
  l=$("$linux" compact "$work/l.mdb" 2>&1) && ls=0 || ls=$?
  w=$(windows_tool compact "$work/w.mdb" 2>&1) && ws=0 || ws=$?
  w=${w//$'\r'/}
  l=${l//"$work/l.mdb"/DB}
  w=${w//"$work/w.mdb"/DB}
  if [ "$ls" != "$ws" ] || [ "$l" != "$w" ]; then
    fail "$name: compact gave \"$l\" ($ls) on Linux, \"$w\" ($ws) on Windows"
  elif [ "$ls" = 0 ]; then
    cmp -s "$work/l.mdb" "$work/w.mdb" || fail "$name: the compacted files differ"
    [ "$("$linux" check "$work/w.mdb" 2>&1 | grep -v '^warning: ')" = ok ] ||
      fail "$name: Linux check of the Windows compaction is not ok"
    [ "$(windows_tool check "$work/l.mdb" 2>&1 | tr -d '\r' | grep -v '^warning: ')" = ok ] ||
      fail "$name: Windows check of the Linux compaction is not ok"
  fi
  rm -f "$work"/*.mdb "$work"/.*.compactando
  [ ${#names[@]} -gt 0 ] || continue

  # Deletions: the same statements on two copies, one by each build.
  cp "$file" "$work/l.mdb"
  cp "$file" "$work/w.mdb"
  for table in "${names[@]}"; do
    statement="Select * from [$table]"
    l=$("$linux" delete "$work/l.mdb" "$statement" 2>&1) && ls=0 || ls=$?
    w=$(windows_tool delete "$work/w.mdb" "$statement" 2>&1) && ws=0 || ws=$?
    w=${w//$'\r'/}
    [ "$ls" = "$ws" ] && [ "$ls" != 0 -o "$l" = "$w" ] ||
      fail "$name / $table: delete gave \"$l\" ($ls) on Linux, \"$w\" ($ws) on Windows"
  done
  cmp -s "$work/l.mdb" "$work/w.mdb" || fail "$name: the files after the deletions differ"
  # A check's warnings (pages marked used that nothing uses) are not problems.
  [ "$("$linux" check "$work/w.mdb" 2>&1 | grep -v '^warning: ')" = ok ] ||
    fail "$name: Linux check of the Windows deletion is not ok"
  [ "$(windows_tool check "$work/l.mdb" 2>&1 | tr -d '\r' | grep -v '^warning: ')" = ok ] ||
    fail "$name: Windows check of the Linux deletion is not ok"
  rm -f "$work"/*.mdb "$work"/*.mdb-journal
done

if [ "$failures" -gt 0 ]; then
  echo "compare-windows: $failures difference(s) over $tables tables" >&2
  exit 1
fi
echo "compare-windows: $tables tables export the same bytes; deletions and compactions agree and check ok on both sides"
