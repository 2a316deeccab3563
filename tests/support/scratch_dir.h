// A TempDir on an in-memory file system (TempDir::Place::Memory): for one
// run of a killed or failing process.
#pragma once

#include "tests/support/temp_dir.h"

namespace testsupport {

struct ScratchDir : TempDir {
    ScratchDir() : TempDir(Place::Memory) {}
};

}  // namespace testsupport
