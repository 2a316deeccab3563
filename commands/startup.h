// Startup: what both programs do before their windows, written once.
//
// The command line is `[--cambiar-clave] [CARPETA]`. The application folder
// is CARPETA when given, otherwise the program's own folder, made absolute.
// `--help` or `-h` asks for the usage; any other argument beginning with
// "-", an empty one or a second folder refuses the line, with the usage. A
// folder that does not exist stops the program before anything else runs.
//
// `--cambiar-clave` changes the deletion password through the Prompter: the
// new one is asked twice and stored only when both answers came and are
// equal (DeletionPassword refuses an empty one). A failure is shown as such;
// the change, as a plain notice naming the settings file.
//
// What an interrupted command left is finished by the controller
// (Commands::start: recovery at start, then the archive list), which each
// main window calls once it is on screen, so that the busy pointer and the
// messages, shown through its view and the Prompter, have a window.
#pragma once

#include "commands/prompter.h"

#include <filesystem>
#include <string>
#include <vector>

namespace commands {

// How a program shows what its start says outside its windows.
class StartView {
public:
    virtual ~StartView() = default;

    // The usage: asked for (`asked`), or after a refused command line;
    // `unknownOption` is the option that refused it, empty for any other
    // reason.
    virtual void showUsage(bool asked, const std::string& unknownOption) = 0;
    // A failure of the start, as a notice of failure: the folder missing,
    // the password not changed.
    virtual void showFailure(const std::string& text) = 0;
};

class Startup {
public:
    enum class Action {
        OpenWindows,     // the main window on appFolder()
        ChangePassword,  // --cambiar-clave
        ShowUsage,       // --help or -h
        Refuse,          // a command line the program does not take
    };

    // `args`: the arguments after the program's name, as UTF-8.
    // `programFolder`: the folder the program runs from.
    Startup(const std::vector<std::string>& args, const std::filesystem::path& programFolder);

    Action action() const { return action_; }
    // The absolute application folder (for OpenWindows and ChangePassword).
    const std::filesystem::path& appFolder() const { return appFolder_; }

    // Everything but OpenWindows, shown through `view` and `prompter`; the
    // program's exit status: 0 when the usage was asked for or the password
    // changed, 2 for a refused command line, 1 for any failure.
    int runWithoutWindows(Prompter& prompter, StartView& view) const;
    // For OpenWindows: false, with the failure shown, when the application
    // folder does not exist (the program then ends with status 1).
    bool folderReady(StartView& view) const;

    // The folder of the running program; `argv0` when the system cannot say.
    static std::filesystem::path programFolder(const char* argv0);

private:
    int changePassword(Prompter& prompter, StartView& view) const;

    Action action_ = Action::OpenWindows;
    std::string unknownOption_;
    std::filesystem::path appFolder_;
};

}  // namespace commands
