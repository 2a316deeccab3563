// Holding a file against other writers for the length of a command.
//
// A FileHold keeps one file open from take() until it is released or goes
// away. On Windows it opens the file sharing reads only: while it lives, no
// other process can open the file to write, rename or delete it (their open
// fails with a sharing violation), and take() itself fails with EBUSY when
// another process already has the file open for writing, which is how a
// command finds a database in use. This process's own later opens of a held
// file (os::File::open, modes Read and ReadWrite, by any name of the file)
// go through the held handle instead of opening it again, so the engine's
// writes and the archive's copies run under the hold; a ReadWrite open of a
// file held for reading only is refused with EBUSY. probeInUse() finds a
// file held here not in use: the hold's own open proved that no other
// process writes it.
//
// A lock a File takes through a held handle (File::tryLockExclusive) lasts
// until the hold ends as well, since both share the system's open file.
//
// POSIX opens cannot keep anyone out: there a hold only keeps the file open,
// and the program's checks (Access's lock file, the writers' locks) are
// what keep other writers away; holdsKeepWritersOut() says which system
// this is.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace os {

enum class HoldAccess {
    Read,      // the command only copies the file
    ReadWrite  // the command also changes it (and must be allowed to)
};

class FileHold {
public:
    FileHold() = default;
    ~FileHold() { release(); }
    FileHold(FileHold&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_)
    {
        other.handle_ = kNoHandle;
    }
    FileHold& operator=(FileHold&& other) noexcept
    {
        if (this != &other) {
            release();
            path_ = std::move(other.path_);
            handle_ = other.handle_;
            other.handle_ = kNoHandle;
        }
        return *this;
    }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Holds `path` (an existing file) into `out`: 0, EBUSY when another
    // process has it open in a way the hold cannot share (writing it, or
    // sharing nothing), ENOENT when there is no such file, EACCES when
    // ReadWrite is refused by the file's permissions, or another errno.
    // Never asks the seam: it changes nothing.
    [[nodiscard]] static int take(const std::string& path, HoldAccess access, FileHold& out);

    bool isHeld() const { return handle_ != kNoHandle; }
    const std::string& path() const { return path_; }
    // Lets the file go now (before a rename over it, which Windows refuses
    // while the file is open).
    void release() noexcept;

private:
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;

    std::string path_;
    Handle handle_ = kNoHandle;
};

// Whether a FileHold keeps other processes from writing the file (Windows),
// or only keeps it open (POSIX).
bool holdsKeepWritersOut();

}  // namespace os
