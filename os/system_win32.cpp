// The system calls of os/system.h on Windows.
#include "os/system.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace os {

// GetModuleFileNameW returns the buffer's size when it had to cut the path short, so only a count
// below that size means the whole path fit. The buffer goes 260, 520, 1040 wide characters until
// one holds it. A count of 0 is a failure and gives the empty path.
fs::path executablePath()
{
    // The path can be longer than MAX_PATH; the buffer grows until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return fs::path(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

// The arguments are read again from the process's UTF-16 command line, and argc and argv are used
// only when that line cannot be split.
std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(fs::path(wide[i]).string());  // UTF-16 to UTF-8
    ::LocalFree(wide);
    return arguments;
}

bool markedHidden(const fs::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    // A path whose attributes cannot be read counts as not hidden.
    return attributes != INVALID_FILE_ATTRIBUTES
           && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

fs::path pathFromUtf8(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool localTime(std::time_t time, std::tm& out) { return ::localtime_s(&out, &time) == 0; }

bool codePageTable(std::uint16_t codePage, std::array<std::uint32_t, 256>& table)
{
    if (!::IsValidCodePage(codePage))
        return false;
    // MB_ERR_INVALID_CHARS makes a byte the code page leaves undefined convert to nothing (n ==
    // 0). That byte, like one that yields two UTF-16 units, is stored as U+FFFD.
    for (unsigned b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        wchar_t out[4];
        const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, &in, 1, out, 4);
        table[b] = n == 1 ? out[0] : 0xFFFD;
    }
    return true;
}

// The C library of Windows has no such call: the names of the values its
// errno.h defines, which are the ones the file layer reports.
const char* errnoName(int error)
{
    // Any value not listed gives nullptr, so a caller must handle a missing name.
    switch (error) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EINTR: return "EINTR";
    case EIO: return "EIO";
    case ENXIO: return "ENXIO";
    case EBADF: return "EBADF";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EEXIST: return "EEXIST";
    case EXDEV: return "EXDEV";
    case ENODEV: return "ENODEV";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case ENFILE: return "ENFILE";
    case EMFILE: return "EMFILE";
    case EFBIG: return "EFBIG";
    case ENOSPC: return "ENOSPC";
    case EROFS: return "EROFS";
    case EMLINK: return "EMLINK";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOLCK: return "ENOLCK";
    case ENOSYS: return "ENOSYS";
    case ENOTEMPTY: return "ENOTEMPTY";
    case ELOOP: return "ELOOP";
    case EWOULDBLOCK: return "EWOULDBLOCK";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ETIMEDOUT: return "ETIMEDOUT";
    default: return nullptr;
    }
}

// Windows gives committed pages zeroed; large pages need a privilege that a
// user's program does not hold, so these are ordinary pages.
void* mapBulk(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

// MEM_RELEASE frees the whole block VirtualAlloc reserved and requires a size of 0, so the size
// the caller passes is not needed here.
void releaseBulk(void* block, std::size_t) noexcept
{
    if (block)
        ::VirtualFree(block, 0, MEM_RELEASE);
}

struct HiddenInput::Saved {
    HANDLE console = nullptr;
    DWORD mode = 0;
};

HiddenInput::HiddenInput()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // A redirected input has no console mode, so GetConsoleMode fails and saved_ stays empty; the
    // destructor then restores nothing.
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode))
        return;  // not a console: nothing is echoed
    // saved_ is set only when echo really was turned off, and it keeps the mode from before the
    // change so the destructor can put it back.
    if (::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)))
        saved_ = std::make_unique<Saved>(Saved{input, mode});
}

HiddenInput::~HiddenInput()
{
    if (saved_)
        ::SetConsoleMode(saved_->console, saved_->mode);
}

// _O_BINARY stops the C runtime from writing "\r\n" for each "\n" on standard output.
void binaryStandardOutput() { ::_setmode(::_fileno(stdout), _O_BINARY); }

long processId() { return static_cast<long>(::GetCurrentProcessId()); }

void setEnvironment(const std::string& name, const std::string& value, bool overwrite)
{
    // _putenv_s always replaces the value, so an existing variable is kept by returning first when
    // `overwrite` is false.
    if (!overwrite && std::getenv(name.c_str()) != nullptr)
        return;
    ::_putenv_s(name.c_str(), value.c_str());
}

}  // namespace os
