#!/usr/bin/env bash
# Runs the Windows program (build-windows/bin/historico.exe) under Wine on a
# fresh Xvfb with the jwm window manager, on a sample application folder,
# saves a PNG of each of its windows and drives both roads by keyboard:
#   main.png, nvelmo.png         the main window and the new-archive dialog
#                                (client area), *-screen.png the whole screen
#   clave.png                    the password box, the password typed
#   mensaje.png                  "Borrado completo"
#   nvelmo-hecho.png             the dialog afterwards, with what was done
#   compactar.png                the question that then offers to compact
#   nvelmo-compactando.png       the dialog while it compacts (Sí)
#   nvelmo-compactado.png        the dialog afterwards: each database's sizes
#   menu.png                     the archive list's context menu (screen area)
#   confirmar.png                the deletion question
#   main-144ppp.png, nvelmo-144ppp.png   both windows at 144 dots per inch
#   qt-win32-*.png               beside the Qt window of the same name, when
#                                scripts/screenshots.sh has made it
# and checks, exiting 1 on the first mismatch:
#   - the client areas are 283 x 145 and 369 x 269 pixels at 96 dots per
#     inch, 425 x 218 and 554 x 404 at 144;
#   - historico.exe --cambiar-clave stores a new password that both programs
#     then take;
#   - "&Borrar Datos" with all six categories ticked and that password made a
#     new archive whose files are byte-identical to the databases before, and
#     left the four databases, compacted on Windows (Sí to the question that
#     follows) and not on Linux (No), with every table as the same keyboard
#     road in the Linux program leaves it (as the Linux jet-tool exports it),
#     and sound (jet-tool check);
#   - "&Borrar Histórico" answered with Enter (Sí, the default) deleted the
#     selected archive's folder.
# Usage: scripts/screenshots-windows.sh [OUTPUT_FOLDER]   (default build-windows/screenshots)
# Needs scripts/build-windows.sh run first, and the Linux programs historico,
# jet-tool and historico-sample in build/bin (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build-windows/screenshots}")
exe="$root/build-windows/bin/historico.exe"
linux="$root/build/bin"
cutoff="31-12-2019"

if [ -z "${HISTORICO_IN_XVFB:-}" ]; then
  export HISTORICO_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" "$0" "$out"
fi

for tool in jwm xdotool xwininfo import xprop wine cmp; do
  command -v "$tool" >/dev/null || { echo "Falta la herramienta $tool." >&2; exit 1; }
done
[ -f "$exe" ] || { echo "Falta $exe: ejecute scripts/build-windows.sh." >&2; exit 1; }
for program in historico jet-tool historico-sample; do
  [ -x "$linux/$program" ] || { echo "Falta $linux/$program: ejecute scripts/build.sh." >&2; exit 1; }
done

unset QT_QPA_PLATFORM  # the Linux program's window must show on the display
work=$(mktemp -d)
mkdir -p "$out"
export WINEPREFIX="$work/wine" WINEDEBUG=-all
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/run}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FALLO: $*" >&2; exit 1; }

# The prefix is made before any window shows (about 7 s the first time),
# with Tahoma and Tahoma Bold as Windows has them: without them Wine draws
# DejaVu Sans, wider, and the texts no longer fit their controls.
wine wineboot --init >/dev/null 2>&1 || true
wineserver -w
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

jwm >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The visible window whose title is exactly $1 and that is not $2, once it
# shows (within $3 tenths of a second, 200 by default).
window() {
  local id
  for _ in $(seq "${3:-200}"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -vx "${2:-none}" | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "No apareció la ventana «$1»." >&2
  return 1
}

# Until the window $1 is gone (the program ended or the box closed).
gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Until the window with id $1 no longer shows.
closed() {
  for _ in $(seq 100); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}

keys() {  # window id, keys...
  local id=$1
  shift
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
}

client_size() { xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w" x "h}'; }

shoot() {  # window id, name
  sleep 0.5
  [ -n "$out" ] || return 0
  import -window "$1" "$out/$2.png"
  import -window root "$out/$2-screen.png"
  echo "$out/$2.png: $(client_size "$1")"
}

# Every table of the four databases of folder $1, as the Linux jet-tool exports it.
export_all() {
  local db table
  for db in CLIENTES NOTAS PLANNING ALMACEN; do
    for table in $("$linux/jet-tool" tables "$1/$db.MDB"); do
      echo "== $db $table"
      "$linux/jet-tool" export "$1/$db.MDB" "$table"
    done
  done
}

# "&Borrar Datos" by keyboard in the program already showing main window $1:
# the date, all six categories, the password; to the compaction offered
# then, Sí when $2 is "shots" (the screenshots taken on the way; $3 the
# application folder, whose log says when it is done), else No; then
# "&Salir".
purge_road() {
  local main=$1 dialog ask notice compact
  keys "$main" alt+n
  dialog=$(window "Nuevo Histórico")
  [ "$2" = shots ] && size=$(client_size "$dialog") && { [ "$size" = "369 x 269" ] || fail "el diálogo mide $size, no 369 x 269"; }
  # No cancel button: Esc leaves the dialog open.
  keys "$dialog" Escape
  sleep 0.3
  xdotool search --onlyvisible --name "^Nuevo Histórico\$" >/dev/null || fail "Esc cerró el diálogo"
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  xdotool type --delay 50 "$cutoff"
  keys "$dialog" alt+f alt+t alt+p alt+a alt+h alt+g
  [ "$2" = shots ] && shoot "$dialog" nvelmo
  keys "$dialog" alt+b
  ask=$(window "Introduzca clave borrado")
  xdotool windowactivate --sync "$ask" 2>/dev/null || true
  xdotool type --delay 50 "$password"
  [ "$2" = shots ] && shoot "$ask" clave
  xdotool key Return
  # "Borrado completo" carries the application's title, as the main window does.
  notice=$(window "Pasar Datos a Histórico" "$main" 1800)
  [ "$2" = shots ] && shoot "$notice" mensaje
  keys "$notice" Return
  compact=$(window "Compactar bases de datos" none 600)
  if [ "$2" = shots ]; then
    # The question in the screen's corner, the dialog's summary beside it.
    xdotool windowmove "$compact" 0 0
    shoot "$dialog" nvelmo-hecho
    shoot "$compact" compactar
    keys "$compact" Return  # Sí, the default
    # While CLIENTES.MDB's compacted copy is being written, its name is in the label.
    for _ in $(seq 500); do
      [ -e "$3/.CLIENTES.MDB.compactando" ] && break
      sleep 0.01
    done
    import -window "$dialog" "$out/nvelmo-compactando.png"
    echo "$out/nvelmo-compactando.png"
    for _ in $(seq 600); do
      [ "$(grep -c 'Compactar: .* compactada' "$3/historico.log" 2>/dev/null)" = 3 ] && break
      sleep 0.1
    done
    [ "$(grep -c 'Compactar: .* compactada' "$3/historico.log")" = 3 ] || fail "no se compactaron las tres bases de datos"
    shoot "$dialog" nvelmo-compactado
  else
    keys "$compact" Escape  # No
    gone "Compactar bases de datos" || fail "Esc no cerró la pregunta de compactar"
  fi
  keys "$dialog" alt+s
  gone "Nuevo Histórico" || fail "el diálogo no se cerró con Alt+S"
  sleep 0.5
}

# The archive made by the road in folder $1 ($2: its number) holds the
# databases of $work/before byte for byte.
check_archive() {
  local db
  [ -d "$1/$2" ] || fail "no se creó el histórico $2 en $1"
  for db in "$work"/before/*.MDB; do
    cmp -s "$db" "$1/$2/$(basename "$db")" || fail "$1/$2/$(basename "$db") no es igual a la base de datos de antes"
  done
}

# The sample folder, the same bytes for both runs.
"$linux/historico-sample" "$work/muestra" >/dev/null
mkdir -p "$work/before"
cp "$work"/muestra/*.MDB "$work/before/"
cp -a "$work/muestra" "$work/linux"
cp -a "$work/muestra" "$work/windows"
export_all "$work/before" >"$work/before.txt"

# A new deletion password set by historico.exe --cambiar-clave (asked twice in
# its password box) is the one both programs then take: the digest Windows
# computes is the one Linux checks.
password="otra clave ñ"
wine "$exe" --cambiar-clave "Z:${work//\//\\}\\windows" >/dev/null 2>&1 &
pids+=($!)
for _ in 1 2; do
  ask=$(window "Cambiar clave de borrado")
  xdotool windowactivate --sync "$ask" 2>/dev/null || true
  xdotool type --delay 50 "$password"
  xdotool key Return
  closed "$ask" || fail "la caja de la nueva clave no se cerró con Intro"
done
notice=$(window "Pasar Datos a Histórico")
keys "$notice" Return
gone "Pasar Datos a Histórico" || fail "el aviso de la clave cambiada no se cerró"
grep -q '^\[ClaveBorrado\]' "$work/windows/historico.ini" || fail "historico.exe --cambiar-clave no guardó la clave"
cp "$work/windows/historico.ini" "$work/linux/"

# The Linux program on its copy: the same keyboard road, no pictures.
"$linux/historico" "$work/linux" >/dev/null 2>&1 &
linux_pid=$!
pids+=($linux_pid)
main=$(window "Pasar Datos a Histórico")
purge_road "$main" none
keys "$main" alt+s
wait "$linux_pid" || true
check_archive "$work/linux" 04
export_all "$work/linux" >"$work/linux.txt"
cmp -s "$work/before.txt" "$work/linux.txt" && fail "el programa de Linux no borró nada"

# The Windows program on its copy.
wine "$exe" "Z:${work//\//\\}\\windows" >/dev/null 2>&1 &
wine_pid=$!
pids+=($wine_pid)
main=$(window "Pasar Datos a Histórico")
sleep 1
size=$(client_size "$main")
[ "$size" = "283 x 145" ] || fail "la ventana principal mide $size, no 283 x 145"
shoot "$main" main

# No default button: Enter on the archive list asks nothing.
keys "$main" Return
sleep 0.5
xdotool search --onlyvisible --name "^Borrado de Histórico\$" >/dev/null 2>&1 && fail "Intro en la lista abrió la pregunta de borrado"

# The archive list's context menu, by the menu key on the selected entry.
keys "$main" Menu
sleep 0.5
read -r X Y W H < <(xwininfo -id "$main" |
  awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
import -window root -crop "$((W + 200))x$((H + 60))+$X+$Y" "$out/menu.png"
echo "$out/menu.png"
xdotool key Escape
sleep 0.3

purge_road "$main" shots "$work/windows"
check_archive "$work/windows" 04
export_all "$work/windows" >"$work/windows.txt"
if ! cmp -s "$work/linux.txt" "$work/windows.txt"; then
  diff "$work/linux.txt" "$work/windows.txt" | head -20 >&2
  fail "las bases de datos tras el borrado en Windows difieren de las de Linux"
fi
for db in CLIENTES NOTAS PLANNING ALMACEN; do
  [ "$("$linux/jet-tool" check "$work/windows/$db.MDB" | grep -v '^warning: ')" = ok ] || fail "jet-tool check de $db.MDB tras el borrado en Windows"
done
echo "Borrar Datos: histórico 04 igual byte a byte a las bases de antes; bases borradas igual que en Linux"

# "&Borrar Histórico" on the first entry (01), Enter answers Sí.
[ -d "$work/windows/01" ] || fail "falta el histórico 01 de la muestra"
keys "$main" alt+b
question=$(window "Borrado de Histórico")
shoot "$question" confirmar
keys "$question" Return
gone "Borrado de Histórico" || fail "la pregunta de borrado no se cerró con Intro"
for _ in $(seq 50); do [ -d "$work/windows/01" ] || break; sleep 0.1; done
[ -d "$work/windows/01" ] && fail "Borrar Histórico con Sí no borró el histórico 01"
[ -d "$work/windows/04" ] || fail "Borrar Histórico borró otro histórico"
echo "Borrar Histórico: histórico 01 borrado tras Sí"

keys "$main" alt+s
gone "Pasar Datos a Histórico" || fail "el programa no terminó con Alt+S"

# At 144 dots per inch (150 %) every size in twips scales with the screen.
wineserver -w
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -w
wine "$exe" "Z:${work//\//\\}\\windows" >/dev/null 2>&1 &
pids+=($!)
main=$(window "Pasar Datos a Histórico")
sleep 1
size=$(client_size "$main")
[ "$size" = "425 x 218" ] || fail "a 144 ppp la ventana principal mide $size, no 425 x 218"
shoot "$main" main-144ppp
keys "$main" alt+n
dialog=$(window "Nuevo Histórico")
size=$(client_size "$dialog")
[ "$size" = "554 x 404" ] || fail "a 144 ppp el diálogo mide $size, no 554 x 404"
shoot "$dialog" nvelmo-144ppp
keys "$dialog" alt+s
gone "Nuevo Histórico" || fail "el diálogo no se cerró con Alt+S"
keys "$main" alt+s
gone "Pasar Datos a Histórico" || fail "el programa no terminó con Alt+S"

# Beside the Qt windows, when scripts/screenshots.sh has made them: Qt left, Win32 right.
for name in main nvelmo nvelmo-hecho compactar nvelmo-compactado clave confirmar; do
  if [ -f "build/screenshots/$name.png" ] && [ -f "$out/$name.png" ]; then
    convert "build/screenshots/$name.png" "$out/$name.png" -background '#202020' -gravity north +append "$out/qt-win32-$name.png"
  fi
done
echo "Todo correcto."
