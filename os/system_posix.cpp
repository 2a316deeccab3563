// The system calls of os/system.h on POSIX systems (Linux: /proc and
// transparent huge pages).
#include "os/system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace os {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Bulk blocks take whole huge pages: a list of 1.9 MB touched from start to
// end then costs one fault, not five hundred.
std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

fs::path executablePath()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool markedHidden(const fs::path&) { return false; }

fs::path pathFromUtf8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool localTime(std::time_t time, std::tm& out) { return ::localtime_r(&time, &out) != nullptr; }

bool codePageTable(std::uint16_t codePage, std::array<std::uint32_t, 256>& table)
{
    const std::string name = "CP" + std::to_string(codePage);
    const iconv_t cd = ::iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    for (unsigned b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char* inPtr = &in;
        std::size_t inLeft = 1;
        unsigned char utf8[8];
        char* outPtr = reinterpret_cast<char*>(utf8);
        std::size_t outLeft = sizeof utf8;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
        if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            table[b] = 0xFFFD;
            continue;
        }
        // One byte of a single-byte code page is one character.
        const std::size_t n = sizeof utf8 - outLeft;
        std::uint32_t c = 0xFFFD;
        if (n == 1)
            c = utf8[0];
        else if (n == 2)
            c = (utf8[0] & 0x1Fu) << 6 | (utf8[1] & 0x3Fu);
        else if (n == 3)
            c = (utf8[0] & 0x0Fu) << 12 | (utf8[1] & 0x3Fu) << 6 | (utf8[2] & 0x3Fu);
        else if (n == 4)
            c = (utf8[0] & 0x07u) << 18 | (utf8[1] & 0x3Fu) << 12 | (utf8[2] & 0x3Fu) << 6 | (utf8[3] & 0x3Fu);
        table[b] = c;
    }
    ::iconv_close(cd);
    return true;
}

const char* errnoName(int error) { return ::strerrorname_np(error); }

void* mapBulk(std::size_t bytes)
{
    const std::size_t size = mappedSize(bytes);
    // Mapped a huge page larger, then trimmed to a huge-page boundary at
    // both ends, so that every 2 MB of the block can be one huge page.
    const std::size_t span = size + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::size_t tail = (start + span) - (aligned + size);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, size, MADV_HUGEPAGE);  // ignored where huge pages are off
#endif
    return block;
}

void releaseBulk(void* block, std::size_t bytes) noexcept
{
    if (block)
        ::munmap(block, mappedSize(bytes));
}

struct HiddenInput::Saved {
    termios settings{};
};

HiddenInput::HiddenInput()
{
    auto saved = std::make_unique<Saved>();
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved->settings) != 0)
        return;
    termios quiet = saved->settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0)
        saved_ = std::move(saved);
}

HiddenInput::~HiddenInput()
{
    if (saved_)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_->settings);
}

void binaryStandardOutput() {}

long processId() { return static_cast<long>(::getpid()); }

void setEnvironment(const std::string& name, const std::string& value, bool overwrite)
{
    ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0);
}

}  // namespace os
