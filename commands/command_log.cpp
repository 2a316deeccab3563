#include "commands/command_log.h"

#include "commands/command_texts.h"
#include "os/file.h"
#include "os/system.h"

#include <cstdint>
#include <ctime>
#include <span>

namespace commands {

namespace {

const char* const kFileName = "historico.log";

std::string now()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    if (!os::localTime(t, local))
        return kLogWithoutDate;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string oneLine(const std::string& text)
{
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n'))
                ++i;
            line += " | ";
        } else {
            line += text[i];
        }
    }
    return line;
}

}  // namespace

CommandLog::CommandLog(std::filesystem::path appFolder) : file_(file(appFolder)) {}

std::filesystem::path CommandLog::file(const std::filesystem::path& appFolder)
{
    return appFolder / kFileName;
}

// The line goes at the end of the file by its size, in one write, rather
// than through an append-mode open: some network file system clients refuse
// appending (smbnetfs answers EIO), which would stop the log for good.
void CommandLog::write(const std::string& text) const noexcept
{
    try {
        const std::string line = now() + "  " + oneLine(text) + "\n";
        os::File out;
        if (os::File::open(file_.string(), os::OpenMode::OpenOrCreate, out, 0666) != 0)
            return;
        std::uint64_t end = 0;
        if (out.size(end) != 0)
            return;
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        (void)out.writeAt(end, bytes);
        (void)out.close();
    } catch (...) {
        // The log is a help, never a reason for a command to fail.
    }
}

}  // namespace commands
