// QtPrompter: the program's message boxes and input box as real modal Qt
// boxes over the active window; the texts come and go as UTF-8.
#pragma once

#include "commands/prompter.h"

namespace ui::qt {

class QtPrompter : public commands::Prompter {
public:
    void message(const std::string& text) override;
    bool confirm(const std::string& text, const std::string& title) override;
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;
};

}  // namespace ui::qt
