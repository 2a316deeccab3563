// A seam behind the file interface, for fault tests: every write, flush,
// truncation, creation and removal that the page file and the rollback
// journal make asks the installed IoFaults first. It may let the operation
// run (return 0), make it fail as the disk would (return an errno value:
// the engine then reports that error exactly as a real failure), or stop the
// process on the spot (a crash at a chosen step).
//
// Nothing is installed by default and the program never installs anything.
// Process-wide; not thread-safe (the engine is single-threaded).
#pragma once

#include <string>

namespace jet {

enum class IoOp { Write, Sync, Truncate, Create, Remove };

const char* ioOpName(IoOp op);

class IoFaults {
public:
    virtual ~IoFaults() = default;
    // `path` is the file (or, for a folder flush, the folder) concerned.
    virtual int before(IoOp op, const std::string& path) = 0;
};

// Installs `faults` (nullptr: none). Returns the one installed before.
IoFaults* setIoFaults(IoFaults* faults);

// The errno the installed IoFaults wants `op` to fail with; 0 to run it.
int injectedFault(IoOp op, const std::string& path);

}  // namespace jet
