// The deletion password setting: the digest it is kept as, the default, a
// changed password, a damaged settings file, and historico --cambiar-clave.
#include "window_test_support.h"

#include "windows/password.h"

using namespace windowtest;
using windows::DeletionPassword;

namespace {

// Published PBKDF2-HMAC-SHA-256 results (RFC 7914, section 11), first block.
TEST(Pbkdf2Sha256, MatchesPublishedResults)
{
    // Each case gives a password, salt and iteration count with the expected 32-byte result as
    // lowercase hex, so the check compares strings rather than bytes.
    const struct {
        const char* password;
        const char* salt;
        int iterations;
        const char* hex;
    } cases[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    // The password is streamed after a failed check so that the output names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(windows::pbkdf2Sha256(c.password, c.salt, c.iterations).toHex().toStdString(), c.hex)
            << c.password;
}

TEST(DeletionPassword, DefaultIsQuimeraComparedExactly)
{
    testsupport::TempDir dir;
    // A fresh temporary folder has no settings file, so this object falls back to the default
    // password.
    const DeletionPassword password(dir.path());
    EXPECT_TRUE(password.matches(QStringLiteral("QUIMERA")));
    // Another case, a blank at either end, the empty string and a prefix all fail, so matching
    // neither trims nor ignores case.
    for (const char* wrong : {"quimera", " QUIMERA", "QUIMERA ", "", "QUIMER"})
        EXPECT_FALSE(password.matches(QString::fromUtf8(wrong))) << '"' << wrong << '"';
    // matches() only reads: after all the checks above the settings file must still not exist.
    EXPECT_FALSE(fs::exists(DeletionPassword::settingsFile(dir.path()))) << "checking writes nothing";
}

TEST(DeletionPassword, ChangedPasswordIsKeptOnlyAsASaltedDigest)
{
    testsupport::TempDir dir;
    // The temporary object stores the new password and is discarded. A second object on the same
    // folder then reads it back, so the change must have reached the file and not stayed in
    // memory.
    DeletionPassword(dir.path()).change(QStringLiteral("clave secreta ñ"));
    const DeletionPassword password(dir.path());
    EXPECT_TRUE(password.matches(QStringLiteral("clave secreta ñ")));
    EXPECT_FALSE(password.matches(QStringLiteral("QUIMERA"))) << "the default no longer applies";
    // This differs from the stored password only in the case of its first letter.
    EXPECT_FALSE(password.matches(QStringLiteral("Clave secreta ñ")));

    // Reads the whole settings file as raw bytes.
    const std::string stored = [&] {
        std::ifstream in(DeletionPassword::settingsFile(dir.path()), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // The plain text, blank included, must not appear anywhere in the file.
    EXPECT_EQ(stored.find("clave secreta"), std::string::npos) << stored;  // a blank is never in base64
    // The digest must be stored under the "Resumen=" key.
    EXPECT_NE(stored.find("Resumen="), std::string::npos) << stored;

    // The same password again gets a new salt, so a new digest.
    DeletionPassword(dir.path()).change(QStringLiteral("clave secreta ñ"));
    // A new stream is opened so that the bytes compared are those written by the second change.
    std::ifstream again(DeletionPassword::settingsFile(dir.path()), std::ios::binary);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(again), {}), stored);
    // A null QString is refused with PasswordError instead of being stored.
    EXPECT_THROW(DeletionPassword(dir.path()).change(QString()), windows::PasswordError);
}

TEST(DeletionPassword, DamagedSettingMatchesNothing)
{
    testsupport::TempDir dir;
    // The salt is present, but the iteration count is not a number and there is no digest, so the
    // stored setting cannot be checked against anything.
    writeFile(DeletionPassword::settingsFile(dir.path()), "[ClaveBorrado]\nSal=AAAA\nIteraciones=mucho\n");
    // A damaged setting does not fall back to the default: even QUIMERA is refused.
    EXPECT_FALSE(DeletionPassword(dir.path()).matches(QStringLiteral("QUIMERA")));
}

// historico --cambiar-clave CARPETA, answered through standard input.
struct ChangeCase {
    // name labels the test instance. input goes inside printf's single quotes, so each escaped \\n
    // reaches the program as a newline.
    const char* name;
    const char* input;
    // The exit status expected from the command.
    int status;
    const char* nowMatches;  // the password that matches afterwards
};

// GoogleTest prints parameters through PrintTo. Printing only the name keeps failure output short.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangePasswordCommand : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePasswordCommand, ChangesOnlyOnTwoEqualAnswers)
{
    // The program is looked for beside the test binaries. If it has not been built, the test is
    // skipped rather than failed.
    const fs::path program = testsupport::binDir() / "historico";
    if (!fs::exists(program))
        GTEST_SKIP() << "historico not built";
    const ChangeCase& c = GetParam();
    testsupport::TempDir dir;
    // stderr is merged into stdout so that result.out holds everything the command printed. An
    // input containing a single quote would break this shell line.
    const testsupport::CommandResult result = testsupport::runCommand(
        "printf '" + std::string(c.input) + "' | '" + program.string() + "' --cambiar-clave '" + dir.path().string() + "' 2>&1");
    EXPECT_EQ(result.status, c.status) << result.out;
    // The folder is read again afterwards. After a success the new password matches; after a
    // refusal the default still does, which shows that nothing was written.
    EXPECT_TRUE(DeletionPassword(dir.path()).matches(QString::fromUtf8(c.nowMatches))) << result.out;
}

// Only two equal, non-empty answers change the password. Different answers, two empty answers or a
// single answer give status 1. The last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(Answers, ChangePasswordCommand,
                         ::testing::Values(ChangeCase{"Equal", "nueva clave\\nnueva clave\\n", 0, "nueva clave"},
                                           ChangeCase{"Different", "nueva\\nNUEVA\\n", 1, "QUIMERA"},
                                           ChangeCase{"Empty", "\\n\\n", 1, "QUIMERA"},
                                           ChangeCase{"OnlyOnce", "nueva\\n", 1, "QUIMERA"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
