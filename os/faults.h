// A seam inside the file layer, for fault tests: every creation, write,
// flush, truncation, link, rename and removal made through os/file.h asks
// the installed FileFaults first (the few calls documented as unasked
// aside). It may let the operation run (return 0), make it fail as the
// system would (return an errno value: the caller then handles that error
// exactly as a real failure, fallbacks included), or stop the process on
// the spot (a crash at a chosen step).
//
// Nothing is installed by default and the program never installs anything.
// Process-wide; not thread-safe: it is asked on the thread that calls the
// layer, never on a background flush.
#pragma once

#include <string>

namespace os {

enum class FileOp { Create, Write, Sync, Truncate, Link, Rename, Remove };

const char* fileOpName(FileOp op);

class FileFaults {
public:
    virtual ~FileFaults() = default;
    // `path` is the file (or, for a folder flush, the folder) concerned; for
    // a link or a rename, the new name.
    virtual int before(FileOp op, const std::string& path) = 0;
};

// Installs `faults` (nullptr: none). Returns the one installed before.
FileFaults* setFileFaults(FileFaults* faults);

// The errno the installed FileFaults wants `op` to fail with; 0 to run it.
int injectedFault(FileOp op, const std::string& path);

}  // namespace os
