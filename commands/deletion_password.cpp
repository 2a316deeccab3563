/*
 * Keeps the deletion password as a salted PBKDF2-SHA256 digest with its iteration count, in the
 * ClaveBorrado section of historico.ini in the program folder. matches() reads the file on every
 * call, derives a digest from the typed text with the stored salt and count, and compares the two
 * with sameBytes. A file holding none of the three entries falls back to the built-in default,
 * while a partial or damaged entry makes every password fail. change() draws a fresh salt,
 * rewrites only those entries and keeps every other line, by writing a sibling file and renaming
 * it over the original.
 */
#include "commands/deletion_password.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>

#include "os/file.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

const char* const kSection = "ClaveBorrado";
const char* const kSaltKey = "Sal";
const char* const kIterationsKey = "Iteraciones";
const char* const kDigestKey = "Resumen";

// Count written by change(); a stored count outside kMinIterations to kMaxIterations makes
// readStored treat the entry as damaged.
constexpr int kIterations = 100000;
// As base64, 16 bytes make five full groups and one group holding one byte: 24 characters ending
// in "==".
constexpr int kSaltBytes = 16;
// A stored digest of any other length is treated as damaged; as base64, 32 bytes take 44
// characters ending in one "=".
constexpr size_t kDigestBytes = 32;
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10000000;

// The default password, as its salt and digest.
constexpr int kDefaultIterations = 100000;
constexpr const char* kDefaultSaltBase64 = "uXurSdnbsuWAUwegq9c4ig==";
constexpr const char* kDefaultDigestBase64 = "7Yza87eZM2ckCT02q7thCDlTlMUdIoDHXkGDYNFlzaA=";

using Bytes = std::vector<std::uint8_t>;

struct StoredDigest {
    Bytes salt;
    int iterations = 0;
    Bytes digest;
};

const char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each three bytes become four characters. In a final group with one byte left both last
// characters are "=", and with two left only the last is.
std::string toBase64(const Bytes& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0)
                                    | (left > 2 ? bytes[i + 2] : 0);
        text += kBase64Digits[group >> 18 & 63];
        text += kBase64Digits[group >> 12 & 63];
        text += left > 1 ? kBase64Digits[group >> 6 & 63] : '=';
        text += left > 2 ? kBase64Digits[group & 63] : '=';
    }
    return text;
}

// The bytes of standard padded base64, nullopt for anything else.
std::optional<Bytes> fromBase64(const std::string& text)
{
    // A length that is not a multiple of four is refused before any decoding, so a truncated value
    // never yields bytes.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // Only the last one or two characters may be "="; an "=" anywhere else is not in kBase64Digits
    // and fails the digit check below.
    const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    Bytes bytes;
    std::uint32_t group = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* digit = i < text.size() - padding ? std::strchr(kBase64Digits, text[i]) : nullptr;
        // strchr also finds the table's terminating nul, so a nul character inside the value would
        // pass as a digit without the explicit check.
        if (i < text.size() - padding && (digit == nullptr || text[i] == '\0'))
            return std::nullopt;
        // Padding positions shift in zero bits, so every fourth character still completes a 24-bit
        // group; the bytes they add are cut off below.
        group = group << 6 | (digit ? std::uint32_t(digit - kBase64Digits) : 0);
        if (i % 4 == 3) {
            bytes.push_back(std::uint8_t(group >> 16));
            bytes.push_back(std::uint8_t(group >> 8));
            bytes.push_back(std::uint8_t(group));
        }
    }
    // A value ending in "==" leaves three bytes from its last group, of which the two made by
    // padding are dropped here.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

// Whether `a` and `b` (of one size) are equal, in time independent of where
// the first difference lies.
bool sameBytes(const Bytes& a, const Bytes& b)
{
    // Differences are OR-ed over every byte with no early exit, so the loop takes a.size() steps
    // whatever the contents; b must be at least as long as a.
    std::uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

std::string trimmed(const std::string& text)
{
    // Carriage returns count as blanks because the file is read in binary mode, which leaves "\r"
    // at the end of each line of a CRLF file.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "[Name]" gives Name; any other line nullopt.
std::optional<std::string> sectionOf(const std::string& line)
{
    const std::string text = trimmed(line);
    // A line is a header only when it is bracketed after trimming: "  [ClaveBorrado] " gives
    // ClaveBorrado, and "[]" gives an empty name.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    return text.substr(1, text.size() - 2);
}

// A value as the settings file holds it: bare, or in double quotes with
// backslash escapes (how values holding "=" are written).
std::string unquoted(const std::string& value)
{
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value;
    std::string text;
    // A backslash is dropped and the character after it kept, unless it stands just before the
    // closing quote; the value "a\"b" with its quotes becomes a"b.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        text += value[i];
    }
    return text;
}

struct SettingsText {
    bool exists = false;
    bool readable = true;
    std::vector<std::string> lines;
};

SettingsText readSettings(const fs::path& file)
{
    SettingsText settings;
    std::error_code ec;
    // An error while testing for the file counts as no file, which readStored then answers with
    // the default digest.
    settings.exists = fs::exists(file, ec);
    if (!settings.exists)
        return settings;
    std::ifstream in(file, std::ios::binary);
    // A file that exists but cannot be opened is marked unreadable, which readStored and change()
    // both refuse instead of treating it as empty.
    if (!in) {
        settings.readable = false;
        return settings;
    }
    for (std::string line; std::getline(in, line);)
        settings.lines.push_back(line);
    // A file saved by an editor may start with the UTF-8 byte order mark;
    // left there it would hide a section named on the first line.
    if (!settings.lines.empty() && settings.lines.front().starts_with("\xEF\xBB\xBF"))
        settings.lines.front().erase(0, 3);
    // Reaching end of file sets only eof and fail; badbit alone marks a read that broke off and
    // left the lines incomplete.
    settings.readable = !in.bad();
    return settings;
}

// The password entries of the settings: key to unquoted value.
struct PasswordEntries {
    // A key repeated in the section keeps its last value.
    std::optional<std::string> salt, iterations, digest;
    bool any() const { return salt || iterations || digest; }
};

PasswordEntries passwordEntries(const std::vector<std::string>& lines)
{
    PasswordEntries entries;
    bool inSection = false;
    for (const std::string& line : lines) {
        if (const std::optional<std::string> section = sectionOf(line)) {
            inSection = *section == kSection;
            continue;
        }
        const size_t equals = line.find('=');
        // Lines outside the section and lines without "=" are skipped; a later section with the
        // same name is read as well.
        if (!inSection || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = unquoted(trimmed(line.substr(equals + 1)));
        if (key == kSaltKey)
            entries.salt = value;
        else if (key == kIterationsKey)
            entries.iterations = value;
        else if (key == kDigestKey)
            entries.digest = value;
    }
    return entries;
}

std::optional<int> iterationCount(const std::string& text)
{
    // Nine digits at most, so std::stoi cannot overflow an int; signs and any other characters are
    // refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// The stored digest, the default one when the file sets none, or nullopt
// when the file cannot be read or its entry is damaged.
std::optional<StoredDigest> readStored(const fs::path& appFolder)
{
    const SettingsText settings = readSettings(DeletionPassword::settingsFile(appFolder));
    if (!settings.readable)
        return std::nullopt;  // a file that is there but unreadable sets no default either
    const PasswordEntries entries = passwordEntries(settings.lines);
    // A missing file, or one with none of the three entries, means the built-in default password
    // applies.
    if (!entries.any())
        return StoredDigest{*fromBase64(kDefaultSaltBase64), kDefaultIterations, *fromBase64(kDefaultDigestBase64)};
    // One or two entries without the third counts as damaged, so no password matches rather than
    // the default.
    if (!entries.salt || !entries.iterations || !entries.digest)
        return std::nullopt;
    const std::optional<Bytes> salt = fromBase64(*entries.salt);
    const std::optional<int> iterations = iterationCount(*entries.iterations);
    const std::optional<Bytes> digest = fromBase64(*entries.digest);
    if (!salt || salt->empty() || !iterations || *iterations < kMinIterations || *iterations > kMaxIterations
        || !digest || digest->size() != kDigestBytes)
        return std::nullopt;
    return StoredDigest{*salt, *iterations, *digest};
}

// `lines` with the password entries set to the given values: replaced where
// the section has them, added to it otherwise, the section added at the end
// when the file has none.
std::vector<std::string> withPassword(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& entries)
{
    std::vector<std::string> out;
    bool inSection = false;
    bool written = false;
    for (const std::string& line : lines) {
        if (const std::optional<std::string> section = sectionOf(line)) {
            // Leaving the password section: the new entries go at its end, before the next header,
            // and only once even if the section recurs.
            if (inSection && !written) {
                out.insert(out.end(), entries.begin(), entries.end());
                written = true;
            }
            inSection = *section == kSection;
            out.push_back(line);
            continue;
        }
        const size_t equals = line.find('=');
        if (inSection && equals != std::string::npos) {
            const std::string key = trimmed(line.substr(0, equals));
            // Old password entries are dropped only inside the section; the same keys elsewhere
            // stay.
            if (key == kSaltKey || key == kIterationsKey || key == kDigestKey)
                continue;
        }
        out.push_back(line);
    }
    // The section was never left: either it is last in the file and the entries are appended to
    // it, or it is absent and is added after a blank separating line.
    if (!written) {
        if (!inSection) {
            if (!out.empty() && !trimmed(out.back()).empty())
                out.push_back("");
            out.push_back("[" + std::string(kSection) + "]");
        }
        out.insert(out.end(), entries.begin(), entries.end());
    }
    return out;
}

// Writes `lines` to a file beside `file`, flushes it to disk and renames it
// over `file`.
bool replaceFile(const fs::path& file, const std::vector<std::string>& lines)
{
    // The temporary sits beside the file, so the rename stays within one folder.
    const std::string temporary = file.string() + ".nuevo";
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    const auto bytes = std::as_bytes(std::span(text));
    os::File out;
    // Each step runs only if the one before succeeded; syncing before the rename puts the new
    // content on disk before it takes the settings file's name.
    const bool ok = os::File::open(temporary, os::OpenMode::CreateOrEmpty, out, 0666) == 0 &&
                    out.writeAt(0, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}) == 0 &&
                    out.sync() == 0 && out.close() == 0 && os::replace(temporary, file.string()) == 0;
    if (!ok) {
        out = os::File();  // closed before its name goes
        os::removeUnasked(temporary);
    }
    return ok;
}

// The technical text of a PasswordError, for a log.
std::string passwordErrorText(PasswordError::Reason reason, const fs::path& file)
{
    switch (reason) {
    case PasswordError::Reason::Empty: return "empty deletion password";
    case PasswordError::Reason::NoRandomBytes: return "no random bytes for the salt of " + file.string();
    case PasswordError::Reason::CannotWrite: return "cannot write " + file.string();
    }
    // Reached only for a reason value outside the three the switch names.
    return "deletion password not stored in " + file.string();
}

}  // namespace

PasswordError::PasswordError(Reason reason, fs::path file)
    : std::runtime_error(passwordErrorText(reason, file)), reason_(reason), file_(std::move(file))
{
}

DeletionPassword::DeletionPassword(fs::path appFolder) : appFolder_(std::move(appFolder)) {}

fs::path DeletionPassword::settingsFile(const fs::path& appFolder)
{
    return appFolder / "historico.ini";
}

bool DeletionPassword::matches(const std::string& typed) const
{
    // An empty answer is refused without reading the settings file.
    if (typed.empty())
        return false;
    const std::optional<StoredDigest> stored = readStored(appFolder_);
    // An unreadable file or a damaged entry matches no password at all.
    if (!stored)
        return false;
    // The digest is derived with the stored salt and count, so a digest written by change() and
    // the built-in default are checked the same way.
    const Bytes digest = pbkdf2Sha256(typed, stored->salt, stored->iterations);
    return sameBytes(digest, stored->digest);
}

void DeletionPassword::change(const std::string& password)
{
    const fs::path file = settingsFile(appFolder_);
    if (password.empty())
        throw PasswordError(PasswordError::Reason::Empty, file);

    // The salt and digest are made before the file is read; without random bytes nothing is
    // written.
    const std::optional<Bytes> salt = randomBytes(kSaltBytes);
    if (!salt)
        throw PasswordError(PasswordError::Reason::NoRandomBytes, file);
    const Bytes digest = pbkdf2Sha256(password, *salt, kIterations);

    const SettingsText settings = readSettings(file);
    if (!settings.readable)
        throw PasswordError(PasswordError::Reason::CannotWrite, file);  // rewriting it would lose what it holds
    // Salt and digest are quoted because base64 padding is "=", and unquoted() reads such values
    // from quotes; the count is plain digits.
    const std::vector<std::string> lines = withPassword(
        settings.lines, {std::string(kSaltKey) + "=\"" + toBase64(*salt) + "\"",
                         std::string(kIterationsKey) + "=" + std::to_string(kIterations),
                         std::string(kDigestKey) + "=\"" + toBase64(digest) + "\""});
    // A failed write removes the temporary and throws, so the caller learns the new password was
    // not stored.
    if (!replaceFile(file, lines))
        throw PasswordError(PasswordError::Reason::CannotWrite, file);
}

}  // namespace commands
