/*
 * Checks and replaces the deletion password, which is kept as a PBKDF2-HMAC-SHA-256 digest in an
 * INI file in the application folder. matches reads the salt, count and digest through readStored,
 * derives a digest from the typed text with pbkdf2Sha256 and compares the two with sameBytes.
 * change draws a random salt, derives a digest with kIterations and writes all three keys. Nothing
 * is cached, so each check re-reads the file and sees the latest change.
 */
#include "windows/password.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSettings>

#include <array>
#include <unistd.h>
#include <optional>

namespace windows {

namespace fs = std::filesystem;

namespace {

const QString kSaltKey = QStringLiteral("ClaveBorrado/Sal");
const QString kIterationsKey = QStringLiteral("ClaveBorrado/Iteraciones");
const QString kDigestKey = QStringLiteral("ClaveBorrado/Resumen");

// This lies inside the range that readStored accepts, so a password written by change passes that
// check.
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

// The default password, as its salt and digest.
constexpr int kDefaultIterations = 100000;
constexpr const char* kDefaultSaltBase64 = "uXurSdnbsuWAUwegq9c4ig==";
constexpr const char* kDefaultDigestBase64 = "7Yza87eZM2ckCT02q7thCDlTlMUdIoDHXkGDYNFlzaA=";

struct StoredDigest {
    QByteArray salt;
    int iterations = 0;
    QByteArray digest;
};

// Compares in time independent of where the first difference lies.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Unequal lengths return at once. In matches both sides are always 32 bytes, so the loop
    // always runs over the whole digest.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString settingsPath(const std::filesystem::path& appFolder)
{
    return QString::fromStdString(DeletionPassword::settingsFile(appFolder).string());
}

// The stored digest, the default one when the file sets none, or nullopt
// when the file's entry is damaged.
std::optional<StoredDigest> readStored(const std::filesystem::path& appFolder)
{
    const QSettings settings(settingsPath(appFolder), QSettings::IniFormat);
    const bool anyKey =
        settings.contains(kDigestKey) || settings.contains(kSaltKey) || settings.contains(kIterationsKey);
    // A settings file that is there but cannot be read sets no default either.
    const bool unreadable = settings.status() != QSettings::NoError
                            || (fs::exists(DeletionPassword::settingsFile(appFolder))
                                && ::access(DeletionPassword::settingsFile(appFolder).c_str(), R_OK) != 0);
    // This is tested before the default, so a file that exists but cannot be read yields nullopt,
    // never the default digest.
    if (unreadable)
        return std::nullopt;
    if (!anyKey) {
        return StoredDigest{QByteArray::fromBase64(kDefaultSaltBase64), kDefaultIterations,
                            QByteArray::fromBase64(kDefaultDigestBase64)};
    }
    // Once any key is present, all three must hold: a missing salt decodes to empty, a missing or
    // non-numeric count leaves numeric false, and a digest of any length but 32 fails.
    bool numeric = false;
    StoredDigest stored;
    stored.salt = QByteArray::fromBase64(settings.value(kSaltKey).toString().toLatin1());
    stored.iterations = settings.value(kIterationsKey).toString().toInt(&numeric);
    stored.digest = QByteArray::fromBase64(settings.value(kDigestKey).toString().toLatin1());
    if (!numeric || stored.iterations < kMinIterations || stored.iterations > kMaxIterations
        || stored.salt.isEmpty() || stored.digest.size() != 32) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace

// Only block 1 is derived, which gives one 32-byte SHA-256 output. The key stays set across
// reset(), each round feeds in the previous U, and block XORs them all: with iterations 3, block =
// U1 ^ U2 ^ U3. A count of 1 or less returns U1 alone.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    mac.addData(QByteArray("\x00\x00\x00\x01", 4));  // block number 1, big-endian
    QByteArray u = mac.result();
    QByteArray block = u;
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype j = 0; j < block.size(); ++j)
            block[j] = static_cast<char>(block[j] ^ u[j]);
    }
    return block;
}

DeletionPassword::DeletionPassword(std::filesystem::path appFolder) : appFolder_(std::move(appFolder)) {}

std::filesystem::path DeletionPassword::settingsFile(const std::filesystem::path& appFolder)
{
    return appFolder / "historico.ini";
}

bool DeletionPassword::matches(const QString& typed) const
{
    if (typed.isEmpty())
        return false;
    const std::optional<StoredDigest> stored = readStored(appFolder_);
    if (!stored)
        return false;
    // The typed text is derived from its UTF-8 bytes, the same encoding that change uses when it
    // stores a digest.
    return sameBytes(pbkdf2Sha256(typed.toUtf8(), stored->salt, stored->iterations), stored->digest);
}

void DeletionPassword::change(const QString& password)
{
    if (password.isEmpty())
        throw PasswordError("La clave de borrado no puede estar vacía.");

    // Four 32-bit words give the 16 salt bytes. kSaltBytes must stay a multiple of 4 so that the
    // copy below is filled entirely from words.
    std::array<quint32, kSaltBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray salt(reinterpret_cast<const char*>(words.data()), kSaltBytes);
    const QByteArray digest = pbkdf2Sha256(password.toUtf8(), salt, kIterations);

    // All three keys are rewritten, which replaces any damaged entry. sync flushes them so that
    // status() reports a failed write before change returns.
    QSettings settings(settingsPath(appFolder_), QSettings::IniFormat);
    settings.setValue(kSaltKey, QString::fromLatin1(salt.toBase64()));
    settings.setValue(kIterationsKey, kIterations);
    settings.setValue(kDigestKey, QString::fromLatin1(digest.toBase64()));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throw PasswordError("No se pudo guardar la clave de borrado en «"
                            + settingsFile(appFolder_).string() + "»: no se puede escribir el archivo.");
    }
}

}  // namespace windows
