// The rollback journal file ("<database>-journal") as bytes: its header and
// its records, encoded and checked here and nowhere else. What the
// journal is for and when it is written: jet/storage/journal.h.
//
// Integers are little-endian.
//
//   Header (JournalHeader::kSize bytes)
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
//   Layout 2 journals (runs only, no marks) are still read and applied.
//
//   A header whose bytes are all zero (or that fails its checksum) holds
//   nothing to restore: the journal of a unit that committed, kept for the
//   next unit to write over, or of one cut off before its header was on disk.
//
//   Record (JournalRecord::kHeaderSize + L bytes), one per run of bytes of a
//   page that the unit overwrote, right after the header and each other
//   OFFSET SIZE DESCRIPTION
//        0    4 page number (below the original page count)
//        4    2 offset of the run within the page
//        6    2 length L of the run (1 .. page size - offset)
//        8    4 CRC-32 of the salt and bytes 0..7 and 12..12+L-1
//       12    L the run's bytes as stored before they were overwritten (still
//               RC4-encoded in an encoded database: restoring needs no key)
//   A page changed again after a write-out of the unit has its new runs
//   journaled again, as stored then: records are applied latest first, so
//   the bytes from before the unit are the ones left. Bytes after the last
//   record may be left over from an earlier unit; they fail the checksum
//   under this unit's salt and end the records.
//
//   Mark (layout 3; JournalRecord::kHeaderSize + kMarkSize bytes): a record
//   of length 0 whose offset field says what its 4-byte value is; the
//   checksum covers the salt, bytes 0..7 and the value.
//     kind 1, page fingerprint: CRC-32 of page `page` as stored when the
//       unit began, written with the first runs the unit journals of it;
//     kind 2, extent: `page` is the page count the database may reach
//       through the write-out the mark starts (the unit appended pages).
//   Marks let recovery check that the database is still the one the unit
//   left: every page the unit changed must, with its runs put back, match
//   its fingerprint, and the file must be no longer than the largest extent
//   (no shorter than the page count of the header, as before).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jet/storage/bulk_allocator.h"

namespace jet {

struct JournalHeader {
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kRunsOnlyVersion = 2;  // no marks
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
    void encode(BulkVector<uint8_t>& out) const;
    // nullopt when `bytes` do not start with a complete, intact header
    // (short, another magic, checksum mismatch). Any version is returned.
    static std::optional<JournalHeader> decode(std::span<const uint8_t> bytes);
};

struct JournalRecord {
    static constexpr size_t kPageAt = 0;
    static constexpr size_t kOffsetAt = 4;
    static constexpr size_t kLengthAt = 6;
    static constexpr size_t kChecksumAt = 8;
    static constexpr size_t kBytesAt = 12;
    static constexpr size_t kHeaderSize = kBytesAt;
    static constexpr size_t kMarkSize = 4;  // a mark's value

    enum class Kind : uint16_t { Run = 0, PageFingerprint = 1, Extent = 2 };

    Kind kind = Kind::Run;
    uint32_t page = 0;
    uint16_t offset = 0;  // within the page (a run's)
    uint16_t length = 0;  // of the run (0 for a mark)

    static size_t size(size_t length) { return kHeaderSize + length; }
    size_t size() const { return kHeaderSize + (kind == Kind::Run ? length : kMarkSize); }

    // Appends a mark (layout 3 only).
    static void appendMark(BulkVector<uint8_t>& out, const JournalHeader& header, Kind kind, uint32_t page,
                           uint32_t value);
    // A mark's value, from the whole record `bytes`.
    static uint32_t markValue(std::span<const uint8_t> bytes);

    // Appends the record of the run `stored` (as stored before the unit) of
    // `page` at `offset`.
    static void append(BulkVector<uint8_t>& out, const JournalHeader& header, uint32_t page, uint16_t offset,
                       std::span<const uint8_t> stored);
    // The record the kHeaderSize bytes of `head` start: a run whose page,
    // offset and length fit a page of the journal's database, or a mark of
    // a known kind (layout 3); nullopt otherwise.
    static std::optional<JournalRecord> decodeHead(const JournalHeader& header, std::span<const uint8_t> head);
    // Whether the whole record `bytes` (its head decoded as `record`) passes
    // its checksum.
    static bool intact(const JournalHeader& header, const JournalRecord& record, std::span<const uint8_t> bytes);
};

}  // namespace jet
