// The file layer on Windows. Paths arrive as UTF-8 and reach the system as
// UTF-16; Win32 errors leave as the errno values of os/file.h's contract.
//
// Where Windows differs from POSIX, and what this side does about it:
// - Files are opened sharing reads, writes and deletion with every other
//   handle, as a POSIX open shares everything; probeInUse() alone opens a
//   database sharing nothing, which is how Windows tells it is open
//   elsewhere (by Access, the business product, or a program of ours).
// - A FileHold (os/hold.h) opens a file sharing reads only, which keeps
//   every other process's writes out; this process's own opens of a held
//   file duplicate the held handle, since a second open of ours would be
//   refused by the hold's sharing just as another process's.
// - Locks are mandatory byte ranges, not advisory locks on the whole file:
//   tryLockExclusive() locks one byte far past any data, so it keeps out a
//   second locker but never a reader or writer of the file's bytes.
// - A folder's entries have no flush of their own: a rename is recorded by
//   the file system's own journal, and MoveFileExW is asked to write through.
// - There are no permission bits: files report 0666 and setting them does
//   nothing.
#include "os/copy.h"
#include "os/file.h"
#include "os/flush_count.h"
#include "os/hold.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <exception>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace os {

namespace {

// The byte tryLockExclusive() locks: far beyond the end of any real file,
// so no read or write ever touches it.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFF00000000ULL;

// One ReadFile or WriteFile moves at most this much (its length is a DWORD).
constexpr std::size_t kMostPerCall = std::size_t(1) << 30;

// The errno of os/file.h's contract for a Win32 error.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
    }
}

int lastError() { return errnoOf(::GetLastError()); }

// `utf8` as UTF-16. Bytes that are not UTF-8 are taken one to one, as
// std::filesystem takes a narrow path, so both name the same file.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (n <= 0)
        return std::wstring(utf8.begin(), utf8.end());
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(), n);
    return text;
}

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// --- The files this process holds ----------------------------------------

// A file as the system knows it, whatever name reaches it.
struct FileId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileId&) const = default;
};

bool idOf(HANDLE handle, FileId& out)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

struct Held {
    HANDLE handle;
    FileId id;
    bool writable;
};

// Every hold of this process; the mutex also keeps a handle from being
// closed while another thread duplicates it.
std::mutex heldMutex;
std::vector<Held> heldFiles;

// The hold of the file `path` names, when this process holds it: asked
// through an open for its attributes only, which no sharing mode refuses.
// Call with heldMutex locked.
const Held* heldEntry(const std::wstring& path)
{
    if (heldFiles.empty())
        return nullptr;
    const HANDLE probe = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return nullptr;
    FileId id;
    const bool known = idOf(probe, id);
    ::CloseHandle(probe);
    if (!known)
        return nullptr;
    for (const Held& held : heldFiles) {
        if (held.id == id)
            return &held;
    }
    return nullptr;
}

// Opens `path` through this process's hold on it: -1 when it is not held,
// else 0 with `out` a duplicate of the held handle, or an errno (EBUSY for
// writing through a hold that only reads).
int openThroughHold(const std::wstring& path, bool write, HANDLE& out)
{
    const std::lock_guard<std::mutex> lock(heldMutex);
    const Held* held = heldEntry(path);
    if (!held)
        return -1;
    if (write && !held->writable)
        return EBUSY;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, held->handle, self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return lastError();
    return 0;
}

}  // namespace

File::~File()
{
    if (handle_ != kNoHandle)
        ::CloseHandle(handleOf(handle_));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_)
{
    other.handle_ = kNoHandle;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (handle_ != kNoHandle)
            ::CloseHandle(handleOf(handle_));
        path_ = std::move(other.path_);
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

int File::open(const std::string& path, OpenMode mode, File& out, unsigned)
{
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // A folder opens only with backup semantics; reading one opens it so
    // that isRegular() can say what it is, as on POSIX.
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
    case OpenMode::Read:
        access = GENERIC_READ;
        flags |= FILE_FLAG_BACKUP_SEMANTICS;
        break;
    case OpenMode::ReadWrite: break;
    case OpenMode::CreateNew: disposition = CREATE_NEW; break;
    case OpenMode::CreateOrEmpty: disposition = CREATE_ALWAYS; break;
    case OpenMode::OpenOrCreate: disposition = OPEN_ALWAYS; break;
    }
    if (disposition != OPEN_EXISTING) {
        if (const int fault = injectedFault(FileOp::Create, path))
            return fault;
    } else {
        HANDLE held = nullptr;
        const int through = openThroughHold(wide(path), mode == OpenMode::ReadWrite, held);
        if (through == 0) {
            out = File(path, reinterpret_cast<std::intptr_t>(held));
            return 0;
        }
        if (through > 0)
            return through;
    }
    const HANDLE handle = ::CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    out = File(path, reinterpret_cast<std::intptr_t>(handle));
    return 0;
}

int File::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    while (!out.empty()) {
        std::size_t got = 0;
        if (const int err = readSome(offset, out, got))
            return err;
        if (got == 0)
            return kEndOfFile;
        out = out.subspan(got);
        offset += got;
    }
    return 0;
}

int File::readSome(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) const
{
    got = 0;
    OVERLAPPED overlapped = at(offset);
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min(out.size(), kMostPerCall));
    if (!::ReadFile(handleOf(handle_), out.data(), want, &n, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;  // the offset is at or past the end
        return errnoOf(error);
    }
    got = n;
    return 0;
}

int File::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    if (const int fault = injectedFault(FileOp::Write, path_))
        return fault;
    while (!bytes.empty()) {
        OVERLAPPED overlapped = at(offset);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
        if (!::WriteFile(handleOf(handle_), bytes.data(), want, &n, &overlapped))
            return lastError();
        if (n == 0)
            return ENOSPC;
        bytes = bytes.subspan(n);
        offset += n;
    }
    return 0;
}

// Windows has no copy between two open handles inside the system; the
// caller copies through its buffer, whose writes ask the seam.
int File::copyFrom(const File&, std::uint64_t, std::size_t, std::size_t& copied)
{
    copied = 0;
    return ENOSYS;
}

int File::size(std::uint64_t& out) const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(handle_), &size))
        return lastError();
    out = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
}

int File::isRegular(bool& out) const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) {
        out = false;  // a pipe or a device
        return 0;
    }
    if (!::GetFileInformationByHandle(handleOf(handle_), &info))
        return lastError();
    out = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return 0;
}

int File::truncate(std::uint64_t size)
{
    if (const int fault = injectedFault(FileOp::Truncate, path_))
        return fault;
    // Bytes added by growing the file read as zeros.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end))
        return lastError();
    return 0;
}

int File::permissions(unsigned& out) const
{
    out = 0666;
    return 0;
}

int File::setPermissions(unsigned) { return 0; }

void File::adviseSequential() const {}

int File::sync(Durability what) const
{
    if (const int fault = injectedFault(FileOp::Sync, path_))
        return fault;
    return syncUnasked(what);
}

// FlushFileBuffers writes the data, the length and the file's metadata
// alike, and asks the disk to empty its cache: both durabilities are one call.
int File::syncUnasked(Durability) const
{
    detail::countFlush();
    return ::FlushFileBuffers(handleOf(handle_)) ? 0 : lastError();
}

// Windows has no call that starts the writing of a range without waiting.
int File::startWriteback(std::uint64_t, std::uint64_t) const { return 0; }

int File::tryLockExclusive()
{
    OVERLAPPED overlapped = at(kLockOffset);
    if (::LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped))
        return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : errnoOf(error);
}

// A byte-range lock is already what every SMB client and server sees.
int File::tryLockExclusiveEverywhere() { return tryLockExclusive(); }

int File::close()
{
    const BOOL closed = ::CloseHandle(handleOf(handle_));
    handle_ = kNoHandle;
    return closed ? 0 : lastError();
}

int exists(const std::string& path, bool& out)
{
    out = false;
    if (::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        out = true;
        return 0;
    }
    const int err = lastError();
    return err == ENOENT ? 0 : err;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING refuses a name that is taken,
// in one step: no hard link is needed as on POSIX.
int renameWithoutReplacing(const std::string& from, const std::string& to, const char*& failedCall)
{
    if (const int fault = injectedFault(FileOp::Rename, to)) {
        failedCall = "MoveFileExW";
        return fault;
    }
    if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    failedCall = "MoveFileExW";
    return lastError();
}

int replace(const std::string& from, const std::string& to)
{
    if (const int fault = injectedFault(FileOp::Rename, to))
        return fault;
    const BOOL moved =
        ::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return moved ? 0 : lastError();
}

int remove(const std::string& path)
{
    if (const int fault = injectedFault(FileOp::Remove, path))
        return fault;
    return ::DeleteFileW(wide(path).c_str()) ? 0 : lastError();
}

void removeUnasked(const std::string& path) noexcept { ::DeleteFileW(wide(path).c_str()); }

int removeFolder(const std::string& path)
{
    if (const int fault = injectedFault(FileOp::Remove, path))
        return fault;
    return ::RemoveDirectoryW(wide(path).c_str()) ? 0 : lastError();
}

void removeFolderUnasked(const std::string& path) noexcept { ::RemoveDirectoryW(wide(path).c_str()); }

// Windows grants access through access lists a process cannot easily ask
// about; the read-only attribute is the one refusal told here. The open
// itself reports any other.
int checkAccess(const std::string& path, Access access)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastError();
    if (access == Access::Write && (attributes & FILE_ATTRIBUTE_READONLY) != 0
        && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return EACCES;
    return 0;
}

int freeSpace(const std::string& path, std::uint64_t& bytes)
{
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!::GetDiskFreeSpaceExW(wide(path).c_str(), &available, &total, nullptr))
        return lastError();
    if (total.QuadPart == 0)
        return ENOTSUP;  // a volume of no size: it keeps its sizes to itself
    bytes = available.QuadPart;
    return 0;
}

// Windows has no flush of a folder's entries: the file system journals
// them itself. The seam is still asked, so fault tests run the same steps.
int syncFolder(const std::string& folder, const char*& failedCall)
{
    if (const int fault = injectedFault(FileOp::Sync, folder)) {
        failedCall = "FlushFileBuffers";
        return fault;
    }
    return 0;
}

// The names of a folder on Windows already match in any letter case; the
// listing still finds the entry's own spelling, as the contract asks.
std::optional<fs::path> findIgnoringCase(const fs::path& folder, const std::string& name)
{
    const std::string wanted = foldCase(name);
    std::optional<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (candidate == name)
            return folder / it->path().filename();
        if (foldCase(candidate) == wanted && (!found || candidate < found->filename().string()))
            found = folder / it->path().filename();
    }
    return found;
}

// Access and the business product open a database sharing reads and writes
// with each other, not with a handle that shares nothing: opening it that
// way fails with a sharing violation exactly while anyone has it open. A
// file this process holds would fail it too; its hold already proved that
// no other process writes it.
InUse probeInUse(const fs::path& database)
{
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        if (heldEntry(database.wstring()))
            return InUse::No;
    }
    const HANDLE handle = ::CreateFileW(database.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return InUse::ByAnotherWriter;
        return errnoOf(error) == ENOENT ? InUse::No : InUse::Unreadable;
    }
    ::CloseHandle(handle);
    return InUse::No;
}

// --- Holds -----------------------------------------------------------------

// Shares reads only: another process's open for writing, renaming or
// deleting is refused while the hold lives, and the hold is refused while
// another process has the file open that way.
int FileHold::take(const std::string& path, HoldAccess access, FileHold& out)
{
    const DWORD rights = access == HoldAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE handle =
        ::CreateFileW(wide(path).c_str(), rights, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return lastError();
    FileId id;
    if (!idOf(handle, id)) {
        const int err = lastError();
        ::CloseHandle(handle);
        return err;
    }
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        heldFiles.push_back({handle, id, access == HoldAccess::ReadWrite});
    }
    out.release();
    out.path_ = path;
    out.handle_ = reinterpret_cast<std::intptr_t>(handle);
    return 0;
}

void FileHold::release() noexcept
{
    if (handle_ == kNoHandle)
        return;
    const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    handle_ = kNoHandle;
    const std::lock_guard<std::mutex> lock(heldMutex);
    for (auto it = heldFiles.begin(); it != heldFiles.end(); ++it) {
        if (it->handle == handle) {
            heldFiles.erase(it);
            break;
        }
    }
    ::CloseHandle(handle);
}

bool holdsKeepWritersOut() { return true; }

// --- The system's copy -------------------------------------------------------

namespace {

struct CopyReport {
    const CopiedBytes* onCopied;
    std::uint64_t reported = 0;
    std::exception_ptr failure;  // thrown by onCopied: the copy is cancelled, then it is thrown on
};

DWORD CALLBACK reportCopied(LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE,
                            HANDLE, LPVOID data)
{
    auto* report = static_cast<CopyReport*>(data);
    const auto bytes = static_cast<std::uint64_t>(done.QuadPart);
    if (bytes > report->reported && *report->onCopied) {
        try {
            (*report->onCopied)(bytes);
        } catch (...) {
            report->failure = std::current_exception();
            return PROGRESS_CANCEL;
        }
        report->reported = bytes;
    }
    return PROGRESS_CONTINUE;
}

}  // namespace

// CopyFileExW carries over the source's attributes and times; the copy is
// then made a plain file with the time it was made, as a copy through a
// buffer is.
int copyFile(const std::string& source, const std::string& destination, const CopiedBytes& onCopied)
{
    if (const int fault = injectedFault(FileOp::Create, destination))
        return fault;
    if (const int fault = injectedFault(FileOp::Write, destination))
        return fault;
    CopyReport report{&onCopied, 0, nullptr};
    const std::wstring to = wide(destination);
    if (!::CopyFileExW(wide(source).c_str(), to.c_str(), reportCopied, &report, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        const int err = lastError();
        if (report.failure)
            std::rethrow_exception(report.failure);
        return err;
    }
    const HANDLE copy = ::CreateFileW(to.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE)
        return lastError();
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    FILE_BASIC_INFO basic{};
    basic.CreationTime.LowPart = now.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(now.dwHighDateTime);
    basic.LastWriteTime = basic.CreationTime;
    basic.ChangeTime = basic.CreationTime;
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    LARGE_INTEGER size{};
    const bool done = ::SetFileInformationByHandle(copy, FileBasicInfo, &basic, sizeof basic)
                      && ::GetFileSizeEx(copy, &size);
    const int err = done ? 0 : lastError();
    ::CloseHandle(copy);
    if (err != 0)
        return err;
    if (onCopied && static_cast<std::uint64_t>(size.QuadPart) > report.reported)
        onCopied(static_cast<std::uint64_t>(size.QuadPart));
    return 0;
}

}  // namespace os
