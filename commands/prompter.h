// Prompter: the message boxes and the input box of the program, behind one
// small interface that needs no window toolkit, so that each front end shows
// them its own way and tests answer them instead of a person. Every text is
// UTF-8.
#pragma once

#include <optional>
#include <string>

namespace commands {

class Prompter {
public:
    virtual ~Prompter() = default;

    // A plain notice: `text`, an OK button, no icon, the application's title.
    virtual void message(const std::string& text) = 0;

    // A Yes/No question with the critical icon, Yes being the default button
    // (Enter answers Yes). True only for Yes.
    virtual bool confirm(const std::string& text, const std::string& title) = 0;

    // A Yes/No question with the question icon, Yes being the default
    // button: an offer the user may take or leave, nothing to warn of.
    // True only for Yes.
    virtual bool ask(const std::string& text, const std::string& title) = 0;

    // A Yes/No question with the warning icon, No being the default button:
    // Enter and Esc answer No. True only for Yes.
    virtual bool confirmDefaultNo(const std::string& text, const std::string& title) = 0;

    // An input box whose entry does not show what is typed. The typed text on
    // OK (possibly empty); nullopt on Cancel.
    virtual std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) = 0;
};

}  // namespace commands
