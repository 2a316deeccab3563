// The deletion password setting: the digest it is kept as, the default, the
// settings written by earlier builds, a changed password, a damaged settings
// file, and historico --cambiar-clave.
#include "tests/support/testdata.h"

#include "commands/deletion_password.h"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using commands::DeletionPassword;

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

using testsupport::readFile;

using testsupport::hex;

// Published PBKDF2-HMAC-SHA-256 results (RFC 7914, section 11), first block.
TEST(Pbkdf2Sha256, MatchesPublishedResults)
{
    const struct {
        const char* password;
        const char* salt;
        int iterations;
        const char* hex;
    } cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& c : cases) {
        const std::string salt = c.salt;
        EXPECT_EQ(hex(commands::pbkdf2Sha256(c.password, {salt.begin(), salt.end()}, c.iterations)), c.hex)
            << c.password;
    }
}

TEST(DeletionPassword, DefaultIsQuimeraComparedExactly)
{
    testsupport::TempDir dir;
    const DeletionPassword password(dir.path());
    EXPECT_TRUE(password.matches("QUIMERA"));
    for (const char* wrong : {"quimera", " QUIMERA", "QUIMERA ", "", "QUIMER"})
        EXPECT_FALSE(password.matches(wrong)) << '"' << wrong << '"';
    EXPECT_FALSE(fs::exists(DeletionPassword::settingsFile(dir.path()))) << "checking writes nothing";
}

// A settings file as the program wrote it before its digest came from
// OpenSSL: values holding "=" in quotes, the keys in the order written.
TEST(DeletionPassword, SettingsWrittenByEarlierBuildsStillMatch)
{
    testsupport::TempDir dir;
    writeFile(DeletionPassword::settingsFile(dir.path()),
              "[ClaveBorrado]\n"
              "Iteraciones=100000\n"
              "Resumen=\"FCjRMbNZUuI9oFivfND6xTiSqm0UCBRKgj7ZgF0kUmc=\"\n"
              "Sal=\"eOS2p216ibWQ1qjaFw7+og==\"\n");
    const DeletionPassword password(dir.path());
    EXPECT_TRUE(password.matches("clave de hoy ñ"));
    EXPECT_FALSE(password.matches("clave de hoy n"));
    EXPECT_FALSE(password.matches("QUIMERA")) << "the default no longer applies";
}

TEST(DeletionPassword, ChangedPasswordIsKeptOnlyAsASaltedDigestBesideOtherSettings)
{
    testsupport::TempDir dir;
    const fs::path file = DeletionPassword::settingsFile(dir.path());
    writeFile(file, "[Otra]\nValor=1\n[ClaveBorrado]\nResumen=viejo\n");
    DeletionPassword(dir.path()).change("clave secreta ñ");
    const DeletionPassword password(dir.path());
    EXPECT_TRUE(password.matches("clave secreta ñ"));
    EXPECT_FALSE(password.matches("QUIMERA"));
    EXPECT_FALSE(password.matches("Clave secreta ñ"));

    const std::string stored = readFile(file);
    EXPECT_EQ(stored.find("clave secreta"), std::string::npos) << stored;  // a blank is never in base64
    EXPECT_EQ(stored.find("viejo"), std::string::npos) << stored;
    EXPECT_EQ(stored.rfind("[Otra]\nValor=1\n[ClaveBorrado]\n", 0), 0u) << stored;

    // The same password again gets a new salt, so a new digest.
    DeletionPassword(dir.path()).change("clave secreta ñ");
    EXPECT_NE(readFile(file), stored);
    EXPECT_THROW(DeletionPassword(dir.path()).change(""), commands::PasswordError);
}

TEST(DeletionPassword, DamagedSettingMatchesNothing)
{
    for (const char* damaged : {"[ClaveBorrado]\nSal=AAAA\nIteraciones=mucho\n",
                                "\xEF\xBB\xBF[ClaveBorrado]\r\nSal=AAAA\r\nIteraciones=mucho\r\n",
                                "[ClaveBorrado]\nResumen=\"FCjRMbNZUuI9oFivfND6xTiSqm0UCBRKgj7ZgF0kUmc=\"\n"}) {
        testsupport::TempDir dir;
        writeFile(DeletionPassword::settingsFile(dir.path()), damaged);
        EXPECT_FALSE(DeletionPassword(dir.path()).matches("QUIMERA")) << damaged;
    }
}

// historico --cambiar-clave CARPETA, answered through standard input.
struct ChangeCase {
    const char* name;
    const char* input;
    int status;
    const char* nowMatches;  // the password that matches afterwards
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangePasswordCommand : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePasswordCommand, ChangesOnlyOnTwoEqualAnswers)
{
    const fs::path program = testsupport::toolPath("historico");
    if (!fs::exists(program))
        GTEST_SKIP() << "historico not built";
    const ChangeCase& c = GetParam();
    testsupport::TempDir dir;
    const testsupport::CommandResult result = testsupport::runCommand(
        "printf '" + std::string(c.input) + "' | '" + program.string() + "' --cambiar-clave '" + dir.path().string() + "' 2>&1");
    if (result.status == 127)  // no shell to pipe the answers (Windows, where the program asks in its password box)
        GTEST_SKIP() << "the answers cannot be piped to historico here";
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_TRUE(DeletionPassword(dir.path()).matches(c.nowMatches)) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Answers, ChangePasswordCommand,
                         ::testing::Values(ChangeCase{"Equal", "nueva clave\\nnueva clave\\n", 0, "nueva clave"},
                                           ChangeCase{"Different", "nueva\\nNUEVA\\n", 1, "QUIMERA"},
                                           ChangeCase{"Empty", "\\n\\n", 1, "QUIMERA"},
                                           ChangeCase{"OnlyOnce", "nueva\\n", 1, "QUIMERA"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
