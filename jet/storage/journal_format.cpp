/*
 * Encodes and checks the journal's header and records. The header carries a CRC of its bytes
 * 0..27. Each run and mark carries a CRC seeded with the unit's salt, so records from another unit
 * fail. Writers append bytes to a BulkVector. Readers first call decodeHead on the 12-byte head to
 * learn the record's kind and size, then call intact on the whole record.
 */
#include "jet/storage/journal_format.h"

#include <cstring>

#include "jet/format/bytes.h"
#include "jet/format/crc32.h"

namespace jet {

namespace {

constexpr uint8_t kMagic[JournalHeader::kMagicSize] = {'J', 'e', 't', 'R', 'b', 'J', 'n', 'l'};

uint32_t recordChecksum(uint32_t salt, std::span<const uint8_t> head, std::span<const uint8_t> bytes)
{
    // The salt, then head bytes 0..7; the checksum field at 8..11 is left out because it is being
    // computed.
    uint8_t prefix[4 + JournalRecord::kChecksumAt];
    storeU32(prefix, salt);
    std::memcpy(prefix + 4, head.data(), JournalRecord::kChecksumAt);
    // The payload's CRC is seeded with the prefix's CRC, so one value covers the salt, the head
    // and the payload.
    return crc32(bytes, crc32(prefix));
}

}  // namespace

void JournalHeader::encode(BulkVector<uint8_t>& out) const
{
    uint8_t bytes[kSize] = {};
    std::memcpy(bytes + kMagicAt, kMagic, kMagicSize);
    storeU32(bytes + kVersionAt, version);
    storeU32(bytes + kPageSizeAt, pageSize);
    storeU32(bytes + kPageCountAt, originalPageCount);
    storeU32(bytes + kSaltAt, salt);
    storeU32(bytes + kIdentityAt, identity);
    // The checksum covers every header byte before it, bytes 0..27.
    storeU32(bytes + kChecksumAt, crc32(std::span<const uint8_t>(bytes, kChecksumAt)));
    out.insert(out.end(), bytes, bytes + kSize);
}

std::optional<JournalHeader> JournalHeader::decode(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kSize || std::memcmp(bytes.data() + kMagicAt, kMagic, kMagicSize) != 0 ||
        loadU32(bytes.data() + kChecksumAt) != crc32(bytes.first(kChecksumAt)))
        return std::nullopt;
    JournalHeader h;
    h.version = loadU32(bytes.data() + kVersionAt);
    h.pageSize = loadU32(bytes.data() + kPageSizeAt);
    h.originalPageCount = loadU32(bytes.data() + kPageCountAt);
    h.salt = loadU32(bytes.data() + kSaltAt);
    h.identity = loadU32(bytes.data() + kIdentityAt);
    return h;
}

void JournalRecord::append(BulkVector<uint8_t>& out, const JournalHeader& header, uint32_t page, uint16_t offset,
                           std::span<const uint8_t> stored)
{
    uint8_t head[kHeaderSize];
    storeU32(head + kPageAt, page);
    storeU16(head + kOffsetAt, offset);
    storeU16(head + kLengthAt, static_cast<uint16_t>(stored.size()));
    storeU32(head + kChecksumAt, recordChecksum(header.salt, head, stored));
    out.insert(out.end(), head, head + kHeaderSize);
    out.insert(out.end(), stored.begin(), stored.end());
}

std::optional<JournalRecord> JournalRecord::decodeHead(const JournalHeader& header, std::span<const uint8_t> head)
{
    if (head.size() < kHeaderSize)
        return std::nullopt;
    JournalRecord r;
    r.page = loadU32(head.data() + kPageAt);
    r.offset = loadU16(head.data() + kOffsetAt);
    r.length = loadU16(head.data() + kLengthAt);
    // A length of 0 means a mark only after layout 2, and the offset field then holds the kind.
    // For example, with an original page count of 10, offset 1 with page 5 is a fingerprint, and
    // offset 2 needs a page of 10 or more. Any other zero-length head, including offset 0, is
    // refused.
    if (r.length == 0 && header.version > JournalHeader::kRunsOnlyVersion) {
        r.kind = static_cast<Kind>(r.offset);
        if (r.kind == Kind::PageFingerprint && r.page < header.originalPageCount)
            return r;
        if (r.kind == Kind::Extent && r.page >= header.originalPageCount)
            return r;
        return std::nullopt;
    }
    // The sum is taken in size_t, so 16-bit fields cannot wrap. With 4096-byte pages, offset 4000
    // and length 100 reach 4100 and are refused.
    if (r.page >= header.originalPageCount || r.length == 0 || size_t(r.offset) + r.length > header.pageSize)
        return std::nullopt;
    return r;
}

void JournalRecord::appendMark(BulkVector<uint8_t>& out, const JournalHeader& header, Kind kind, uint32_t page,
                               uint32_t value)
{
    uint8_t bytes[kHeaderSize + kMarkSize];
    storeU32(bytes + kPageAt, page);
    storeU16(bytes + kOffsetAt, static_cast<uint16_t>(kind));
    storeU16(bytes + kLengthAt, 0);
    storeU32(bytes + kBytesAt, value);
    storeU32(bytes + kChecksumAt,
             recordChecksum(header.salt, bytes, std::span<const uint8_t>(bytes + kBytesAt, kMarkSize)));
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

uint32_t JournalRecord::markValue(std::span<const uint8_t> bytes)
{
    // A buffer shorter than a mark yields 0 instead of reading past its end.
    return bytes.size() >= kHeaderSize + kMarkSize ? loadU32(bytes.data() + kBytesAt) : 0;
}

bool JournalRecord::intact(const JournalHeader& header, const JournalRecord& record, std::span<const uint8_t> bytes)
{
    // For a mark, size() counts the 4-byte value, so the payload checked is that value. The size
    // test runs first, so a short buffer is rejected before any load.
    const size_t payload = record.size() - kHeaderSize;
    return bytes.size() == record.size() &&
           loadU32(bytes.data() + kChecksumAt) ==
               recordChecksum(header.salt, bytes.first(kHeaderSize), bytes.subspan(kBytesAt, payload));
}

}  // namespace jet
