/*
 * Reads a file whole into a string, and writes bytes as pairs of lower-case hex digits, so that
 * tests can compare what was left on disk.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string hex(std::span<const std::uint8_t> bytes, std::string_view between)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += between;
        // High half of the byte first: 0xa5 gives "a5", and with between ":" the bytes {0xa5,
        // 0x01} give "a5:01".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace testsupport
