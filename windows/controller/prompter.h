// Prompter: the message boxes and the input box of the program, behind one
// small interface that needs no window toolkit, so that each front end shows
// them its own way and tests answer them instead of a person. Every text is
// UTF-8.
//
// ScriptedPrompter answers from lists given in advance and records every box
// it was asked to show; it never blocks.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace windows {

class Prompter {
public:
    virtual ~Prompter() = default;

    // A plain notice: `text`, an OK button, no icon, the application's title.
    virtual void message(const std::string& text) = 0;

    // A Yes/No question with the critical icon, Yes being the default button
    // (Enter answers Yes). True only for Yes.
    virtual bool confirm(const std::string& text, const std::string& title) = 0;

    // A Yes/No question with the warning icon, No being the default button:
    // Enter and Esc answer No. True only for Yes.
    virtual bool confirmDefaultNo(const std::string& text, const std::string& title) = 0;

    // An input box whose entry does not show what is typed. The typed text on
    // OK (possibly empty); nullopt on Cancel.
    virtual std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) = 0;
};

class ScriptedPrompter : public Prompter {
public:
    enum class Kind { Message, Confirm, ConfirmDefaultNo, Password };
    struct Shown {
        Kind kind;
        std::string text;   // the message, question or prompt
        std::string title;  // empty for a message (it carries the application's title)
    };

    // Answers, used first to last; both kinds of question take theirs from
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
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;

    // The boxes of `kind` shown, in order.
    std::vector<Shown> shownOf(Kind kind) const;

private:
    void record(const Shown& box);
    bool answer();
};

}  // namespace windows
