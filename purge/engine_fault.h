// The engine's failures as the purge reports them.
//
// engineFault() says which kind of failure the engine's error is, for the
// end of a message that already names the operation and the file (the
// controller words it). The engine's own text (jet::Error::what()) is the
// technical detail kept beside it (PurgeError::detail()).
#pragma once

#include "purge/purge.h"

namespace jet {
class Error;
}

namespace purge {

EngineFault engineFault(const jet::Error& error);

}  // namespace purge
