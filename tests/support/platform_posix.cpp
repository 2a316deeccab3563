// The tests' system calls on POSIX systems (Linux: capabilities, user and
// mount namespaces, tmpfs).
#include "tests/support/platform.h"
#include "tests/support/testdata.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs command through popen's shell and collects its standard output only; a popen failure
// returns the result as default-constructed.
CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 65536> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.out.append(buffer.data(), n);
    int status = pclose(pipe);
    // A shell that ended by a signal gives -1 instead of an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveProgram(const std::string& name)
{
    // The shell's command -v exits 0 only when name resolves to something it could run.
    return runCommand("command -v '" + name + "' >/dev/null 2>&1").status == 0;
}

long startChild(const std::filesystem::path&, const std::function<int()>& work)
{
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // A throwing work ends the child with 1; _exit skips the destructors and exit handlers
        // copied from the test process, so the child does not run them a second time.
        int code = 1;
        try {
            code = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child's work failed: %s\n", e.what());
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    return child;
}

namespace {

ChildEnd endOf(int status)
{
    if (WIFSIGNALED(status))
        return {WTERMSIG(status) == SIGKILL, 128 + WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

ChildEnd waitForChild(long child)
{
    int status = 0;
    // Retried while a signal interrupts the wait.
    while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
    }
    return endOf(status);
}

// Kills this very process with SIGKILL, so nothing after the step runs and nothing is flushed or
// cleaned up.
int stopHere()
{
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);  // not reached
}

std::string whyNoOutsideKills() { return {}; }

void killChild(long child) { ::kill(static_cast<pid_t>(child), SIGKILL); }

long startProgram(const std::filesystem::path& program, const std::vector<std::string>& args)
{
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into words, which is not resized after this, so the pointers stay valid through
    // execv.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

std::optional<ChildEnd> childEnded(long child)
{
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(static_cast<pid_t>(child), &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // WNOHANG gives 0 while the child still runs; a nonzero result has reaped it, so waitForChild
    // must not follow.
    if (done == 0)
        return std::nullopt;
    return endOf(status);
}

// fcntl locks belong to a process and never conflict with the same process's own, so a forked
// child takes the lock, reports it through the pipe, and waits holding it; the parent reads that
// byte so the lock is in place before the constructor returns.
RangeLockedElsewhere::RangeLockedElsewhere(const std::filesystem::path& path)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        why_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDWR);
        // l_start and l_len left at 0 lock from the start to the end of the file, however far it
        // grows.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char done = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &done, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char done = 'n';
    // If the child dies before writing, both write ends are closed, read returns 0 and heard stays
    // false.
    const bool heard = child > 0 && ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
    if (heard && done == 'y') {
        child_ = child;
        return;
    }
    why_ = "the other process could not lock " + path.string();
    // A child that failed to lock is killed and reaped so it leaves no zombie.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

RangeLockedElsewhere::~RangeLockedElsewhere()
{
    // Killing the child releases its lock; the wait reaps it.
    if (child_ > 0) {
        ::kill(static_cast<pid_t>(child_), SIGKILL);
        ::waitpid(static_cast<pid_t>(child_), nullptr, 0);
    }
}

bool filesHavePermissionBits() { return true; }

bool makeReadOnly(const std::filesystem::path& path, bool readOnly)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // chattr needs the right privilege and a file system with the immutable flag; anything else
    // makes the command fail and this return false.
    return runCommand(std::string("chattr ") + (readOnly ? "+i " : "-i ") + quoted + "' 2>/dev/null").status == 0;
}

// A fork: its exit code is the errno of its open. The child makes only
// system calls, which is all a fork of a process with threads may do.
int openForWritingElsewhere(const std::filesystem::path& path)
{
    // The name is built before the fork so the child makes only system calls: open, then _exit
    // with the errno as its status.
    const std::string name = path.string();
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        ::_exit(::open(name.c_str(), O_RDWR | O_CLOEXEC) < 0 ? errno : 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that did not exit normally counts as EIO.
    return WIFEXITED(status) ? WEXITSTATUS(status) : EIO;
}

std::optional<int> secondProcessMain(int, char**) { return std::nullopt; }

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

std::optional<std::filesystem::path> folderOfNoSize()
{
    std::error_code ec;
    // /proc/self existing shows /proc is mounted.
    if (std::filesystem::is_directory("/proc/self", ec))
        return std::filesystem::path("/proc");
    return std::nullopt;
}

void setModifiedTime(const std::filesystem::path& path, std::filesystem::file_time_type time)
{
    std::filesystem::last_write_time(path, time);
}

bool renamesThroughLinks() { return true; }

std::string copyCall() { return "copy_file_range"; }

// Version 3 of the capability interface uses two data words for 64 capabilities; pid 0 means this
// process.
struct WithoutRootOverride::Saved {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

WithoutRootOverride::WithoutRootOverride()
{
    // An ordinary user is already bound by permissions: active at once, with nothing saved and
    // nothing to give back.
    active_ = ::geteuid() != 0;
    if (active_)
        return;
    auto saved = std::make_unique<Saved>();
    if (syscall(SYS_capget, &saved->header, saved->data) != 0)
        return;
    __user_cap_data_struct dropped[2] = {saved->data[0], saved->data[1]};
    // Only the effective set is cleared, and these capabilities all sit in the first word; the
    // permitted set keeps them, which lets the destructor raise them again.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    if (syscall(SYS_capset, &saved->header, dropped) == 0) {
        saved_ = std::move(saved);
        active_ = true;
    }
}

WithoutRootOverride::~WithoutRootOverride()
{
    if (saved_)
        syscall(SYS_capset, &saved_->header, saved_->data);
}

// Ignoring SIGXFSZ turns a write past the limit into an EFBIG error instead of the signal's
// default, which ends the process.
FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit saved{};
    if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return;
    saved_ = saved.rlim_cur;
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered; the hard limit stays, so the destructor can raise the soft
    // one back.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // Restores the saved soft limit and the previous handler even when the constructor did not
    // become active.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}

namespace {

bool writeProcFile(const char* file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    out.close();
    // The stream state after close shows whether opening, writing and closing all worked.
    return static_cast<bool>(out);
}

bool enterPrivateNamespace(std::string& why)
{
    // Cached in a static: a process unshares at most once, and later calls reuse the answer.
    static int entered = -1;  // once per process
    if (entered < 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (uid == 0) {
            entered = ::unshare(CLONE_NEWNS) == 0;
        } else {
            // Without root, a new user namespace maps this user to 0 inside it so mounting is
            // allowed; the kernel requires setgroups to read "deny" before an unprivileged process
            // writes gid_map.
            entered = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                      writeProcFile("/proc/self/setgroups", "deny") &&
                      writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Making every mount recursively private keeps the tmpfs mounts from spreading back to the
        // namespace the process came from.
        if (entered && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            entered = 0;
        if (!entered)
            why = std::string("no private mount namespace: ") + std::strerror(errno);
    }
    // A later call after a failure gets only a general reason, because errno from the first
    // attempt is gone.
    if (!entered && why.empty())
        why = "no private mount namespace";
    return entered == 1;
}

}  // namespace

std::optional<SmallDisk> SmallDisk::mount(const std::filesystem::path& at, const std::string& options,
                                          std::string& why)
{
    if (!enterPrivateNamespace(why))
        return std::nullopt;
    std::filesystem::create_directories(at);
    // options go to tmpfs as its data string, e.g. "size=1m".
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return std::nullopt;
    }
    return SmallDisk(at);
}

SmallDisk::~SmallDisk()
{
    // A moved-from disk has an empty path and unmounts nothing; MNT_DETACH unmounts even while
    // files on it are still open.
    if (!at_.empty())
        ::umount2(at_.c_str(), MNT_DETACH);
}

bool SmallDisk::makeReadOnly() const
{
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Remounting without MS_RDONLY makes the disk writable again.
bool SmallDisk::makeWritable() const { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0; }

}  // namespace testsupport
