// The deletion password's primitives from Windows' own cryptography (CNG,
// bcrypt.dll): the same PBKDF2-HMAC-SHA-256 as OpenSSL's, so a password set
// on one system matches on the other.
#include "commands/deletion_password.h"

#include <windows.h>

#include <bcrypt.h>

namespace commands {

namespace {

// The HMAC-SHA-256 algorithm provider, opened once for the process.
BCRYPT_ALG_HANDLE hmacSha256()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            handle = nullptr;
        return handle;
    }();
    return provider;
}

}  // namespace

std::vector<std::uint8_t> pbkdf2Sha256(const std::string& password, const std::vector<std::uint8_t>& salt,
                                       int iterations)
{
    std::vector<std::uint8_t> block(32);
    const BCRYPT_ALG_HANDLE provider = hmacSha256();
    // CNG takes non-const pointers for inputs it only reads.
    auto* key = reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    auto* saltBytes = const_cast<PUCHAR>(salt.data());
    if (provider == nullptr
        || !BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(provider, key, static_cast<ULONG>(password.size()), saltBytes,
                                                 static_cast<ULONG>(salt.size()), static_cast<ULONGLONG>(iterations),
                                                 block.data(), static_cast<ULONG>(block.size()), 0))) {
        throw std::runtime_error("BCryptDeriveKeyPBKDF2 failed");
    }
    return block;
}

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return bytes;
}

}  // namespace commands
