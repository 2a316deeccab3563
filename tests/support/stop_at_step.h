// A fault object for kill tests: lets every file operation of the file layer
// run until the step-th, and stops the child process running it on the spot
// just before that one (tests/support/platform.h).
#pragma once

#include <string>

#include "os/faults.h"
#include "tests/support/platform.h"

namespace testsupport {

class StopAtStep : public os::FileFaults {
public:
    explicit StopAtStep(int step) : left_(step) {}
    int before(os::FileOp, const std::string&) override
    {
        if (--left_ == 0)
            return testsupport::stopHere();
        return 0;
    }

private:
    int left_;
};

}  // namespace testsupport
