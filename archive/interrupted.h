// Finishing what an interrupted command of the archive store left behind.
//
// Run under the folder's lock (folder_lock.h) at start and before every
// command, before anything reads or copies the databases:
// - a restore that had committed (its record is there) is finished: every
//   hidden copy still waiting is renamed over its database, so all the
//   databases are the archive's;
// - otherwise what killed commands left is removed: hidden copies of
//   databases (".NAME.parcial") in the application folder, archives being
//   made (".NN.parcial" folders) and a half-written record.
// Nothing the user can see is removed: only hidden names this program
// makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace archive {

// Does the above for `appFolder` and returns what it did, one Spanish line
// per thing, for the log (empty when nothing was left). Throws ArchiveError
// (Recover, or the failing file operation) naming the file when a restore
// cannot be finished; its record then stays for the next attempt.
std::vector<std::string> finishInterrupted(const std::filesystem::path& appFolder);

}  // namespace archive
