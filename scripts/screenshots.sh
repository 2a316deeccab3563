#!/usr/bin/env bash
# Starts the program under a fresh Xvfb with the jwm window manager on a
# sample application folder and saves a PNG of each of its windows:
#   main.png, nvelmo.png        the main window and the new-archive dialog
#                               (client area, as laid out in twips)
#   *-screen.png                the whole screen, to see title bars and frames
#   clave.png, mensaje.png      the password box and a notice
#   fecha-futura.png            the question for a cutoff after today
#   nvelmo-hecho.png            the dialog after "&Borrar Datos" with all six
#                               categories ticked: the summary of what it did
#   compactar.png               the question that then offers to compact
#   nvelmo-compactando.png      the dialog while it compacts (Sí)
#   nvelmo-compactado.png       the dialog afterwards: each database's sizes
#   menu.png                    the archive list's context menu (screen area)
#   restaurar.png               the restore question
#   confirmar.png               the deletion question
# Usage: scripts/screenshots.sh [OUTPUT_FOLDER] [APPLICATION_FOLDER]
# With QT_SCALE_FACTOR set (2 for 200 %) the screen grows with it.
# (defaults build/screenshots and build/muestra; the sample folder is made
# with historico-sample, or with stand-in files when that tool is missing).
# The program works on a copy of the folder, which the purge changes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build/screenshots}")
folder=$(realpath -m "${2:-build/muestra}")

if [ -z "${HISTORICO_IN_XVFB:-}" ]; then
  export HISTORICO_IN_XVFB=1
  scale=${QT_SCALE_FACTOR:-1}
  screen="$((1024 * ${scale%.*}))x$((768 * ${scale%.*}))x24"
  exec xvfb-run -a -s "-screen 0 $screen -dpi 96 -nolisten tcp" "$0" "$out" "$folder"
fi

for tool in jwm xdotool import xprop; do
  command -v "$tool" >/dev/null || { echo "Falta la herramienta $tool (scripts/setup.sh la instala)." >&2; exit 1; }
done
[ -x build/bin/historico ] || { echo "Falta build/bin/historico: ejecute scripts/build.sh." >&2; exit 1; }

if [ ! -d "$folder" ]; then
  if [ -x build/bin/historico-sample ]; then
    build/bin/historico-sample "$folder"
  else
    # Stand-ins: the windows only list and copy the files.
    mkdir -p "$folder"
    for db in CLIENTES NOTAS PLANNING ALMACEN; do head -c 4096 /dev/zero > "$folder/$db.MDB"; done
    for n in 01 02 03; do
      mkdir -p "$folder/$n"
      cp "$folder"/*.MDB "$folder/$n/"
      mv "$folder/$n/CLIENTES.MDB" "$folder/$n/clientes.mdb"
    done
  fi
fi

mkdir -p "$out"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
work=$(mktemp -d)
cp -a "$folder" "$work/carpeta"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

jwm >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$root/build/bin/historico" "$work/carpeta" &
pids+=($!)

# The window whose title is exactly $1, once it shows.
window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "No apareció la ventana «$1»." >&2
  return 1
}

shoot() {  # window id, name
  sleep 0.5
  import -window "$1" "$out/$2.png"
  import -window root "$out/$2-screen.png"
  echo "$out/$2.png: $(xwininfo -id "$1" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w" x "h}')"
}

main=$(window "Pasar Datos a Histórico")
xdotool windowactivate --sync "$main" 2>/dev/null || true
shoot "$main" main

# The archive list's context menu on its second entry, and the restore question.
read -r X Y WIDTH HEIGHT < <(xwininfo -id "$main" |
  awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
scale=${QT_SCALE_FACTOR:-1}
xdotool mousemove $((X + 40 * ${scale%.*})) $((Y + 40 * ${scale%.*})) click 3
sleep 0.5
import -window root -crop "$((WIDTH + 200 * ${scale%.*}))x$((HEIGHT + 60 * ${scale%.*}))+$X+$Y" "$out/menu.png"
echo "$out/menu.png"
xdotool key Down Return
ask=$(window "Introduzca clave borrado")
xdotool type --delay 50 "QUIMERA"
xdotool key Return
question=$(window "Restaurar Histórico")
shoot "$question" restaurar
xdotool key Return   # No, the default
sleep 0.5

xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+n
dialog=$(window "Nuevo Histórico")
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool type --delay 50 "31-12-2001"
shoot "$dialog" nvelmo

xdotool key --clearmodifiers alt+b
ask=$(window "Introduzca clave borrado")
xdotool type --delay 50 "secreto"
shoot "$ask" clave
xdotool key Return
sleep 0.5
notice=$(xdotool getactivewindow)
shoot "$notice" mensaje
xdotool key Return
sleep 0.5

# A cutoff after today with a category ticked: the question comes before the password.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key --clearmodifiers shift+Tab ctrl+a
xdotool type --delay 50 "31-12-9999"
xdotool key --clearmodifiers alt+b
future=$(window "Fecha posterior a hoy")
shoot "$future" fecha-futura
xdotool key Return   # No, the default
sleep 0.5

# "&Borrar Datos" with all six categories ticked and a real cutoff; once
# "Borrado completo" is acknowledged the dialog shows what was done.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers alt+t alt+p alt+a alt+h alt+g
sleep 0.3
xdotool mousemove --window "$dialog" $((300 * ${scale%.*})) $((193 * ${scale%.*})) click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "31-12-2019"
xdotool key --clearmodifiers alt+b
ask=$(window "Introduzca clave borrado")
xdotool type --delay 50 "QUIMERA"
xdotool key Return
for _ in $(seq 600); do
  notice=$(xdotool search --onlyvisible --name "^Pasar Datos a Histórico\$" 2>/dev/null | grep -vx "$main" | head -n1 || true)
  [ -n "$notice" ] && break
  sleep 0.1
done
[ -n "$notice" ] || { echo "No apareció «Borrado completo»." >&2; exit 1; }
xdotool windowactivate --sync "$notice" 2>/dev/null || true
xdotool key Return
# The purge leaves the sample's databases with much unused: the compaction
# is offered at once. The question moves to the screen's corner, so that the
# dialog's summary shows beside it.
compact=$(window "Compactar bases de datos")
xdotool windowmove "$compact" 0 0
shoot "$dialog" nvelmo-hecho
shoot "$compact" compactar
xdotool windowactivate --sync "$compact" 2>/dev/null || true
xdotool key Return   # Sí, the default
# While CLIENTES.MDB's compacted copy is being written, its name is in the label.
for _ in $(seq 500); do
  [ -e "$work/carpeta/.CLIENTES.MDB.compactando" ] && break
  sleep 0.01
done
import -window "$dialog" "$out/nvelmo-compactando.png"
echo "$out/nvelmo-compactando.png"
# Done when the log has a line for each of the three databases.
for _ in $(seq 600); do
  [ "$(grep -c 'Compactar: .* compactada' "$work/carpeta/historico.log" 2>/dev/null)" = 3 ] && break
  sleep 0.1
done
shoot "$dialog" nvelmo-compactado

xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers alt+s
sleep 0.5
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+b
sleep 0.5
question=$(window "Borrado de Histórico")
shoot "$question" confirmar
xdotool key --clearmodifiers alt+n
sleep 0.3
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+s
sleep 0.5
