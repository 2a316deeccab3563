// The main() of every test program. Window tests need a display; when none is
// configured they run on Qt's offscreen platform.
#include <cstdlib>

#include <gtest/gtest.h>

#include "os/system.h"
#include "tests/support/platform.h"

int main(int argc, char** argv)
{
    if (const std::optional<int> code = testsupport::secondProcessMain(argc, argv))
        return *code;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        os::setEnvironment("QT_QPA_PLATFORM", "offscreen", false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
