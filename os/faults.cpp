/*
 * Holds the process-wide fault seam and a flush counter. setFileFaults() swaps the installed
 * pointer without synchronisation, and injectedFault() asks that pointer or gives 0 when none is
 * set. detail::countFlush() and flushCalls() share an atomic count.
 */
#include "os/faults.h"

#include <atomic>

#include "os/flush_count.h"

namespace os {

namespace {
FileFaults* installed = nullptr;
std::atomic<std::uint64_t> flushes{0};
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
    // Reached only for a value outside the listed operations.
    return "?";
}

FileFaults* setFileFaults(FileFaults* faults)
{
    FileFaults* before = installed;
    installed = faults;
    return before;
}

int injectedFault(FileOp op, const std::string& path) { return installed ? installed->before(op, path) : 0; }

std::uint64_t flushCalls() { return flushes.load(std::memory_order_relaxed); }

void detail::countFlush() noexcept { flushes.fetch_add(1, std::memory_order_relaxed); }

}  // namespace os
