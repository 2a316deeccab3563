#!/bin/sh
# Fails, naming the file and the include, when a file includes a header of
# jet/ it may not use. The layers, lowest first: format, storage, table,
# index, delete, the root (Database, export, check, verify, recovery),
# query (the Session and what runs statements); each uses only itself and
# those below it. write/ (what creates new files) sits beside them over
# index/; compact/ (a database rewritten on its lowest pages) over the root
# and write/. Nothing else of jet/ uses either. The program (commands, ui,
# purge, archive, access, os) uses only the engine's public face: the
# headers listed in jet/public.txt.
# Usage: check-layers.sh [source folder]
cd "${1:-$(dirname "$0")/..}" || exit 2
public=$(grep -v '^#' jet/public.txt | tr '\n' ' ')
find jet archive purge commands ui access os -name '*.h' -o -name '*.cpp' | sort | xargs awk -v public=" $public " '
function folder(path,    parts) { return split(path, parts, "/") > 2 ? parts[2] : "root" }
BEGIN {
    use["format"] = "format"
    use["storage"] = use["format"] " storage"
    use["table"] = use["storage"] " table"
    use["index"] = use["table"] " index"
    use["delete"] = use["index"] " delete"
    use["root"] = use["delete"] " root"
    use["query"] = use["root"] " query"
    use["write"] = use["index"] " write"
    use["compact"] = use["root"] " write compact"
}
FNR == 1 { from = FILENAME ~ /^jet\// ? folder(FILENAME) : "program" }
/^#include "jet\// {
    target = $2
    gsub(/"/, "", target)
    if (from == "program") {
        if (index(public, " " target " ") == 0) {
            print FILENAME ": includes " target " (the program may use only the headers of jet/public.txt)"
            bad = 1
        }
    } else if (index(" " use[from] " ", " " folder(target) " ") == 0) {
        print FILENAME ": includes " target " (" from " may not use " folder(target) ")"
        bad = 1
    }
}
END { exit bad }'
