// A small in-memory file system (tmpfs) of the test's own, mounted over a
// folder in a private mount namespace of this process, so that a test can
// fill it, run out of its files or make it read-only and see the real
// errors (ENOSPC, EROFS) the program then meets. Nothing outside this
// process sees it.
//
// mount() returns nullopt (the test then skips, saying why) where the
// machine allows no private namespace or no tmpfs mount: not root and no
// user namespaces, or a container that forbids mounting. The namespace
// stays for the rest of the process (a test program runs one test per
// process under CTest; elsewhere it changes nothing the other tests see).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace testsupport {

class SmallDisk {
public:
    // `options` as mount(8) takes them for tmpfs: "size=1m", "nr_inodes=8".
    static std::optional<SmallDisk> mount(const std::filesystem::path& at, const std::string& options,
                                          std::string& why)
    {
        if (!enterPrivateNamespace(why))
            return std::nullopt;
        std::filesystem::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return std::nullopt;
        }
        return SmallDisk(at);
    }

    SmallDisk(SmallDisk&& other) noexcept : at_(std::move(other.at_)) { other.at_.clear(); }
    SmallDisk& operator=(SmallDisk&&) = delete;
    ~SmallDisk()
    {
        if (!at_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
    }

    const std::filesystem::path& path() const { return at_; }

    // Remounts it read-only (as a disk that turned read-only after errors).
    bool makeReadOnly() const
    {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    explicit SmallDisk(std::filesystem::path at) : at_(std::move(at)) {}

    static bool writeProcFile(const char* file, const std::string& text)
    {
        std::ofstream out(file);
        out << text;
        out.close();
        return static_cast<bool>(out);
    }

    static bool enterPrivateNamespace(std::string& why)
    {
        static int entered = -1;  // once per process
        if (entered < 0) {
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (uid == 0) {
                entered = ::unshare(CLONE_NEWNS) == 0;
            } else {
                entered = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                          writeProcFile("/proc/self/setgroups", "deny") &&
                          writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                          writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            }
            if (entered && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                entered = 0;
            if (!entered)
                why = std::string("no private mount namespace: ") + std::strerror(errno);
        }
        if (!entered && why.empty())
            why = "no private mount namespace";
        return entered == 1;
    }

    std::filesystem::path at_;
};

}  // namespace testsupport
