// Copying one file so that the copy is complete and on disk when the call
// returns, and flushing a folder's entries. Each creation, write, flush,
// link, rename and removal asks the fault seam of os/faults.h first (the
// clean-up of a failed copy aside).
//
// Both copies read `source` (which must be a plain file; a symbolic link is
// followed) and write it under a hidden name beside the place it is meant
// for (".NAME.parcial"). The copy is made by the system's copy of a whole
// file where there is one (Windows' CopyFileExW, which a file server can
// carry out on its side), else in the kernel where it can be
// (copy_file_range), else through a large buffer, which is also where a
// failed system copy falls back to; writeback of each piece is started as
// soon as it is copied, and the whole copy is flushed (fsync) and
// then checked to hold exactly as many bytes as the source holds at the end
// of the copy. It gets the time it is made as its last-modified time. Only
// once whole and flushed does it take its name, so even a process killed
// part-way never leaves a truncated file under a database's name; a hidden
// file such a process leaves is removed by the next copy to the same name.
// On any failure the hidden file is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace archive {

// The hidden name a copy to `destination` is written under until it is
// whole and on disk: ".NAME.parcial" beside it.
std::filesystem::path partialName(const std::filesystem::path& destination);
// The same with another ending: ".NAME" + `suffix`.
std::filesystem::path hiddenName(const std::filesystem::path& destination, std::string_view suffix);

// Called after each piece is copied with the bytes of this file copied so far.
using CopiedBytes = std::function<void(std::uint64_t)>;

// Copies `source` to the new file `destination`, which must not exist and is
// never replaced: the copy takes its name by link(), or, where the file
// system has no hard links (FAT, many network shares), by a rename that
// cannot replace a name (renameat2 RENAME_NOREPLACE), or where even that is
// missing, by a rename after checking that the name is still free.
// Returns the number of bytes copied. Throws ArchiveError (CopyFile) naming
// the source and the destination's folder, or `shownFolder` when given (the
// name the folder will have once whole).
std::uint64_t copyFileDurably(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const CopiedBytes& onCopied = {}, const std::filesystem::path& shownFolder = {});

// A whole, flushed copy waiting under its hidden name to take the place of
// a file (see prepareReplacement).
struct Replacement {
    std::filesystem::path hidden;  // the copy: ".NAME.parcial" beside `file`
    std::filesystem::path file;    // the file it replaces (a link's target resolved)
    std::uint64_t bytes = 0;       // bytes copied
};

// The first half of replacing `target` by a copy of `source`: the copy is
// written under its hidden name beside the file to replace, given that
// file's permission bits, flushed and closed; `target` is not touched. A
// target that is a symbolic link has the file it points to as `file`; a
// missing target is made by placeReplacement. Throws ArchiveError
// (RestoreFile) naming the source and the target's folder; the hidden copy
// is then removed.
// `hiddenSuffix` ends the hidden name (".NAME.parcial" by default).
Replacement prepareReplacement(const std::filesystem::path& source, const std::filesystem::path& target,
                               const CopiedBytes& onCopied = {}, std::string_view hiddenSuffix = ".parcial");

// The second half: one atomic rename of the copy over the file, so that the
// file is at every moment either the old one or the whole copy. The folder
// is not flushed (flushFolder). Returns 0 or the errno of the rename, whose
// failure leaves both files as they were.
[[nodiscard]] int placeReplacement(const Replacement& replacement);

// Both halves, then a flush of the file's folder, so the new file is on disk
// when the call returns. Returns the number of bytes copied. Throws
// ArchiveError (RestoreFile) naming the source and the target's folder; a
// failure before the rename leaves the target untouched.
std::uint64_t replaceFileDurably(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const CopiedBytes& onCopied = {});

// Flushes the entries of `folder` (names made or removed in it) to disk.
// Throws ArchiveError (FlushFolder).
void flushFolder(const std::filesystem::path& folder);

}  // namespace archive
