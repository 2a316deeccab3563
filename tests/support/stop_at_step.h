// A fault object for kill tests: lets every file operation of the file layer
// run until the step-th, and stops the process on the spot (as SIGKILL) just
// before that one.
#pragma once

#include <string>

#include "os/faults.h"
#include "os/system.h"

namespace testsupport {

class StopAtStep : public os::FileFaults {
public:
    explicit StopAtStep(int step) : left_(step) {}
    int before(os::FileOp, const std::string&) override
    {
        if (--left_ == 0)
            os::stopProcessNow();
        return 0;
    }

private:
    int left_;
};

}  // namespace testsupport
