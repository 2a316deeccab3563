// A fresh folder for one test, removed with all it holds when the object
// goes away. Under $HISTORICO_TEST_ROOT when that is set (a folder on the
// file system under test, see scripts/test-file-systems.sh); otherwise
// under the system's temporary folder, or, for Place::Memory, on an
// in-memory file system when there is one (/dev/shm): for runs of a killed
// or failing process, where a kill loses nothing the kernel already has and
// flushes cost nothing.
#pragma once

#include <filesystem>
#include <optional>

namespace testsupport {

// $HISTORICO_TEST_ROOT when set, else nullopt.
std::optional<std::filesystem::path> testRootOverride();

class TempDir {
public:
    enum class Place { SystemTemp, Memory };

    explicit TempDir(Place place = Place::SystemTemp);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
