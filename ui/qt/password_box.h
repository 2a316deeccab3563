// QtPrompter: the program's message boxes and input box as real modal Qt
// boxes over the active window; the texts come and go as UTF-8. Also the
// start's view once the application exists: a failure of the start (the
// folder missing) is a box with the critical icon and the application's
// title; the usage, which the start shows on the console, likewise.
#pragma once

#include "commands/prompter.h"
#include "commands/startup.h"

namespace ui::qt {

class QtPrompter : public commands::Prompter, public commands::StartView {
public:
    void message(const std::string& text) override;
    bool confirm(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override;
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;

    void showUsage(bool asked, const std::string& unknownOption) override;
    void showFailure(const std::string& text) override;
};

}  // namespace ui::qt
