// The tests' system calls on Windows. There is no POSIX shell: runCommand()
// runs one program itself, taking the command in the shell's own simple
// words ('quoted', "quoted", bare, where a backslash is a path's separator
// unless it escapes a quote) and redirections (>/dev/null,
// 2>/dev/null, 2>&1), which is all the tests write for the programs they
// run here (the project's own tools). A program not found, or a command
// with more shell than that, ends with status 127 as a shell reports a
// command it cannot run: the tests that need Linux tools (mdbtools, node,
// chattr, unshare) then skip or take their other road.
#include "tests/support/platform.h"
#include "tests/support/testdata.h"

#include "os/faults.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace testsupport {

namespace {

constexpr int kCannotRun = 127;

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    return text;
}

struct ParsedCommand {
    std::vector<std::string> words;
    bool outToNull = false;
    bool errToNull = false;
    bool errToOut = false;
};

// The words and redirections of `command`; nullopt for anything else
// (pipes, substitutions, variables).
std::optional<ParsedCommand> parse(const std::string& command)
{
    ParsedCommand parsed;
    size_t i = 0;
    while (i < command.size()) {
        if (command[i] == ' ' || command[i] == '\t') {
            ++i;
            continue;
        }
        const std::string rest = command.substr(i);
        if (rest.starts_with("2>&1")) {
            parsed.errToOut = true;
            i += 4;
            continue;
        }
        if (rest.starts_with("2>/dev/null")) {
            parsed.errToNull = true;
            i += 11;
            continue;
        }
        if (rest.starts_with(">/dev/null")) {
            parsed.outToNull = true;
            i += 10;
            continue;
        }
        std::string word;
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') {
            const char c = command[i];
            if (c == '\'') {
                const size_t end = command.find('\'', i + 1);
                if (end == std::string::npos)
                    return std::nullopt;
                word += command.substr(i + 1, end - i - 1);
                i = end + 1;
            } else if (c == '"') {
                ++i;
                while (i < command.size() && command[i] != '"') {
                    if (command[i] == '$' || command[i] == '`')
                        return std::nullopt;
                    if (command[i] == '\\' && i + 1 < command.size())
                        ++i;
                    word += command[i++];
                }
                if (i >= command.size())
                    return std::nullopt;
                ++i;
            } else if (c == '\\' && i + 1 < command.size() && (command[i + 1] == '\'' || command[i + 1] == '"')) {
                // An escaped quote (as in '\''); any other backslash is a
                // Windows path's separator.
                word += command[i + 1];
                i += 2;
            } else if (c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '$' || c == '`'
                       || c == '(' || c == ')') {
                return std::nullopt;
            } else {
                word += c;
                ++i;
            }
        }
        parsed.words.push_back(word);
    }
    if (parsed.words.empty())
        return std::nullopt;
    return parsed;
}

// `name` as a program: a path as given (with ".exe" when it has no
// extension), or found on PATH. Empty when there is none.
std::wstring programPath(const std::string& name)
{
    std::filesystem::path path = std::filesystem::path(wide(name));
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        if (!path.has_extension())
            path += L".exe";
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return {};
        // CreateProcessW wants a full path with the system's separators.
        return std::filesystem::absolute(path, ec).make_preferred().wstring();
    }
    wchar_t found[MAX_PATH];
    const DWORD n = ::SearchPathW(nullptr, path.wstring().c_str(), L".exe", MAX_PATH, found, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(found, n) : std::wstring();
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

HANDLE nullDevice()
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
}

}  // namespace

CommandResult runCommand(const std::string& command)
{
    CommandResult result;
    const std::optional<ParsedCommand> parsed = parse(command);
    const std::wstring program = parsed ? programPath(parsed->words[0]) : std::wstring();
    if (program.empty()) {
        result.status = kCannotRun;
        return result;
    }
    std::wstring line = quoted(program);
    for (size_t i = 1; i < parsed->words.size(); ++i)
        line += L" " + quoted(wide(parsed->words[i]));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null = nullDevice();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = parsed->outToNull ? null : writeEnd;
    startup.hStdError = parsed->errToOut ? startup.hStdOutput
                        : parsed->errToNull ? null
                                            : ::GetStdHandle(STD_ERROR_HANDLE);
    // Under Wine, a start now and then fails while other test programs start
    // and stop beside this one; a few more tries tell that from a program
    // that cannot run, whose error then stands in the output.
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0)
            ::Sleep(200);
        started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &process);
        if (!started)
            startError = ::GetLastError();
    }
    ::CloseHandle(writeEnd);
    ::CloseHandle(null);
    if (started) {
        char buffer[65536];
        DWORD n = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            result.out.append(buffer, n);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        result.status = kCannotRun;
        result.out = "CreateProcessW failed with error " + std::to_string(startError) + "\n";
    }
    ::CloseHandle(readEnd);
    return result;
}

bool haveProgram(const std::string& name) { return !programPath(name).empty(); }

namespace {

// The child running now in this process, and how the finished ones ended.
struct RunningChild {
    std::filesystem::path folder;
    std::optional<std::map<std::filesystem::path, std::string>> leftOnDisk;  // set by stopHere()
};
RunningChild* running = nullptr;

// What a killed process no longer does: every later step fails.
struct FailEverything : os::FileFaults {
    int before(os::FileOp, const std::string&) override { return EIO; }
} failEverything;

std::map<long, ChildEnd> ended;
long lastChild = 0;

std::map<std::filesystem::path, std::string> filesUnder(const std::filesystem::path& folder)
{
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[std::filesystem::relative(entry.path(), folder)] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

void putBack(const std::filesystem::path& folder, const std::map<std::filesystem::path, std::string>& files)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
    for (const auto& [name, bytes] : files) {
        std::filesystem::create_directories((folder / name).parent_path());
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
}

}  // namespace

long startChild(const std::filesystem::path& folder, const std::function<int()>& work)
{
    RunningChild child{folder, std::nullopt};
    running = &child;
    // The work installs its own faults, in this process: the seam is given
    // back as it was.
    os::FileFaults* const outside = os::setFileFaults(nullptr);
    os::setFileFaults(outside);
    int code = 1;
    try {
        code = work();
    } catch (const std::exception& e) {
        if (!child.leftOnDisk)
            std::fprintf(stderr, "the child's work failed: %s\n", e.what());
    } catch (...) {
    }
    running = nullptr;
    os::setFileFaults(outside);
    const long id = ++lastChild;
    if (child.leftOnDisk) {
        putBack(folder, *child.leftOnDisk);
        ended[id] = {true, 137};
    } else {
        ended[id] = {false, code};
    }
    return id;
}

ChildEnd waitForChild(long child)
{
    const ChildEnd end = ended.at(child);
    ended.erase(child);
    return end;
}

int stopHere()
{
    if (running == nullptr)
        std::abort();  // stopHere() outside a child
    if (!running->leftOnDisk)
        running->leftOnDisk = filesUnder(running->folder);
    os::setFileFaults(&failEverything);
    return EIO;
}

std::string whyNoOutsideKills() { return "Windows has no fork(): no child process to kill at any moment"; }

void killChild(long) { std::abort(); }

long startProgram(const std::filesystem::path&, const std::vector<std::string>&) { std::abort(); }

std::optional<ChildEnd> childEnded(long) { std::abort(); }

bool filesHavePermissionBits() { return false; }

bool makeReadOnly(const std::filesystem::path& path, bool readOnly)
{
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD changed =
        readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesW(path.wstring().c_str(), changed) != 0;
}

namespace {
const char kOpenForWriting[] = "--abrir-para-escribir";
}

// The test program itself, started again with the path: its exit code is
// the errno of its open.
int openForWritingElsewhere(const std::filesystem::path& path)
{
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return EIO;
    std::wstring line = quoted(std::wstring(self, n)) + L" " + wide(kOpenForWriting) + L" " +
                        quoted(std::filesystem::absolute(path).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    // Under Wine a start now and then fails while other test programs start
    // beside this one.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0)
            ::Sleep(200);
        started = ::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process);
    }
    if (!started)
        return EIO;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = EIO;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::optional<int> secondProcessMain(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != kOpenForWriting)
        return std::nullopt;
    os::File file;
    return os::File::open(argv[2], os::OpenMode::ReadWrite, file);
}

bool makeFifo(const std::filesystem::path&) { return false; }

std::optional<std::filesystem::path> folderOfNoSize() { return std::nullopt; }

// std::filesystem cannot set a folder's time here (it opens the folder as a
// file); the folder is opened for its attributes instead.
void setModifiedTime(const std::filesystem::path& path, std::filesystem::file_time_type time)
{
    const auto since1970 = std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
        std::chrono::file_clock::to_sys(time).time_since_epoch());
    const unsigned long long ticks = static_cast<unsigned long long>(since1970.count()) + 116444736000000000ULL;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE handle = ::CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::filesystem::filesystem_error("cannot open to set its time", path,
                                                std::error_code(int(::GetLastError()), std::system_category()));
    const BOOL set = ::SetFileTime(handle, nullptr, nullptr, &written);
    ::CloseHandle(handle);
    if (!set)
        throw std::filesystem::filesystem_error("cannot set its time", path,
                                                std::error_code(int(::GetLastError()), std::system_category()));
}

bool renamesThroughLinks() { return false; }

std::string copyCall() { return "write"; }

struct WithoutRootOverride::Saved {};

// Windows files carry access lists, not the bits these tests change.
WithoutRootOverride::WithoutRootOverride() = default;
WithoutRootOverride::~WithoutRootOverride() = default;

RangeLockedElsewhere::RangeLockedElsewhere(const std::filesystem::path&)
    : why_("Windows has no POSIX byte-range locks; a database open elsewhere is seen by a sharing violation")
{
}

RangeLockedElsewhere::~RangeLockedElsewhere() = default;

FileSizeLimit::FileSizeLimit(unsigned long long) {}
FileSizeLimit::~FileSizeLimit() = default;

std::optional<SmallDisk> SmallDisk::mount(const std::filesystem::path&, const std::string&, std::string& why)
{
    why = "no tmpfs on Windows";
    return std::nullopt;
}

SmallDisk::~SmallDisk() = default;

bool SmallDisk::makeReadOnly() const { return false; }

bool SmallDisk::makeWritable() const { return false; }

}  // namespace testsupport
