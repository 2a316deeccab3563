// ScriptedPrompter: the Prompter of the tests. It answers from lists given
// in advance and records every box it was asked to show; it never blocks.
#pragma once

#include "commands/prompter.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace commands {

class ScriptedPrompter : public Prompter {
public:
    enum class Kind { Message, Confirm, Ask, ConfirmDefaultNo, Password };
    struct Shown {
        Kind kind;
        std::string text;   // the message, question or prompt
        std::string title;  // empty for a message (it carries the application's title)
    };

    // Answers, used first to last; every kind of question takes its answer from
    // confirmAnswers. A question with no answer left is answered No, and an
    // input box with none is cancelled; `unanswered` counts them.
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<std::string>> passwordAnswers;

    // Called as each box would show, so a test can look at the windows then
    // (the pointer, the state of the dialog).
    std::function<void(const Shown&)> onShow;

    std::vector<Shown> shown;
    int unanswered = 0;

    // The texts of the notices shown, in order.
    std::vector<std::string> messages() const;

    void message(const std::string& text) override;
    bool confirm(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override;
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;

    // The boxes of `kind` shown, in order.
    std::vector<Shown> shownOf(Kind kind) const;

private:
    void record(const Shown& box);
    bool answer();
};

}  // namespace commands
