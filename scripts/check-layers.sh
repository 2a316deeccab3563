#!/bin/sh
# Fails, naming the file and the include, when a file of jet/ includes a
# folder it may not use. The layers, lowest first: format, storage, table,
# index, delete, the root (Database, export, check), query (the Session and
# what runs statements); each uses only itself and those below it. write/
# (what creates new files) sits beside them over index/; compact/ (a
# database rewritten on its lowest pages) over the root and write/. Nothing
# else of jet/ uses either; neither does the program (commands, ui, purge,
# archive, os).
# Usage: check-layers.sh [source folder]
cd "${1:-$(dirname "$0")/..}" || exit 2
find jet archive purge commands ui os -name '*.h' -o -name '*.cpp' | sort | xargs awk '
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
    use["program"] = use["query"]
}
FNR == 1 { from = FILENAME ~ /^jet\// ? folder(FILENAME) : "program" }
/^#include "jet\// {
    target = $2
    gsub(/"/, "", target)
    if (index(" " use[from] " ", " " folder(target) " ") == 0) {
        print FILENAME ": includes " target " (" from " may not use " folder(target) ")"
        bad = 1
    }
}
END { exit bad }'
