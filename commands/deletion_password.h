// DeletionPassword: the password that "&Borrar Datos" and "Restaurar
// Histórico…" ask for, a setting of the application folder.
//
// It is kept only as a salted digest (PBKDF2 with HMAC-SHA-256, a random
// 16-byte salt, the iteration count stored beside it) in the settings file
// "historico.ini" of the application folder, section [ClaveBorrado], keys
// Sal and Resumen (base64) and Iteraciones. With no password set there, the
// default "QUIMERA" applies; the program holds that default only as a digest
// too, never as text.
//
// Comparison is exact on the UTF-8 bytes: letter case counts and nothing is
// trimmed. The empty text never matches. A settings file that cannot be read,
// or whose password entry is damaged, matches nothing until a new password is
// set. Changing the password keeps every other line of the file and replaces
// the file whole, so a failure leaves the old one.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace commands {

// A password that could not be stored: why, and the settings file it was
// for. commands::passwordFailureMessage words it; what() is for a log.
class PasswordError : public std::runtime_error {
public:
    enum class Reason {
        Empty,          // the empty text is never a password
        NoRandomBytes,  // the system gave no random bytes for the salt
        CannotWrite,    // the file could not be read whole or replaced
    };

    PasswordError(Reason reason, std::filesystem::path file);

    Reason reason() const { return reason_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Reason reason_;
    std::filesystem::path file_;
};

class DeletionPassword {
public:
    explicit DeletionPassword(std::filesystem::path appFolder);

    // The settings file of `appFolder`.
    static std::filesystem::path settingsFile(const std::filesystem::path& appFolder);

    // True when `typed` (UTF-8) is the deletion password.
    bool matches(const std::string& typed) const;

    // Stores `password` (UTF-8; a new salt, its digest) in place of the
    // current one. Throws PasswordError for the empty text or when the file
    // cannot be written.
    void change(const std::string& password);

private:
    std::filesystem::path appFolder_;
};

// The two cryptographic primitives, from the system's library (OpenSSL;
// CNG on Windows): PBKDF2-HMAC-SHA-256 of `password` and `salt`, one 32-byte
// block; and `count` random bytes for a salt, nullopt when the system gives
// none.
std::vector<std::uint8_t> pbkdf2Sha256(const std::string& password, const std::vector<std::uint8_t>& salt,
                                       int iterations);
std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count);

}  // namespace commands
