/*
 * Runs the console password change: ask prints a prompt and reads one line with os::HiddenInput in
 * scope, and runChangePassword asks twice, compares the answers, passes the first to
 * commands::DeletionPassword and reports the outcome on out or err.
 */
#include "ui/qt/change_password.h"

#include "os/system.h"
#include "commands/deletion_password.h"
#include "ui/window_texts.h"

#include <iostream>
#include <optional>
#include <string>

namespace historico {

namespace {

std::optional<std::string> ask(const char* prompt, std::istream& in, std::ostream& out)
{
    out << prompt << " " << std::flush;
    std::string line;
    bool read = false;
    {
        os::HiddenInput quiet;
        read = static_cast<bool>(std::getline(in, line));
    }
    out << "\n";  // the answer (and its Enter) was not echoed
    if (!read)
        return std::nullopt;
    // A trailing carriage return, left by CRLF input, is dropped, so "abc\r" is compared and
    // stored as "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

int runChangePassword(const std::filesystem::path& appFolder, std::istream& in, std::ostream& out,
                      std::ostream& err)
{
    const std::optional<std::string> first = ask(ui::kNewPasswordPrompt, in, out);
    // The repeat is asked only when the first answer was read; if input ends early, both cases get
    // the same message.
    const std::optional<std::string> second = first ? ask(ui::kRepeatPasswordPrompt, in, out) : std::nullopt;
    if (!first || !second) {
        err << ui::kPasswordAnswersMissing << "\n";
        return 1;
    }
    if (*first != *second) {
        err << ui::kPasswordAnswersDiffer << "\n";
        return 1;
    }
    try {
        commands::DeletionPassword(appFolder).change(*first);
    } catch (const commands::PasswordError& error) {
        err << ui::passwordNotChanged(error.what()) << "\n";
        return 1;
    }
    out << ui::passwordChanged(commands::DeletionPassword::settingsFile(appFolder).string()) << "\n";
    return 0;
}

}  // namespace historico
