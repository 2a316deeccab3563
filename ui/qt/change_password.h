// historico --cambiar-clave: sets the deletion password of an application
// folder from the console.
//
// Asks for the new password twice; on a terminal what is typed is not shown.
// The password changes only when both answers are equal and not empty.
// Returns the program's exit status: 0 when changed, 1 otherwise (with the
// reason, in Spanish, on `err`).
#pragma once

#include <filesystem>
#include <iosfwd>

namespace historico {

int runChangePassword(const std::filesystem::path& appFolder, std::istream& in, std::ostream& out,
                      std::ostream& err);

}  // namespace historico
