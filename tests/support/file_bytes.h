// A file's bytes, and bytes written as hex digits, for comparing what a
// test left on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

// The whole file, byte for byte; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Two lower-case hex digits per byte, `between` between two bytes.
std::string hex(std::span<const std::uint8_t> bytes, std::string_view between = "");

}  // namespace testsupport
