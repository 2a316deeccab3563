// The file layer: the one place the program calls the operating system for
// files and folders. The engine's page file and journal, the archive's
// copies and the purge's checks go through it and nothing else; a system's
// implementation lives in one file beside this header (file_posix.cpp,
// file_win32.cpp). Paths are UTF-8; a Windows side converts them to UTF-16.
//
// Errors are returned, not thrown: each call that can fail returns 0 or an
// errno value (a system without errno maps its errors to these), so that
// each caller words its own error and chooses its own fallback. Calls that
// change the file system ask the fault seam (os/faults.h) first and return
// its errno as if the system had failed; the calls that do not ask say so.
//
// A File is one open file, closed by its destructor; it is moved, never
// copied. Its calls are not synchronised: one thread at a time, except the
// const flushes named as safe on a background thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "os/faults.h"

namespace os {

// Described with the folder calls below; declared first for File.
enum class InUse { No, ByAnotherWriter, Unreadable };
InUse probeInUse(const std::filesystem::path& database);

// readAt() when the file ends before the buffer is filled.
constexpr int kEndOfFile = -1;

enum class OpenMode {
    Read,          // an existing file; a FIFO or device never blocks the open
    ReadWrite,     // an existing file
    CreateNew,     // a new file, read-write; EEXIST when the name is taken
    CreateOrEmpty, // read-write; made when missing, emptied when there
    OpenOrCreate   // read-write; made when missing, kept as it is when there
};

// What a flush makes durable: everything, or the data and the length only.
enum class Durability { All, DataOnly };

class File {
public:
    File() = default;
    ~File();  // closes; a failure there cannot be reported: see close()
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path` into `out`. The creating modes ask the seam (Create) and
    // give a new file `permissions` (less the process's mask, where the
    // system has one). ENOENT when an existing file was asked for and none is.
    [[nodiscard]] static int open(const std::string& path, OpenMode mode, File& out, unsigned permissions = 0644);

    bool isOpen() const { return handle_ != kNoHandle; }
    const std::string& path() const { return path_; }

    // Fills `out` from `offset`: 0, kEndOfFile when the file ends first
    // (what was there is read), or an errno. Never asks the seam.
    [[nodiscard]] int readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads what one call gives from `offset` into `out`: `got` is 0 at the
    // end of the file. Never asks the seam.
    [[nodiscard]] int readSome(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) const;
    // Writes all of `bytes` at `offset` (asks Write); ENOSPC when the system
    // takes no more.
    [[nodiscard]] int writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Copies up to `most` bytes of `source` from `offset` to this file at the
    // same offset inside the system, without passing them through memory
    // (asks Write). `copied` is 0 at the end of the source. EXDEV, ENOSYS,
    // EOPNOTSUPP or EINVAL when the files cannot be copied this way: the
    // caller copies through a buffer instead.
    [[nodiscard]] int copyFrom(const File& source, std::uint64_t offset, std::size_t most, std::size_t& copied);

    // The size in bytes, and whether this is a regular file (not a folder,
    // FIFO or device). Never asks the seam.
    [[nodiscard]] int size(std::uint64_t& out) const;
    [[nodiscard]] int isRegular(bool& out) const;
    // Cuts the file to (or extends it with zeros to) `size` bytes (asks Truncate).
    [[nodiscard]] int truncate(std::uint64_t size);
    // POSIX permission bits (07777) of the file and setting them; a system
    // without them reports 0666 and sets nothing.
    [[nodiscard]] int permissions(unsigned& out) const;
    [[nodiscard]] int setPermissions(unsigned bits);
    // Tells the system the file will be read from start to end (a hint).
    void adviseSequential() const;

    // Flushes the file to the disk (asks Sync).
    [[nodiscard]] int sync(Durability what = Durability::All) const;
    // The same without asking the seam: for a flush run on another thread,
    // whose caller asked injectedFault(FileOp::Sync, path()) on its own.
    [[nodiscard]] int syncUnasked(Durability what) const;
    // Starts writing `length` bytes from `offset` (0: to the end) to the disk
    // without waiting for them; a later sync() finds them written or on
    // their way. A hint: 0 where the system has no such call. Never asks the
    // seam; safe on another thread.
    [[nodiscard]] int startWriteback(std::uint64_t offset = 0, std::uint64_t length = 0) const;

    // Takes the exclusive lock on the file, held until it is closed:
    // advisory among processes that ask for it, and refused to a second
    // File of this or another process. EWOULDBLOCK when another holds it;
    // never waits. Never asks the seam.
    [[nodiscard]] int tryLockExclusive();

    // The same lock taken so that every client of a network file system sees
    // it too: tryLockExclusive() and, on POSIX, a write lock on the whole
    // file (fcntl; SMB and NFS clients pass these to the server, where a
    // flock may stay local). A file system that supports only one of the two
    // gets that one. EWOULDBLOCK when another holds either; never waits.
    [[nodiscard]] int tryLockExclusiveEverywhere();

    // Closes now and reports what the system says (a failed delayed write).
    [[nodiscard]] int close();

private:
    friend InUse probeInUse(const std::filesystem::path& database);

    // The system's handle: a file descriptor, or a Windows HANDLE.
    using Handle = std::intptr_t;
    static constexpr Handle kNoHandle = -1;  // also Windows' INVALID_HANDLE_VALUE

    File(std::string path, Handle handle) : path_(std::move(path)), handle_(handle) {}

    std::string path_;
    Handle handle_ = kNoHandle;
};

// --- Names in folders ---------------------------------------------------

// Whether `path` names anything (a dangling symbolic link counts); ENOENT
// is 0 with false.
[[nodiscard]] int exists(const std::string& path, bool& out);

// Gives the file `from` the name `to` without ever replacing a file there:
// by a hard link then removing `from` (asks Link, then Remove), or where the
// file system has none, by a rename that refuses to replace (asks Rename),
// or where even that is missing, by a rename after checking that the name
// is free. EEXIST when `to` is taken. `failedCall` names the system call
// that failed.
[[nodiscard]] int renameWithoutReplacing(const std::string& from, const std::string& to, const char*& failedCall);
// Puts `from` in place of `to` in one step, replacing a file there: `to` is
// at every moment the old file or the new (asks Rename).
//
// This one and remove() wait out a file that another open still holds on a
// network share (Samba through smbnetfs answers EBUSY): a process that has
// just ended keeps its opens there a moment longer, since FUSE closes them
// after the process is gone, and the next command, taking over what the
// ended one left (a journal to remove, a restore to finish), would otherwise
// fail on them. They try again for up to about a second, then give EBUSY.
[[nodiscard]] int replace(const std::string& from, const std::string& to);
// Removes the file `path` (asks Remove). ENOENT when there is none.
[[nodiscard]] int remove(const std::string& path);
// The same without asking the seam: the clean-up after a failure, which
// must not itself be made to fail.
void removeUnasked(const std::string& path) noexcept;
// Removes the empty folder `path` (asks Remove), and the same unasked, for
// a clean-up.
[[nodiscard]] int removeFolder(const std::string& path);
void removeFolderUnasked(const std::string& path) noexcept;

enum class Access { Read, Write };
// Whether this process may read (or write) `path` by its permissions: 0, or
// the errno that says why not. Never asks the seam.
[[nodiscard]] int checkAccess(const std::string& path, Access access);

// The bytes this process may still write on the file system of `path`.
// ENOTSUP where the file system does not tell: it reports no size at all,
// as smbnetfs (a Samba share through FUSE) does, with 0 blocks in all and 0
// free; only a write can then find the disk full. Never asks the seam.
[[nodiscard]] int freeSpace(const std::string& path, std::uint64_t& bytes);

// Makes the folder's entries (names made, renamed or removed) durable
// (asks Sync with the folder's path). `failedCall` names the system call
// that failed.
[[nodiscard]] int syncFolder(const std::string& folder, const char*& failedCall);

// `text` with its ASCII capitals made small, other bytes unchanged: how
// file names are compared without regard to case ("*.mdb", "clientes.mdb").
inline std::string foldCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The entry of `folder` whose name is `name` in any ASCII letter case: the
// exact name when it exists, else the first in byte order of those that
// match; none when nothing matches or the folder cannot be read.
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& folder, const std::string& name);

// Whether another process holds `database` open for writing, asked through
// a read-only open (so a file this process may only read is not in use): an
// exclusive lock as File takes it, and on POSIX also a byte-range lock
// (fcntl) of any process, which is how programs and file servers other than
// ours lock; on Windows any other open of the file that shares nothing with
// it. A missing file is not in use. Knows nothing of the lock files a
// program keeps beside its files.
InUse probeInUse(const std::filesystem::path& database);

}  // namespace os
