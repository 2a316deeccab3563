/*
 * Encodes and validates the rollback journal's fixed header and its page records. The header
 * carries a CRC-32 of every byte before its checksum field. Each record's checksum starts from a
 * CRC of the header's salt and the page number, so check() needs the decoded header before it can
 * verify any record. append() and check() write and read the same record layout.
 */
#include "jet/journal_format.h"

#include <cstring>

#include "jet/bytes.h"
#include "jet/crc32.h"

namespace jet {

namespace {

constexpr uint8_t kMagic[JournalHeader::kMagicSize] = {'J', 'e', 't', 'R', 'b', 'J', 'n', 'l'};

uint32_t recordChecksum(uint32_t salt, uint32_t page, std::span<const uint8_t> bytes)
{
    // The salt and page number are checksummed first, and that CRC is passed into the CRC over the
    // page bytes. The same bytes under another salt or page number therefore give another
    // checksum.
    uint8_t prefix[8];
    storeU32(prefix, salt);
    storeU32(prefix + 4, page);
    return crc32(bytes, crc32(prefix));
}

}  // namespace

void JournalHeader::encode(std::vector<uint8_t>& out) const
{
    uint8_t bytes[kSize] = {};
    std::memcpy(bytes + kMagicAt, kMagic, kMagicSize);
    storeU32(bytes + kVersionAt, version);
    storeU32(bytes + kPageSizeAt, pageSize);
    storeU32(bytes + kPageCountAt, originalPageCount);
    storeU32(bytes + kSaltAt, salt);
    storeU32(bytes + kIdentityAt, identity);
    // Written after every other field, because the checksum covers bytes 0 to 27, which include
    // all of them.
    storeU32(bytes + kChecksumAt, crc32(std::span<const uint8_t>(bytes, kChecksumAt)));
    out.insert(out.end(), bytes, bytes + kSize);
}

std::optional<JournalHeader> JournalHeader::decode(std::span<const uint8_t> bytes)
{
    // The size test comes first, so the magic compare and the checksum load never read past the
    // end of a short buffer.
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

void JournalRecord::append(std::vector<uint8_t>& out, const JournalHeader& header, uint32_t page,
                           std::span<const uint8_t> stored)
{
    uint8_t head[kHeaderSize];
    storeU32(head + kPageAt, page);
    storeU32(head + kChecksumAt, recordChecksum(header.salt, page, stored));
    out.insert(out.end(), head, head + kHeaderSize);
    out.insert(out.end(), stored.begin(), stored.end());
}

std::optional<uint32_t> JournalRecord::check(const JournalHeader& header, std::span<const uint8_t> record)
{
    // A record of any other length is rejected before its page number is read.
    if (record.size() != size(header.pageSize))
        return std::nullopt;
    const uint32_t page = loadU32(record.data() + kPageAt);
    // The page number is bounded first, then the checksum is recomputed over the page bytes that
    // follow the 8-byte head.
    if (page >= header.originalPageCount ||
        loadU32(record.data() + kChecksumAt) != recordChecksum(header.salt, page, bytes(header, record)))
        return std::nullopt;
    return page;
}

}  // namespace jet
