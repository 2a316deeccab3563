// The engine's failures in the user's words.
//
// spanishReason() says in plain Spanish why the engine failed, for the end
// of a message that already names the operation and the file: no English,
// no system text, no page numbers. The engine's own text (jet::Error::what())
// is the technical detail kept beside it (PurgeError::detail()).
#pragma once

#include <string>

namespace jet {
class Error;
}

namespace purge {

std::string spanishReason(const jet::Error& error);

}  // namespace purge
