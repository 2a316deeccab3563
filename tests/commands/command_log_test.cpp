// historico.log: one line per command, appended, and never a reason for a
// command to fail.
#include "commands/command_log.h"

#include "tests/support/testdata.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Reads the log back one line at a time with the line ends stripped. A file that cannot be opened
// gives an empty vector, so the size check below fails plainly instead of throwing.
std::vector<std::string> lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

TEST(CommandLog, AppendsOneDatedLinePerCommand)
{
    testsupport::TempDir dir;
    const commands::CommandLog log(dir.path());
    log.write("Borrar Datos: histórico 05 creado");
    // A second log object on the same folder must add to the file, not replace it. Its message
    // holds a "\n" and a "\r\n" so the test can check that breaks are folded into the one line.
    commands::CommandLog(dir.path()).write("Borrar Datos: fallo: No se pudo leer «X».\nDetalle:\r\n  short read");

    const std::vector<std::string> written = lines(dir.path() / "historico.log");
    ASSERT_EQ(written.size(), 2u);
    // Each line must be a timestamp (year-month-day hour:minute:second), two spaces, then the
    // message; group 1 captures the message.
    const std::regex dated(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(written[0], m, dated)) << written[0];
    EXPECT_EQ(m[1], "Borrar Datos: histórico 05 creado");
    ASSERT_TRUE(std::regex_match(written[1], m, dated)) << written[1];
    // Both kinds of break become " | ". "Detalle:\r\n  short read" turns into "Detalle: |   short
    // read", and the two leading spaces of the next part stay.
    EXPECT_EQ(m[1], "Borrar Datos: fallo: No se pudo leer «X». | Detalle: |   short read");
}

TEST(CommandLog, AFileThatCannotBeWrittenIsSkipped)
{
    testsupport::TempDir dir;
    // Writing into a folder that does not exist must neither throw nor create the folder.
    commands::CommandLog(dir.path() / "no-existe").write("nada");  // no folder
    fs::create_directory(dir.path() / "historico.log");          // a folder where the file should be
    // A folder stands where the file would go; the write must not throw and must leave that folder
    // as it is.
    commands::CommandLog(dir.path()).write("nada");
    EXPECT_TRUE(fs::is_directory(dir.path() / "historico.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "no-existe"));
}

}  // namespace
