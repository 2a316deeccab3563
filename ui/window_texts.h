// The Spanish texts of the windows themselves (UTF-8): captions, labels,
// button and check box texts with their "&" access keys, and the buttons of
// the message boxes and the input box. Every front end shows these, so the
// windows read the same whichever toolkit draws them.
#pragma once

#include "commands/command_texts.h"

#include <array>
#include <string>

namespace ui {

// The title of the program's message boxes, and the main window's caption.
inline constexpr const char* kApplicationTitle = "Pasar Datos a Histórico";

// The main window.
inline constexpr const char* kMainWindowTitle = kApplicationTitle;
inline constexpr const char* kArchiveListLabel = "Lista de Históricos";
inline constexpr const char* kDeleteArchiveButton = "&Borrar Histórico";
inline constexpr const char* kNewArchiveButton = "&Nuevo Histórico";
inline constexpr const char* kExitButton = "&Salir";

// The new-archive dialog: its caption, its four labels (index = the label's
// number), its buttons.
inline constexpr const char* kNewArchiveTitle = "Nuevo Histórico";
inline constexpr std::array<const char*, 4> kNewArchiveLabels = {
    "1.- Marque las Bases de Datos para Borrar",
    "Borrar Datos hasta la Fecha (dd-mm-yyyy):",
    "2.- Introduzca la fecha hasta la que quiere borrar",
    "3.- Haga click en el botón Borrar Datos",
};
inline constexpr const char* kPurgeButton = "&Borrar Datos";
// The new-archive dialog's exit button reads as the main window's.
inline constexpr const char* kCloseDialogButton = kExitButton;

// The check box of purge category `category` (0 to 5): its name with the
// first letter as the access key.
inline std::string categoryCaption(size_t category)
{
    return "&" + commands::kCategoryNames.at(category);
}

// The buttons of the message boxes and of the input box.
inline constexpr const char* kOkButton = "Aceptar";
inline constexpr const char* kCancelButton = "Cancelar";
inline constexpr const char* kYesButton = "&Sí";
inline constexpr const char* kNoButton = "&No";

}  // namespace ui
