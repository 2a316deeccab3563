/*
 * Opens journal and database files through os::File and reports failures as IoError carrying the
 * file name and errno.
 */
#include "jet/storage/journal_file.h"

namespace fs = std::filesystem;

namespace jet {

std::unique_ptr<JournalFile> JournalFile::open(const fs::path& path, os::OpenMode mode, const std::string& what)
{
    const std::string name = path.string();
    os::File file;
    if (const int err = os::File::open(name, mode, file)) {
        const bool creates = mode == os::OpenMode::CreateNew || mode == os::OpenMode::CreateOrEmpty;
        // A missing file is an error only when the mode was meant to create it; otherwise the
        // caller gets nullptr and decides.
        if (err == ENOENT && !creates)
            return nullptr;
        throw IoError("cannot " + std::string(creates ? "create" : "open") + " the " + what + ": " +
                          std::strerror(err),
                      name, std::nullopt, err);
    }
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(file), what));
}

void JournalFile::syncFolderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    // A bare file name has an empty parent, so the current folder "." is flushed instead.
    const std::string name = (parent.empty() ? fs::path(".") : parent).string();
    const char* failed = "";
    if (const int err = os::syncFolder(name, failed))
        throw IoError(std::string(std::strcmp(failed, "open") == 0 ? "cannot open the folder: "
                                                                    : "cannot flush the folder to disk: ") +
                          std::strerror(err),
                      name, std::nullopt, err);
}

}  // namespace jet
