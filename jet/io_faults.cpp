/*
 * Keeps the one process-wide IoFaults pointer; setIoFaults swaps it and injectedFault asks it,
 * answering 0 (run the operation) when none is installed.
 */
#include "jet/io_faults.h"

namespace jet {

namespace {
IoFaults* installed = nullptr;
}

const char* ioOpName(IoOp op)
{
    switch (op) {
    case IoOp::Write: return "write";
    case IoOp::Sync: return "sync";
    case IoOp::Truncate: return "truncate";
    case IoOp::Create: return "create";
    case IoOp::Remove: return "remove";
    }
    return "?";
}

IoFaults* setIoFaults(IoFaults* faults)
{
    IoFaults* before = installed;
    installed = faults;
    return before;
}

int injectedFault(IoOp op, const std::string& path) { return installed ? installed->before(op, path) : 0; }

}  // namespace jet
