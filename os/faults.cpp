#include "os/faults.h"

namespace os {

namespace {
FileFaults* installed = nullptr;
}

const char* fileOpName(FileOp op)
{
    switch (op) {
    case FileOp::Create: return "create";
    case FileOp::Write: return "write";
    case FileOp::Sync: return "sync";
    case FileOp::Truncate: return "truncate";
    case FileOp::Link: return "link";
    case FileOp::Rename: return "rename";
    case FileOp::Remove: return "remove";
    }
    return "?";
}

FileFaults* setFileFaults(FileFaults* faults)
{
    FileFaults* before = installed;
    installed = faults;
    return before;
}

int injectedFault(FileOp op, const std::string& path) { return installed ? installed->before(op, path) : 0; }

}  // namespace os
