// Win32Prompter: the program's message boxes and input box as Win32 boxes,
// modal over the window the user is working in.
//
// The notices and questions are MessageBoxW boxes whose buttons read in
// Spanish whatever the language of Windows ("Aceptar", "&Sí", "&No"): a
// notice has no icon and the application's title; the deletion question has
// the critical icon with Sí the default button; the other questions the
// warning icon with No the default. The password box is the program's own:
// a prompt, an edit that shows a dot for each character typed, "Aceptar"
// (Enter) and "Cancelar" (Esc or the close box). As the start's view, the
// usage and every failure of the start are notices with the critical icon.
#pragma once

#include "commands/prompter.h"
#include "commands/startup.h"

namespace ui::win32 {

class Win32Prompter : public commands::Prompter, public commands::StartView {
public:
    void message(const std::string& text) override;
    bool confirm(const std::string& text, const std::string& title) override;
    bool ask(const std::string& text, const std::string& title) override;
    bool confirmDefaultNo(const std::string& text, const std::string& title) override;
    std::optional<std::string> askPassword(const std::string& prompt, const std::string& title) override;

    void showUsage(bool asked, const std::string& unknownOption) override;
    void showFailure(const std::string& text) override;
};

// A notice with the critical icon, for a failure before any window exists.
void showStartFailure(const std::string& text);

}  // namespace ui::win32
