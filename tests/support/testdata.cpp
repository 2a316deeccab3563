/*
 * Finds the real test files and the built tools from environment variables or paths fixed at build
 * time, and makes folders for one test that remove themselves. jetTestFiles() reads the folder
 * jetTestDataDir() finds, and returns nothing when that folder is absent. TempDir picks its base
 * through testRootOverride(), so a set $HISTORICO_TEST_ROOT wins over both the system's temporary
 * folder and /dev/shm.
 */
#include "tests/support/testdata.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace fs = std::filesystem;

namespace testsupport {

std::optional<fs::path> jetTestDataDir()
{
    const char* env = std::getenv("HISTORICO_JET_TESTDATA");
    // An empty variable counts as unset, so the default folder beside the source tree is used.
    fs::path dir = env && *env ? fs::path(env) : fs::path(HISTORICO_JET_TESTDATA_DEFAULT);
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return fs::canonical(dir, ec);
    return std::nullopt;
}

std::vector<fs::path> jetTestFiles()
{
    std::vector<fs::path> files;
    auto dir = jetTestDataDir();
    if (!dir)
        return files;
    for (const auto& entry : fs::directory_iterator(*dir)) {
        std::string ext = entry.path().extension().string();
        // Lowercased first, so "A.MDB" matches as well as "a.mdb".
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() && ext == ".mdb")
            files.push_back(entry.path());
    }
    // Directory order differs between systems; sorting gives every run the same file order.
    std::sort(files.begin(), files.end());
    return files;
}

fs::path binDir() { return fs::path(HISTORICO_BIN_DIR); }

fs::path toolPath(const std::string& name) { return binDir() / (name + HISTORICO_EXECUTABLE_SUFFIX); }

fs::path sourceDir() { return fs::path(HISTORICO_SOURCE_DIR); }

std::optional<fs::path> testRootOverride()
{
    const char* env = std::getenv("HISTORICO_TEST_ROOT");
    if (!env || !*env)
        return std::nullopt;
    return fs::path(env);
}

TempDir::TempDir(Place place)
{
    const bool memory = place == Place::Memory && fs::is_directory("/dev/shm");
    const fs::path base = testRootOverride().value_or(memory ? fs::path("/dev/shm") : fs::temp_directory_path());
    const std::string prefix = place == Place::Memory ? "historico-scratch-" : "historico-test-";
    std::random_device rd;
    // create_directory returns false when the name is taken, so a new random name is drawn until a
    // fresh folder is made; other failures throw.
    do
        path_ = base / (prefix + std::to_string(rd()));
    while (!fs::create_directory(path_));
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may leave the folder without write permission; owner rights go back first so
    // remove_all can empty it, and both steps ignore errors.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace testsupport
