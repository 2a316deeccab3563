// The few calls above the file layer that differ between systems, behind
// one interface: the program's own path, local time, code pages, large
// blocks of zeroed memory, hidden console input, the process id and the
// environment.
// One implementation file per system (system_posix.cpp, system_win32.cpp).
//
// Text is UTF-8 throughout; a Windows side converts to and from UTF-16 at
// the call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The full path of the running program's executable; empty when the system
// cannot say.
std::filesystem::path executablePath();

// The program's arguments, argv[0] included, as UTF-8 (Windows passes
// main() its arguments in the ANSI code page, not UTF-8).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Whether the system marks the entry `path` hidden or a system file (the
// attributes of Windows); always false on POSIX, where a name starting with
// "." is what hides an entry.
bool markedHidden(const std::filesystem::path& path);

// `utf8` as a path. A path made straight from a std::string takes its bytes
// in the system's narrow encoding, which on Windows is not UTF-8.
std::filesystem::path pathFromUtf8(std::string_view utf8);

// `time` as local calendar time in `out`; false when the system cannot
// convert it.
bool localTime(std::time_t time, std::tm& out);

// The Unicode character of each byte of the single-byte Windows code page
// `codePage` (U+FFFD for a byte it does not map), as the system converts
// it; false when the system does not know the code page.
bool codePageTable(std::uint16_t codePage, std::array<std::uint32_t, 256>& table);

// The symbolic name of the errno value `error` ("ENOENT"); nullptr when the
// system has none for it.
const char* errnoName(int error);

// A block of `bytes` zeroed bytes straight from the system, for the large
// arrays of a bulk load: on Linux aligned to 2 MB and marked for huge pages
// (ignored where they are off). nullptr when the system has no room.
// Released with releaseBulk() and the same size.
void* mapBulk(std::size_t bytes);
void releaseBulk(void* block, std::size_t bytes) noexcept;

// Turns off the echo of what is typed on the console while it lives, when
// standard input is a console (a password being typed).
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    struct Saved;  // the console's settings before, as the system keeps them
    std::unique_ptr<Saved> saved_;  // none when nothing was changed
};

// Makes standard output carry bytes as they are written. Windows' text mode
// turns "\n" into "\r\n"; POSIX has no such mode and nothing changes.
void binaryStandardOutput();

// This process's id.
long processId();

// Sets the environment variable `name` to `value`; an existing value is
// kept unless `overwrite`.
void setEnvironment(const std::string& name, const std::string& value, bool overwrite);

}  // namespace os
