/*
 * Tests how Startup reads the command line, checks the data folder and changes the password
 * without windows, with ScriptedPrompter answering prompts and StartRecorder capturing usage and
 * failure text. Each test builds a Startup from argument strings and a program folder. It then
 * either inspects action() and appFolder(), or calls runWithoutWindows and checks the exit status
 * together with what the prompter and view recorded. The console test runs the same change through
 * ConsolePrompter on string streams, passing it as both the prompter and the view.
 */
#include "commands/command_texts.h"
#include "commands/console_prompter.h"
#include "commands/deletion_password.h"
#include "commands/startup.h"
#include "tests/commands/scripted_prompter.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fs = std::filesystem;
using commands::ScriptedPrompter;
using commands::Startup;

namespace {

// What the start showed outside the windows.
struct StartRecorder : commands::StartView {
    // Each call appends one line, so a test compares the whole sequence with a single vector.
    std::vector<std::string> shown;
    void showUsage(bool asked, const std::string& unknownOption) override
    {
        // The unknown option is glued straight after the label, so a refused --borrar gives "usage
        // refused--borrar"; an empty option leaves the bare label.
        shown.push_back(std::string(asked ? "usage asked" : "usage refused") + unknownOption);
    }
    void showFailure(const std::string& text) override { shown.push_back("failure: " + text); }
};

}  // namespace

TEST(Startup, ReadsTheCommandLine)
{
    testsupport::TempDir dir;
    // The folder that appFolder falls back to when no folder argument is given.
    const fs::path program = dir.path() / "programa";
    const fs::path given = dir.path() / "datos";
    struct Case {
        std::vector<std::string> args;
        Startup::Action action;
        fs::path folder;          // for the actions that have one
        std::string usageShown;  // for the usage
    };
    // No arguments fall back to the program folder. A folder may follow --cambiar-clave but not
    // come before it. A second folder, a repeated option or an empty argument is refused, and the
    // offending option is shown when there is one.
    const std::vector<Case> cases = {
        {{}, Startup::Action::OpenWindows, program, ""},
        {{given.string()}, Startup::Action::OpenWindows, given, ""},
        {{"--cambiar-clave"}, Startup::Action::ChangePassword, program, ""},
        {{"--cambiar-clave", given.string()}, Startup::Action::ChangePassword, given, ""},
        {{"--help"}, Startup::Action::ShowUsage, {}, "usage asked"},
        {{given.string(), "-h"}, Startup::Action::ShowUsage, {}, "usage asked"},
        {{"--borrar"}, Startup::Action::Refuse, {}, "usage refused--borrar"},
        {{given.string(), "--cambiar-clave"}, Startup::Action::Refuse, {}, "usage refused--cambiar-clave"},
        {{"--cambiar-clave", "--cambiar-clave"}, Startup::Action::Refuse, {}, "usage refused--cambiar-clave"},
        {{given.string(), given.string()}, Startup::Action::Refuse, {}, "usage refused"},
        {{""}, Startup::Action::Refuse, {}, "usage refused"},
    };
    for (const Case& c : cases) {
        const std::string line = testing::PrintToString(c.args);
        const Startup start(c.args, program);
        EXPECT_EQ(start.action(), c.action) << line;
        // appFolder is checked only for the actions that carry a folder.
        if (c.action == Startup::Action::OpenWindows || c.action == Startup::Action::ChangePassword) {
            EXPECT_EQ(start.appFolder(), c.folder) << line;
        }
        if (!c.usageShown.empty()) {
            StartRecorder view;
            ScriptedPrompter prompter;
            // Asked-for usage exits with 0 and a refusal exits with 2.
            EXPECT_EQ(start.runWithoutWindows(prompter, view), c.action == Startup::Action::ShowUsage ? 0 : 2);
            EXPECT_EQ(view.shown, std::vector<std::string>{c.usageShown}) << line;
        }
    }
    // A relative folder is resolved against the current directory and normalised, so
    // datos/../otros becomes the current path plus otros.
    EXPECT_EQ(Startup({"datos/../otros"}, program).appFolder(), fs::current_path() / "otros");
}

TEST(Startup, AMissingFolderStopsEveryAction)
{
    testsupport::TempDir dir;
    // This folder is never created, so both the window start and the password change must find it
    // missing.
    const fs::path missing = dir.path() / "no-existe";
    for (const std::vector<std::string>& args : {std::vector<std::string>{missing.string()},
                                                 std::vector<std::string>{"--cambiar-clave", missing.string()}}) {
        const Startup start(args, dir.path());
        StartRecorder view;
        ScriptedPrompter prompter;
        // For OpenWindows the folder check is called directly; the password change must end with a
        // nonzero status.
        const bool ready = start.action() == Startup::Action::OpenWindows ? start.folderReady(view)
                                                                           : start.runWithoutWindows(prompter, view) == 0;
        EXPECT_FALSE(ready);
        EXPECT_EQ(view.shown, std::vector<std::string>{"failure: " + commands::missingFolderMessage(missing.string())});
        // The run stops at the folder check, before any prompt, so nothing reaches the prompter.
        EXPECT_TRUE(prompter.shown.empty());
    }
    StartRecorder view;
    // An existing folder passes and shows nothing, even with an empty program folder.
    EXPECT_TRUE(Startup({dir.path().string()}, {}).folderReady(view));
    EXPECT_TRUE(view.shown.empty());
}

// The password is asked twice and changes only when both answers came and
// are equal; every outcome is shown, the change as a plain notice.
TEST(Startup, ChangesThePasswordOnlyWhenBothAnswersAgree)
{
    struct Case {
        std::deque<std::optional<std::string>> answers;
        int status;
        std::string shown;  // "" : the notice of the change
        int asked;
    };
    // Equal answers change the password. Differing answers, a cancel at either prompt and an empty
    // password all fail with status 1. A cancel at the first prompt ends the run after one prompt,
    // so asked is 1 there.
    const std::vector<Case> cases = {
        {{"nueva", "nueva"}, 0, "", 2},
        {{"nueva", "otra"}, 1, "failure: " + std::string(commands::kPasswordAnswersDiffer), 2},
        {{std::nullopt}, 1, "failure: " + std::string(commands::kPasswordAnswersMissing), 1},
        {{"nueva", std::nullopt}, 1, "failure: " + std::string(commands::kPasswordAnswersMissing), 2},
        {{"", ""}, 1, "failure: " + commands::passwordNotChanged("La clave de borrado no puede estar vacía."), 2},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const Startup start({"--cambiar-clave", dir.path().string()}, {});
        ScriptedPrompter prompter;
        prompter.passwordAnswers = c.answers;
        StartRecorder view;
        EXPECT_EQ(start.runWithoutWindows(prompter, view), c.status) << c.shown;
        const auto asked = prompter.shownOf(ScriptedPrompter::Kind::Password);
        // ASSERT rather than EXPECT, because asked[0] and asked[1] are indexed below.
        ASSERT_EQ(asked.size(), static_cast<size_t>(c.asked));
        EXPECT_EQ(asked[0].text, commands::kNewPasswordPrompt);
        EXPECT_EQ(asked[0].title, commands::kChangePasswordTitle);
        if (c.asked == 2) {
            EXPECT_EQ(asked[1].text, commands::kRepeatPasswordPrompt);
        }
        // Read after the run, to see what was actually stored in the folder.
        const commands::DeletionPassword password(dir.path());
        if (c.status == 0) {
            EXPECT_TRUE(view.shown.empty());
            // Success goes to the prompter as a plain notice, not to the view.
            EXPECT_EQ(prompter.messages(), std::vector<std::string>{commands::passwordChanged(
                                               commands::DeletionPassword::settingsFile(dir.path()).string())});
            EXPECT_TRUE(password.matches("nueva"));
            EXPECT_FALSE(password.matches("QUIMERA"));
        } else {
            EXPECT_EQ(view.shown, std::vector<std::string>{c.shown});
            EXPECT_TRUE(prompter.messages().empty());
            // Every failing case is expected to leave the password matching QUIMERA, as it does in
            // the fresh folder.
            EXPECT_TRUE(password.matches("QUIMERA")) << "unchanged";
        }
    }
}

// On a console: the prompts on the output, each answer a line (without its
// "\r"), the change's notice on the output and failures on the error stream.
TEST(ConsolePrompter, ChangesThePasswordFromTheConsole)
{
    testsupport::TempDir dir;
    const Startup start({"--cambiar-clave", dir.path().string()}, {});
    {
        // The first answer ends in \r\n, so this checks that the \r is dropped and both answers
        // equal nueva.
        std::istringstream in("nueva\r\nnueva\n");
        std::ostringstream out, err;
        commands::ConsolePrompter console(in, out, err);
        EXPECT_EQ(start.runWithoutWindows(console, console), 0);
        // Each prompt is followed by a space and a newline on the output stream.
        EXPECT_EQ(out.str(), std::string(commands::kNewPasswordPrompt) + " \n" + commands::kRepeatPasswordPrompt
                                 + " \n" + commands::passwordChanged(
                                     commands::DeletionPassword::settingsFile(dir.path()).string()) + "\n");
        EXPECT_EQ(err.str(), "");
        EXPECT_TRUE(commands::DeletionPassword(dir.path()).matches("nueva"));
    }
    {
        // With only one line, the second prompt meets end of input, which is reported as a missing
        // answer rather than as a mismatch.
        std::istringstream in("otra\n");
        std::ostringstream out, err;
        commands::ConsolePrompter console(in, out, err);
        EXPECT_EQ(start.runWithoutWindows(console, console), 1);
        EXPECT_EQ(err.str(), std::string(commands::kPasswordAnswersMissing) + "\n");
        // The password set in the previous block is kept.
        EXPECT_TRUE(commands::DeletionPassword(dir.path()).matches("nueva"));
    }
    {
        std::istringstream in;
        std::ostringstream out, err;
        commands::ConsolePrompter console(in, out, err);
        // Empty input is enough, because neither usage run reads from it.
        EXPECT_EQ(Startup({"--help"}, {}).runWithoutWindows(console, console), 0);
        EXPECT_EQ(Startup({"-x"}, {}).runWithoutWindows(console, console), 2);
        EXPECT_EQ(out.str(), commands::kConsoleUsage);
        // Asked-for usage goes to out; a refusal writes the unknown-option text and then the usage
        // to err.
        EXPECT_EQ(err.str(), commands::unknownOptionText("-x") + "\n" + commands::kConsoleUsage);
    }
}
