/*
 * Appends one line per call to historico.log in the application folder: the local time, two
 * spaces, then the text with its line breaks flattened. The file is opened anew for each write,
 * and no failure escapes write().
 */
#include "windows/controller/command_log.h"

#include "os/system.h"

#include <ctime>
#include <fstream>

namespace windows {

namespace {

const char* const kFileName = "historico.log";

std::string now()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    // When os::localTime fails, the line is still written, with "(sin fecha)" in place of the
    // time.
    if (!os::localTime(t, local))
        return "(sin fecha)";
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
            // A run of CR and LF characters collapses to a single " | ", so "a\r\n\r\nb" becomes
            // "a | b".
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

void CommandLog::write(const std::string& text) const noexcept
{
    try {
        // Binary mode keeps each '\n' as written instead of turning it into CRLF on Windows.
        std::ofstream out(file_, std::ios::binary | std::ios::app);
        out << now() << "  " << oneLine(text) << '\n';
    } catch (...) {
        // The log is a help, never a reason for a command to fail.
    }
}

}  // namespace windows
