// The file layer on POSIX systems (Linux: copy_file_range, sync_file_range
// and renameat2 are used where the kernel has them).
#include "os/copy.h"
#include "os/file.h"
#include "os/flush_count.h"
#include "os/hold.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace os {

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

// link() refuses this way where the file system has no hard links, or none
// between these names.
bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

// Runs `call` (0 or an errno) again while it answers EBUSY, for up to about
// a second: see replace() and remove() in file.h.
template <typename Call>
int waitingWhileBusy(Call call)
{
    int err = call();
    for (int wait = 0; err == EBUSY && wait < 40; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        err = call();
    }
    return err;
}

}  // namespace

File::~File()
{
    if (handle_ != kNoHandle)
        ::close(handle_);
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (handle_ != kNoHandle)
            ::close(handle_);
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

int File::open(const std::string& path, OpenMode mode, File& out, unsigned permissions)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY | O_NOCTTY | O_NONBLOCK; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::CreateOrEmpty: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::OpenOrCreate: flags |= O_RDWR | O_CREAT; break;
    }
    if (flags & O_CREAT) {
        if (const int fault = injectedFault(FileOp::Create, path))
            return fault;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0)
        return lastError();
    if (mode == OpenMode::Read) {
        // Opened without blocking so that a FIFO cannot hang the open; a
        // regular file is read as usual.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    out = File(path, fd);
    return 0;
}

int File::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    std::uint8_t* at = out.data();
    size_t left = out.size();
    while (left > 0) {
        const ssize_t n = ::pread(handle_, at, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return kEndOfFile;
        at += n;
        left -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int File::readSome(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) const
{
    got = 0;
    for (;;) {
        const ssize_t n = ::pread(handle_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        got = static_cast<size_t>(n);
        return 0;
    }
}

int File::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (const int fault = injectedFault(FileOp::Write, path_))
        return fault;
    const std::uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(handle_, at, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        if (n == 0)
            return ENOSPC;
        at += n;
        left -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int File::copyFrom(const File& source, std::uint64_t offset, std::size_t most, std::size_t& copied)
{
    copied = 0;
    if (const int fault = injectedFault(FileOp::Write, path_))
        return fault;
    for (;;) {
        loff_t in = static_cast<loff_t>(offset);
        loff_t out = static_cast<loff_t>(offset);
        const ssize_t n = ::copy_file_range(source.handle_, &in, handle_, &out, most, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return lastError();
        copied = static_cast<size_t>(n);
        return 0;
    }
}

int File::size(std::uint64_t& out) const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        return lastError();
    out = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int File::isRegular(bool& out) const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        return lastError();
    out = S_ISREG(st.st_mode);
    return 0;
}

int File::truncate(std::uint64_t size)
{
    if (const int fault = injectedFault(FileOp::Truncate, path_))
        return fault;
    return ::ftruncate(handle_, static_cast<off_t>(size)) != 0 ? lastError() : 0;
}

int File::permissions(unsigned& out) const
{
    struct stat st {};
    if (::fstat(handle_, &st) != 0)
        return lastError();
    out = st.st_mode & 07777;
    return 0;
}

int File::setPermissions(unsigned bits) { return ::fchmod(handle_, static_cast<mode_t>(bits)) != 0 ? lastError() : 0; }

void File::adviseSequential() const { ::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL); }

int File::sync(Durability what) const
{
    if (const int fault = injectedFault(FileOp::Sync, path_))
        return fault;
    return syncUnasked(what);
}

int File::syncUnasked(Durability what) const
{
    detail::countFlush();
    const int rc = what == Durability::DataOnly ? ::fdatasync(handle_) : ::fsync(handle_);
    return rc != 0 ? lastError() : 0;
}

int File::startWriteback(std::uint64_t offset, std::uint64_t length) const
{
    const int rc = ::sync_file_range(handle_, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                                     SYNC_FILE_RANGE_WRITE);
    return rc != 0 ? lastError() : 0;
}

int File::tryLockExclusive()
{
    if (::flock(handle_, LOCK_EX | LOCK_NB) == 0)
        return 0;
    return errno == EWOULDBLOCK ? EWOULDBLOCK : lastError();
}

namespace {

// A byte-range lock request over the whole file.
struct flock wholeFile(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A file system or kernel without this kind of lock answers so.
bool noSuchLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// Takes a write lock on the whole file: an open-file-description lock (so
// that two opens in one process exclude each other, as flock does), or a
// process lock where the kernel has no such locks.
int rangeLock(int fd)
{
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return 0;
    if (errno == EINVAL) {
        lock = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) == 0)
            return 0;
    }
    return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : lastError();
}

// Whether any byte-range lock of another holder covers part of the file.
bool rangeLocked(int fd)
{
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        lock = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &lock) != 0)
            return false;  // no byte-range locks here: none can be held
    }
    return lock.l_type != F_UNLCK;
}

}  // namespace

int File::tryLockExclusiveEverywhere()
{
    const int whole = tryLockExclusive();
    if (whole == EWOULDBLOCK)
        return whole;
    const int range = rangeLock(handle_);
    if (range == EWOULDBLOCK)
        return range;
    if (whole != 0 && !noSuchLocks(whole))
        return whole;
    if (range != 0 && !noSuchLocks(range))
        return range;
    return 0;
}

int File::close()
{
    const int rc = ::close(handle_);
    handle_ = kNoHandle;
    return rc != 0 ? lastError() : 0;
}

int exists(const std::string& path, bool& out)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        out = true;
        return 0;
    }
    out = false;
    return errno == ENOENT ? 0 : lastError();
}

int renameWithoutReplacing(const std::string& from, const std::string& to, const char*& failedCall)
{
    int fault = injectedFault(FileOp::Link, to);
    if (fault == 0 && ::link(from.c_str(), to.c_str()) == 0) {
        // Both names now hold the file; the hidden one is only a leftover.
        if (injectedFault(FileOp::Remove, from) == 0)
            ::unlink(from.c_str());
        return 0;
    }
    const int linkError = fault != 0 ? fault : lastError();
    if (!noHardLinks(linkError)) {
        failedCall = "link";
        return linkError;
    }
    fault = injectedFault(FileOp::Rename, to);
    if (fault == 0 &&
        ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int renameError = fault != 0 ? fault : lastError();
    if (renameError != EINVAL && renameError != ENOSYS && renameError != ENOTSUP && renameError != EOPNOTSUPP) {
        failedCall = "renameat2";
        return renameError;
    }
    // Neither links nor a rename that refuses to replace: the name is checked
    // free, then taken. Only another program making that very name in the
    // moment between could lose its file; nothing of this program can.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        failedCall = "lstat";
        return EEXIST;
    }
    if (const int err = replace(from, to)) {
        failedCall = "rename";
        return err;
    }
    return 0;
}

int replace(const std::string& from, const std::string& to)
{
    if (const int fault = injectedFault(FileOp::Rename, to))
        return fault;
    return waitingWhileBusy([&] { return ::rename(from.c_str(), to.c_str()) != 0 ? lastError() : 0; });
}

int remove(const std::string& path)
{
    if (const int fault = injectedFault(FileOp::Remove, path))
        return fault;
    return waitingWhileBusy([&] { return ::unlink(path.c_str()) != 0 ? lastError() : 0; });
}

void removeUnasked(const std::string& path) noexcept { ::unlink(path.c_str()); }

int removeFolder(const std::string& path)
{
    if (const int fault = injectedFault(FileOp::Remove, path))
        return fault;
    return ::rmdir(path.c_str()) != 0 ? lastError() : 0;
}

void removeFolderUnasked(const std::string& path) noexcept { ::rmdir(path.c_str()); }

int checkAccess(const std::string& path, Access access)
{
    return ::access(path.c_str(), access == Access::Write ? W_OK : R_OK) != 0 ? lastError() : 0;
}

int freeSpace(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return lastError();
    if (st.f_blocks == 0)
        return ENOTSUP;  // a file system of no size: it keeps its sizes to itself
    bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    return 0;
}

int syncFolder(const std::string& folder, const char*& failedCall)
{
    if (const int fault = injectedFault(FileOp::Sync, folder)) {
        failedCall = "fsync";
        return fault;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        failedCall = "open";
        return lastError();
    }
    detail::countFlush();
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        failedCall = "fsync";
        return err != 0 ? err : EIO;
    }
    return 0;
}

std::optional<fs::path> findIgnoringCase(const fs::path& folder, const std::string& name)
{
    const fs::path exact = folder / name;
    std::error_code ec;
    if (fs::exists(exact, ec))
        return exact;
    const std::string wanted = foldCase(name);
    std::optional<fs::path> found;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (foldCase(candidate) == wanted && (!found || candidate < found->filename().string()))
            found = folder / candidate;
    }
    return found;
}

InUse probeInUse(const fs::path& database)
{
    File file;
    if (const int err = File::open(database.string(), OpenMode::Read, file))
        return err == ENOENT ? InUse::No : InUse::Unreadable;
    if (file.tryLockExclusive() != 0 || rangeLocked(file.handle_))
        return InUse::ByAnotherWriter;
    return InUse::No;
}

// --- Holds -----------------------------------------------------------------

// An open that shares everything, as every POSIX open does: no lock is
// taken either, since this process's engine takes its own on another open
// of the same file, which a lock here would refuse.
int FileHold::take(const std::string& path, HoldAccess access, FileHold& out)
{
    const int flags = (access == HoldAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    out.release();
    out.path_ = path;
    out.handle_ = fd;
    return 0;
}

void FileHold::release() noexcept
{
    if (handle_ == kNoHandle)
        return;
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
}

bool holdsKeepWritersOut() { return false; }

// POSIX has no copy of a whole file by name; the caller copies through
// os::File (copy_file_range, then a buffer).
int copyFile(const std::string&, const std::string&, const CopiedBytes&) { return ENOSYS; }

}  // namespace os
