// How many flushes this process has asked of the system through the file
// layer: File::sync and File::syncUnasked (fsync, fdatasync,
// FlushFileBuffers) and syncFolder. Each is a round trip to the server on a
// network share, so benchmarks report it beside the writes. Counted on every
// thread, the background flush included; never reset.
#pragma once

#include <cstdint>

namespace os {

std::uint64_t flushCalls();

namespace detail {
void countFlush() noexcept;  // called by each system's side for each flush it makes
}

}  // namespace os
