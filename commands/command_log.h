// CommandLog: "historico.log" in the application folder, the record of what
// the program did that a user can send along with a problem.
//
// Each command appends one line: the local date and time, then the text
// ("2026-12-13 09:40:12  Borrar Datos: histórico 05 creado"). Line breaks in
// the text become " | ", so a line is always one command. Technical detail
// (the engine's English text, errno) belongs here, not in the messages shown.
//
// Writing the log never stops a command: a file that cannot be opened or
// written is skipped without a word. The file is opened, written at its end
// and closed for every line, so nothing is held open between commands; it
// is never opened for appending, which some network shares refuse.
#pragma once

#include <filesystem>
#include <string>

namespace commands {

class CommandLog {
public:
    explicit CommandLog(std::filesystem::path appFolder);

    // The log file of `appFolder`.
    static std::filesystem::path file(const std::filesystem::path& appFolder);

    // Appends `text` (UTF-8) as one line; does nothing when that fails.
    void write(const std::string& text) const noexcept;

private:
    std::filesystem::path file_;
};

}  // namespace commands
