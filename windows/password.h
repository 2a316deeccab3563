// DeletionPassword: the password that "&Borrar Datos" asks for, a setting of
// the application folder.
//
// It is kept only as a salted digest (PBKDF2 with HMAC-SHA-256, a random
// 16-byte salt, the iteration count stored beside it) in the settings file
// "historico.ini" of the application folder. With no password set there, the
// default "QUIMERA" applies; the program holds that default only as a digest
// too, never as text.
//
// Comparison is exact: letter case counts and nothing is trimmed. The empty
// text never matches. A settings file that cannot be read, or whose password
// entry is damaged, matches nothing until a new password is set.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <stdexcept>

namespace windows {

// The input box that asks for the deletion password, and the notice for a
// wrong one; every command behind the password uses them.
inline const QString kPasswordPrompt = QStringLiteral("Clave para borrado de datos y paso a histórico:");
inline const QString kPasswordTitle = QStringLiteral("Introduzca clave borrado");
inline const QString kWrongPassword = QStringLiteral("Clave Incorrecta");

// A password that could not be stored; the message is Spanish and names the file.
class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeletionPassword {
public:
    explicit DeletionPassword(std::filesystem::path appFolder);

    // The settings file of `appFolder`.
    static std::filesystem::path settingsFile(const std::filesystem::path& appFolder);

    // True when `typed` is the deletion password.
    bool matches(const QString& typed) const;

    // Stores `password` (a new salt, its digest) in place of the current one.
    // Throws PasswordError for the empty text or when the file cannot be written.
    void change(const QString& password);

private:
    std::filesystem::path appFolder_;
};

// PBKDF2-HMAC-SHA-256 of `password` and `salt`, one 32-byte block.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations);

}  // namespace windows
