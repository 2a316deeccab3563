// The rollback journal file ("<database>-journal") as bytes: its header and
// its page records, encoded and checked here and nowhere else. What the
// journal is for and when it is written: jet/journal.h.
//
// Integers are little-endian.
//
//   Header (kHeaderSize bytes)
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "JetRbJnl"
//        8    4 layout version (kVersion)
//       12    4 page size of the database
//       16    4 page count of the database when the unit began
//       20    4 salt, random per unit; seeds every record's checksum, so a
//               record left over from another journal never passes for one
//       24    4 CRC-32 of page 0 as stored when the unit began: the
//               database's identity, so a journal of another file is never applied
//       28    4 CRC-32 of bytes 0..27
//
//   Record (kRecordHeaderSize + page size bytes), one per journaled page,
//   right after the header and each other
//   OFFSET SIZE DESCRIPTION
//        0    4 page number (below the original page count)
//        4    4 CRC-32 of the salt, the page number and the page bytes
//        8    P the page as stored before the unit (still RC4-encoded in an
//               encoded database: restoring needs no key)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jet {

struct JournalHeader {
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kMagicAt = 0, kMagicSize = 8;
    static constexpr size_t kVersionAt = 8;
    static constexpr size_t kPageSizeAt = 12;
    static constexpr size_t kPageCountAt = 16;
    static constexpr size_t kSaltAt = 20;
    static constexpr size_t kIdentityAt = 24;
    static constexpr size_t kChecksumAt = 28;
    static constexpr size_t kSize = kChecksumAt + 4;

    uint32_t version = kVersion;
    uint32_t pageSize = 0;
    uint32_t originalPageCount = 0;
    uint32_t salt = 0;
    uint32_t identity = 0;

    // Appends the kSize header bytes to `out`.
    void encode(std::vector<uint8_t>& out) const;
    // nullopt when `bytes` do not start with a complete, intact header
    // (short, another magic, checksum mismatch). Any version is returned.
    static std::optional<JournalHeader> decode(std::span<const uint8_t> bytes);
};

struct JournalRecord {
    static constexpr size_t kPageAt = 0;
    static constexpr size_t kChecksumAt = 4;
    static constexpr size_t kBytesAt = 8;
    static constexpr size_t kHeaderSize = kBytesAt;

    static size_t size(uint32_t pageSize) { return kHeaderSize + pageSize; }

    // Appends the record of `page`, whose stored bytes are `stored`.
    static void append(std::vector<uint8_t>& out, const JournalHeader& header, uint32_t page,
                       std::span<const uint8_t> stored);
    // The page number of the size(pageSize)-byte `record` when it is intact
    // and names a page the journal may hold; nullopt otherwise.
    static std::optional<uint32_t> check(const JournalHeader& header, std::span<const uint8_t> record);
    static std::span<const uint8_t> bytes(const JournalHeader& header, std::span<const uint8_t> record)
    {
        return record.subspan(kBytesAt, header.pageSize);
    }
};

}  // namespace jet
