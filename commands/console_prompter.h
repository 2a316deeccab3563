// ConsolePrompter: the Prompter and the StartView of the program started
// from a console (the Linux program's `--cambiar-clave`, its usage): every
// text as lines on the console's streams.
//
// The password is read as one line, not shown on a terminal while typed
// (os::HiddenInput), a trailing "\r" dropped; the end of input cancels it.
// Notices go to `out`, failures to `err`, the usage asked for to `out` and
// the usage of a refused command line to `err`. The console asks no
// questions: confirm(), ask() and confirmDefaultNo() answer No.
#pragma once

#include "commands/prompter.h"
#include "commands/startup.h"

#include <iosfwd>

namespace commands {

class ConsolePrompter : public Prompter, public StartView {
public:
    ConsolePrompter(std::istream& in, std::ostream& out, std::ostream& err);

    void message(const std::string& text) override;
    bool confirm(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override;
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;

    void showUsage(bool asked, const std::string& unknownOption) override;
    void showFailure(const std::string& text) override;

private:
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace commands
