/*
 * Implements the console Prompter and StartView with plain lines on the given streams. Notices go
 * to the output stream; failures and the usage after a refused command line go to the error
 * stream. The three questions answer No without reading anything, so only askPassword ever
 * consumes input.
 */
#include "commands/console_prompter.h"

#include "commands/command_texts.h"
#include "os/system.h"

#include <istream>
#include <ostream>

namespace commands {

ConsolePrompter::ConsolePrompter(std::istream& in, std::ostream& out, std::ostream& err)
    : in_(in), out_(out), err_(err)
{
}

void ConsolePrompter::message(const std::string& text)
{
    out_ << text << "\n";
}

bool ConsolePrompter::confirm(const std::string&, const std::string&)
{
    return false;
}

bool ConsolePrompter::ask(const std::string&, const std::string&)
{
    return false;
}

bool ConsolePrompter::confirmDefaultNo(const std::string&, const std::string&)
{
    return false;
}

std::optional<std::string> ConsolePrompter::askPassword(const std::string& prompt, const std::string&)
{
    out_ << prompt << " " << std::flush;
    std::string line;
    bool read = false;
    {
        // Hidden input lasts only for this block, so it ends before the newline below is written.
        os::HiddenInput quiet;
        read = static_cast<bool>(std::getline(in_, line));
    }
    out_ << "\n";  // the answer (and its Enter) was not echoed
    // End of input or a failed read cancels the prompt instead of giving an empty password.
    if (!read)
        return std::nullopt;
    // A line typed on a Windows console or piped from a CRLF file ends in a carriage return, which
    // would otherwise become part of the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

void ConsolePrompter::showUsage(bool asked, const std::string& unknownOption)
{
    if (asked) {
        out_ << kConsoleUsage;
        return;
    }
    // A refused command line with no unknown option gets only the usage, on the error stream.
    if (!unknownOption.empty())
        err_ << unknownOptionText(unknownOption) << "\n";
    err_ << kConsoleUsage;
}

void ConsolePrompter::showFailure(const std::string& text)
{
    err_ << text << "\n";
}

}  // namespace commands
