// The system's own copy of a whole file.
//
// Windows copies a file in one call (CopyFileExW) that a file server can
// carry out on its side, without the bytes crossing the network; POSIX has
// no such call for a whole file (the archive's copy uses copy_file_range
// piece by piece through os::File instead).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace os {

// Called with the bytes copied so far, as the system reports them.
using CopiedBytes = std::function<void(std::uint64_t)>;

// Copies `source` to the new file `destination` with the system's copy:
// 0, EEXIST when `destination` exists (it is never replaced), ENOSYS where
// the system has no such copy (nothing is asked or made then), or another
// errno. `onCopied` sees the bytes copied so far when the system reports
// them, and the whole size once the copy is done. The copy is a plain file
// (no read-only, hidden or system attribute of the source) whose
// last-modified time is the time it was made; its bytes are not yet flushed
// to the disk. Asks the seam Create, then Write, with `destination`, as a
// copy through a buffer would. On a failure a partial `destination` may be
// left for the caller to remove.
[[nodiscard]] int copyFile(const std::string& source, const std::string& destination,
                           const CopiedBytes& onCopied = {});

}  // namespace os
