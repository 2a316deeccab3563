// A fresh folder for one run of a killed or failing process, removed
// afterwards. On an in-memory file system when there is one: a killed
// process loses nothing the kernel already has, so flushes do not change
// what a kill leaves, and there they cost nothing. Under the test root
// instead when one is set (testdata.h), to see what a kill leaves there.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/testdata.h"

namespace testsupport {

class ScratchDir {
public:
    ScratchDir()
    {
        namespace fs = std::filesystem;
        const fs::path base = testRootOverride().value_or(
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
        std::random_device random;
        do
            path_ = base / ("historico-scratch-" + std::to_string(random()));
        while (!fs::create_directory(path_));
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
