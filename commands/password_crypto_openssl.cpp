// The deletion password's primitives from OpenSSL's crypto library.
#include "commands/deletion_password.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace commands {

// PBKDF2 gives one 32-byte block, the length of a SHA-256 output. PKCS5_PBKDF2_HMAC returns 1 on
// success. Anything else becomes an exception, so a caller never gets a block that was left
// unfilled.
std::vector<std::uint8_t> pbkdf2Sha256(const std::string& password, const std::vector<std::uint8_t>& salt,
                                       int iterations)
{
    std::vector<std::uint8_t> block(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(block.size()),
                          block.data())
        != 1) {
        throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
    }
    return block;
}

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    // RAND_bytes returns 1 only when it filled the buffer. Any other result turns into nullopt,
    // not into partly random bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return std::nullopt;
    return bytes;
}

}  // namespace commands
