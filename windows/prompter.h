// Prompter: the message boxes and the input box of the program, behind one
// small interface so that tests answer them instead of a person.
//
// QtPrompter shows real modal boxes over the program's active window.
// ScriptedPrompter answers from lists given in advance and records every box
// it was asked to show; it never blocks.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace windows {

class Prompter {
public:
    virtual ~Prompter() = default;

    // A plain notice: `text`, an OK button, no icon, the application's title.
    virtual void message(const QString& text) = 0;

    // A Yes/No question with the critical icon, Yes being the default button
    // (Enter answers Yes). True only for Yes.
    virtual bool confirm(const QString& text, const QString& title) = 0;

    // A Yes/No question with the warning icon, No being the default button:
    // Enter and Esc answer No. True only for Yes.
    virtual bool confirmDefaultNo(const QString& text, const QString& title) = 0;

    // An input box whose entry does not show what is typed. The typed text on
    // OK (possibly empty); nullopt on Cancel.
    virtual std::optional<QString> askPassword(const QString& prompt, const QString& title) = 0;
};

class QtPrompter : public Prompter {
public:
    void message(const QString& text) override;
    bool confirm(const QString& text, const QString& title) override;
    bool confirmDefaultNo(const QString& text, const QString& title) override;
    std::optional<QString> askPassword(const QString& prompt, const QString& title) override;
};

class ScriptedPrompter : public Prompter {
public:
    enum class Kind { Message, Confirm, ConfirmDefaultNo, Password };
    struct Shown {
        Kind kind;
        QString text;   // the message, question or prompt
        QString title;  // empty for a message (it carries the application's title)
    };

    // Answers, used first to last; both kinds of question take theirs from
    // confirmAnswers. A question with no answer left is answered No, and an
    // input box with none is cancelled; `unanswered` counts them.
    std::deque<bool> confirmAnswers;
    std::deque<std::optional<QString>> passwordAnswers;

    // Called as each box would show, so a test can look at the windows then
    // (the pointer, the state of the dialog).
    std::function<void(const Shown&)> onShow;

    std::vector<Shown> shown;
    int unanswered = 0;

    // The texts of the notices shown, in order.
    std::vector<QString> messages() const;

    void message(const QString& text) override;
    bool confirm(const QString& text, const QString& title) override;
    bool confirmDefaultNo(const QString& text, const QString& title) override;
    std::optional<QString> askPassword(const QString& prompt, const QString& title) override;

    // The boxes of `kind` shown, in order.
    std::vector<Shown> shownOf(Kind kind) const;

private:
    void record(const Shown& box);
    bool answer();
};

}  // namespace windows
