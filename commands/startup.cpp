/*
 * Turns the command line into one Action and an absolute application folder, then carries out
 * every action other than OpenWindows. Parsing stops at the first argument that decides the
 * outcome. runWithoutWindows maps each action to an exit status. The password change asks twice
 * through the Prompter and hands the answer to DeletionPassword, and the view shows any failure.
 */
#include "commands/startup.h"

#include "commands/command_texts.h"
#include "commands/deletion_password.h"
#include "os/system.h"

#include <optional>

namespace commands {

namespace {

// A UTF-8 argument as a path, on every system.
std::filesystem::path pathOf(const std::string& utf8)
{
    // The bytes are given to path as char8_t, so they are read as UTF-8 and not in the system's
    // narrow encoding. This matters on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

Startup::Startup(const std::vector<std::string>& args, const std::filesystem::path& programFolder)
{
    std::optional<std::string> folder;
    for (const std::string& arg : args) {
        // The option counts only before any folder and while no other action is chosen. A repeat,
        // or the option after the folder, falls through to the "-" branch below and is refused as
        // unknown. For example, {"C:\\datos", "--cambiar-clave"} gives Refuse with unknownOption_
        // "--cambiar-clave".
        if (arg == "--cambiar-clave" && action_ == Action::OpenWindows && !folder) {
            action_ = Action::ChangePassword;
        } else if (arg == "--help" || arg == "-h") {
            action_ = Action::ShowUsage;
            return;
        } else if (!arg.empty() && arg[0] == '-') {
            action_ = Action::Refuse;
            unknownOption_ = arg;
            return;
        } else if (arg.empty() || folder) {
            action_ = Action::Refuse;
            return;
        } else {
            folder = arg;
        }
    }
    std::error_code ec;
    // The error_code overload keeps a failure from throwing. lexically_normal folds "." and ".."
    // in the text only, without touching the disk.
    appFolder_ = std::filesystem::absolute(folder ? pathOf(*folder) : programFolder, ec).lexically_normal();
}

std::filesystem::path Startup::programFolder(const char* argv0)
{
    std::filesystem::path self = os::executablePath();
    std::error_code ec;
    // This is the fallback when the system cannot name the executable: argv0 is made absolute
    // against the current directory.
    if (self.empty() && argv0)
        self = std::filesystem::absolute(argv0, ec);
    return self.parent_path();
}

bool Startup::folderReady(StartView& view) const
{
    std::error_code ec;
    if (std::filesystem::is_directory(appFolder_, ec))
        return true;
    view.showFailure(missingFolderMessage(utf8Of(appFolder_)));
    return false;
}

int Startup::runWithoutWindows(Prompter& prompter, StartView& view) const
{
    switch (action_) {
    case Action::ShowUsage:
        view.showUsage(true, {});
        return 0;
    case Action::Refuse:
        view.showUsage(false, unknownOption_);
        return 2;
    case Action::ChangePassword:
        if (!folderReady(view))
            return 1;
        return changePassword(prompter, view);
    case Action::OpenWindows:
        break;
    }
    return 0;
}

int Startup::changePassword(Prompter& prompter, StartView& view) const
{
    const std::optional<std::string> first = prompter.askPassword(kNewPasswordPrompt, kChangePasswordTitle);
    // The repeat is asked only when the first box was answered, so Cancel on the first box ends
    // the change after one box.
    const std::optional<std::string> second =
        first ? prompter.askPassword(kRepeatPasswordPrompt, kChangePasswordTitle) : std::nullopt;
    if (!first || !second) {
        view.showFailure(kPasswordAnswersMissing);
        return 1;
    }
    if (*first != *second) {
        view.showFailure(kPasswordAnswersDiffer);
        return 1;
    }
    try {
        DeletionPassword(appFolder_).change(*first);
    } catch (const PasswordError& error) {
        // Only PasswordError is turned into a failure notice here. Other exceptions leave this
        // method.
        view.showFailure(passwordNotChanged(passwordFailureMessage(error)));
        return 1;
    }
    prompter.message(passwordChanged(utf8Of(DeletionPassword::settingsFile(appFolder_))));
    return 0;
}

}  // namespace commands
