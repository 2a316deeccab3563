// Copying one file so that the copy is complete and on disk when the call
// returns, and flushing a folder's entries.
//
// copyFileDurably copies the bytes of `source` (which must be a plain file;
// a symbolic link is followed) into the new file `destination`, which must
// not exist. The copy is made in the kernel where it can be
// (copy_file_range), else through a large buffer; writeback of each piece is
// started as soon as it is copied, and the whole copy is flushed (fsync) and
// then checked to hold exactly as many bytes as the source holds at the end
// of the copy. The copy gets the time it is made as its last-modified time.
// Until then it is written under a hidden name beside the destination
// (".NAME.parcial") and takes its own name only once whole and flushed, so
// even a process killed part-way never leaves a truncated copy under the
// database's name.
//
// On any failure it throws ArchiveError (CopyFile) naming the source and the
// destination's folder, and removes the partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace archive {

// Called after each piece is copied with the bytes of this file copied so far.
using CopiedBytes = std::function<void(std::uint64_t)>;

// Returns the number of bytes copied.
std::uint64_t copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const CopiedBytes& onCopied = {});

// Flushes the entries of `folder` (names made or removed in it) to disk.
// Throws ArchiveError (FlushFolder).
void flushFolder(const std::filesystem::path& folder);

}  // namespace archive
