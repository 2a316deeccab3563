/*
 * Implements the scripted prompter. Every box call goes through record, which appends to shown and
 * then calls onShow. The three yes/no kinds share answer(), which takes confirmAnswers
 * front-first, and askPassword takes passwordAnswers the same way. When a queue runs dry the call
 * gives No or nullopt and adds one to unanswered, so a test can check both what was shown and how
 * many questions found no scripted answer.
 */
#include "tests/commands/scripted_prompter.h"

namespace commands {

std::vector<std::string> ScriptedPrompter::messages() const
{
    std::vector<std::string> texts;
    for (const Shown& box : shown) {
        if (box.kind == Kind::Message)
            texts.push_back(box.text);
    }
    return texts;
}

void ScriptedPrompter::record(const Shown& box)
{
    // The box is appended before onShow runs, so the callback already finds it in shown.
    shown.push_back(box);
    if (onShow)
        onShow(box);
}

void ScriptedPrompter::message(const std::string& text)
{
    record({Kind::Message, text, {}});
}

std::vector<ScriptedPrompter::Shown> ScriptedPrompter::shownOf(Kind kind) const
{
    std::vector<Shown> boxes;
    for (const Shown& box : shown) {
        if (box.kind == kind)
            boxes.push_back(box);
    }
    return boxes;
}

bool ScriptedPrompter::confirm(const std::string& text, const std::string& title)
{
    record({Kind::Confirm, text, title});
    return answer();
}

bool ScriptedPrompter::ask(const std::string& text, const std::string& title)
{
    record({Kind::Ask, text, title});
    return answer();
}

bool ScriptedPrompter::confirmDefaultNo(const std::string& text, const std::string& title)
{
    record({Kind::ConfirmDefaultNo, text, title});
    return answer();
}

bool ScriptedPrompter::answer()
{
    // A script that runs out is not an error: the question is answered No and counted.
    if (confirmAnswers.empty()) {
        ++unanswered;
        return false;
    }
    const bool yes = confirmAnswers.front();
    confirmAnswers.pop_front();
    return yes;
}

std::optional<std::string> ScriptedPrompter::askPassword(const std::string& prompt, const std::string& title)
{
    record({Kind::Password, prompt, title});
    if (passwordAnswers.empty()) {
        ++unanswered;
        return std::nullopt;
    }
    const std::optional<std::string> answer = passwordAnswers.front();
    passwordAnswers.pop_front();
    // A queued nullopt stands for a cancel and is returned without touching unanswered, unlike an
    // empty queue.
    if (!answer)
        return std::nullopt;
    return *answer;
}

}  // namespace commands
