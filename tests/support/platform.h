// What the tests ask of the system beyond the program's own layer: child
// processes that can be killed, file permissions that bind, a cap on file
// sizes and small disks of their own. One implementation file per system
// (platform_posix.cpp, platform_win32.cpp); where a system has no such
// thing, the call says so and the test skips, naming why.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/file.h"

namespace testsupport {

// --- Work that is killed -------------------------------------------------

// A child runs `work` on the files under `folder` and ends with what it
// returns (1 when it throws, after printing the error); inside it, a fault
// object calls stopHere() to be killed on the spot just before a file step.
//
// On POSIX the child is a fork() of the test process and stopHere() kills it
// (SIGKILL). Windows has no fork(): the work runs in this process, and
// stopHere() takes a copy of every file under `folder` (what a kill at that
// moment leaves on disk, since the system holds every byte written so far)
// and fails that step and every later one with EIO; once the work is over
// the folder is put back as copied, and the child counts as killed. Either
// way what the work did after stopHere() is gone.
struct ChildEnd {
    bool killed = false;
    int code = 0;
};
long startChild(const std::filesystem::path& folder, const std::function<int()>& work);
ChildEnd waitForChild(long child);
// For a fault object's before(): stops the child here. Returns (on Windows)
// the errno that fails the step.
int stopHere();

// A kill from outside at any moment (killChild) needs a real child process:
// why there is none here, empty where there is (POSIX).
std::string whyNoOutsideKills();
void killChild(long child);

// Only where whyNoOutsideKills() is empty: starts the built program `program`
// with `args` as a child process, its output dropped, for killChild and
// waitForChild; and whether a child has ended yet, without waiting (once it
// has, the answer holds its end and waitForChild must not be called).
long startProgram(const std::filesystem::path& program, const std::vector<std::string>& args);
std::optional<ChildEnd> childEnded(long child);

// --- Locks of other programs ---------------------------------------------

// A byte-range write lock (fcntl) on the whole of `path`, held by another
// process while this object lives: how programs other than ours, and file
// servers, lock files on POSIX. active() is false where the system has no
// such lock (Windows, where locks are byte ranges the program never asks
// about), with why() saying so.
class RangeLockedElsewhere {
public:
    explicit RangeLockedElsewhere(const std::filesystem::path& path);
    ~RangeLockedElsewhere();
    RangeLockedElsewhere(const RangeLockedElsewhere&) = delete;
    RangeLockedElsewhere& operator=(const RangeLockedElsewhere&) = delete;
    bool active() const { return child_ > 0; }
    const std::string& why() const { return why_; }

private:
    long child_ = 0;
    std::string why_;
};

// --- Another program opening a file ----------------------------------------

// A second process opens `path` for reading and writing, sharing everything
// as Access and the business product open a database, and closes it again:
// 0 when it could, else the errno of its open (EBUSY: a sharing violation).
// On Windows the second process is this test program started again
// (secondProcessMain answers it); on POSIX, a fork.
int openForWritingElsewhere(const std::filesystem::path& path);
// Called first in main(): when this process is that second process, does
// its open and returns the exit code main() must end with.
std::optional<int> secondProcessMain(int argc, char** argv);

// --- File permissions ---------------------------------------------------

// Whether files carry POSIX permission bits that the program keeps (not on
// Windows, where a file is only read-only or not).
bool filesHavePermissionBits();

// Makes the file `path` read-only even to root, or writable again: Linux's
// immutable flag (chattr), Windows' read-only attribute. False where the
// system or the file system refuses.
bool makeReadOnly(const std::filesystem::path& path, bool readOnly);
// Whether this process is refused opening `path` for writing: a read-only
// file may still be written by a root process under Wine.
inline bool writesRefused(const std::filesystem::path& path)
{
    os::File file;
    return os::File::open(path.string(), os::OpenMode::ReadWrite, file) != 0;
}

// Makes a FIFO (a named pipe) at `path`; false where there are none.
bool makeFifo(const std::filesystem::path& path);

// A folder on a file system that reports no size at all, as a Samba share
// through smbnetfs does (Linux's /proc); nullopt where none is at hand.
std::optional<std::filesystem::path> folderOfNoSize();

// Sets the time `path` (a file or a folder) was last changed.
void setModifiedTime(const std::filesystem::path& path, std::filesystem::file_time_type time);

// --- How the file layer goes about it here --------------------------------

// Whether os::renameWithoutReplacing goes through a hard link first, with
// its fallbacks (POSIX), rather than one rename that refuses a taken name
// (Windows' MoveFileExW).
bool renamesThroughLinks();
// The system call named in the detail when a copy's write fails: the copy
// inside the kernel (copy_file_range) or, without one, the buffer's write.
std::string copyCall();

// While alive, a root process loses the capabilities that let it ignore file
// permissions (reading, writing and searching anything, acting as any file's
// owner), so chmod 000 and read-only folders stop it as they stop a user.
// Does nothing for an ordinary user. active() is false when permissions
// cannot be made to bind (the system refused, or it has no such bits); the
// test should then be skipped.
class WithoutRootOverride {
public:
    WithoutRootOverride();
    ~WithoutRootOverride();
    WithoutRootOverride(const WithoutRootOverride&) = delete;
    WithoutRootOverride& operator=(const WithoutRootOverride&) = delete;
    bool active() const { return active_; }

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;  // the capabilities to give back
    bool active_ = false;
};

// While alive, this process cannot write any file past `bytes` (root
// included): writes beyond it fail with EFBIG, as a full disk would fail them.
// active() is false where the system has no such limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    unsigned long long saved_ = 0;
    void (*previousHandler_)(int) = nullptr;
    bool active_ = false;
};

// --- Small disks --------------------------------------------------------

// A small in-memory file system (tmpfs) of the test's own, mounted over a
// folder in a private mount namespace of this process, so that a test can
// fill it, run out of its files or make it read-only and see the real
// errors (ENOSPC, EROFS) the program then meets. Nothing outside this
// process sees it.
//
// mount() returns nullopt (the test then skips, saying why) where the
// machine allows no private namespace or no tmpfs mount: not root and no
// user namespaces, a container that forbids mounting, or Windows. The
// namespace stays for the rest of the process (a test program runs one test
// per process under CTest; elsewhere it changes nothing the other tests see).
class SmallDisk {
public:
    // `options` as mount(8) takes them for tmpfs: "size=1m", "nr_inodes=8".
    static std::optional<SmallDisk> mount(const std::filesystem::path& at, const std::string& options,
                                          std::string& why);

    SmallDisk(SmallDisk&& other) noexcept : at_(std::move(other.at_)) { other.at_.clear(); }
    SmallDisk& operator=(SmallDisk&&) = delete;
    ~SmallDisk();

    const std::filesystem::path& path() const { return at_; }

    // Remounts it read-only (as a disk that turned read-only after errors),
    // and writable again.
    bool makeReadOnly() const;
    bool makeWritable() const;

private:
    explicit SmallDisk(std::filesystem::path at) : at_(std::move(at)) {}

    std::filesystem::path at_;
};

}  // namespace testsupport
