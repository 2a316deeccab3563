// Helpers shared by every test program: where the real Access-made files are,
// where the built tools are; with them a temporary folder that cleans up
// after itself (temp_dir.h) and a file's bytes (file_bytes.h).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// Folder of real .mdb files: $HISTORICO_JET_TESTDATA if set, else
// ../shared/testdata/jet beside the source tree. nullopt when absent.
std::optional<std::filesystem::path> jetTestDataDir();

// Every *.mdb file of that folder, sorted by name; empty when absent.
std::vector<std::filesystem::path> jetTestFiles();

// build/bin, where jet-tool, historico-sample and the program are built.
std::filesystem::path binDir();

// The program `name` ("jet-tool") built there, with the system's suffix
// for programs (".exe" on Windows).
std::filesystem::path toolPath(const std::string& name);

// The root of the source tree (for node oracle scripts and the like).
std::filesystem::path sourceDir();

// Runs a shell command; returns its exit status and standard output. On
// Windows only a program with plain arguments and redirections to
// /dev/null runs (see platform_win32.cpp); anything else returns 127.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult runCommand(const std::string& command);

// True when the program is found on PATH.
bool haveProgram(const std::string& name);

}  // namespace testsupport

// Skips the current test (reported as skipped) when the real test files are
// absent; otherwise binds their folder to `var`.
#define REQUIRE_JET_TESTDATA(var)                                              \
    auto var##_opt = ::testsupport::jetTestDataDir();                         \
    if (!var##_opt) GTEST_SKIP() << "real .mdb test files not found";        \
    const std::filesystem::path var = *var##_opt
