/*
 * Turns column values into the bytes of a Jet 4 row. appendJet4Text gives a text's stored form,
 * one byte a character when it can. RowEncoder's constructor splits the columns into Boolean,
 * fixed and variable groups, the variable ones ordered by varIndex, and works out the bytes every
 * row needs beyond its variable data. encode then lays out the column count, the fixed data and
 * the variable data, followed by the offset table written backwards, the variable count and the
 * null mask at the end. Boolean values live only in the mask bits.
 */
#include "jet/write/row_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/format/utf8.h"
#include "jet/table/row_codec.h"

namespace jet {

namespace {

bool isWholeNumberType(ColumnType t)
{
    return t == ColumnType::Byte || t == ColumnType::Integer || t == ColumnType::Long;
}

void storeU64(uint8_t* p, uint64_t v)
{
    // Low 32 bits at p, high 32 bits at p + 4, each through storeU32.
    storeU32(p, uint32_t(v));
    storeU32(p + 4, uint32_t(v >> 32));
}

// Decodes one UTF-8 sequence at `i`; U+FFFD for a byte that starts none, or
// for a code point beyond Unicode.
uint32_t nextCodePoint(std::string_view s, size_t& i)
{
    const std::optional<uint32_t> cp = decodeUtf8At(s, i);
    if (!cp) {
        // Skipping one byte on an invalid sequence keeps the callers' loops moving forward.
        ++i;
        return 0xFFFD;
    }
    return *cp > 0x10FFFF ? 0xFFFD : *cp;
}

// Bytes of `s` from `from` on that are ASCII but NUL, eight checked at once
// while they last.
size_t asciiRun(std::string_view s, size_t from)
{
    size_t run = from;
    while (run + 8 <= s.size()) {
        uint64_t w = 0;
        std::memcpy(&w, s.data() + run, 8);
        // For each byte b, b | (b - 1) has its top bit set when b is 0 (the borrow gives 0xFF) or
        // b is 0x80 or more. A borrow into the next byte only comes from a zero byte, which
        // already stops the run. For 0x41: 0x41 | 0x40 = 0x41, top bit clear.
        if (((w | (w - 0x0101010101010101ull)) & 0x8080808080808080ull) != 0)
            break;  // a byte of 0x00 or 0x80 and above among them
        run += 8;
    }
    // The uint8_t promotes and 0 - 1u wraps to the largest unsigned value, so the test accepts
    // exactly 0x01..0x7F.
    while (run < s.size() && uint8_t(s[run]) - 1u < 0x7Fu)
        ++run;
    return run - from;
}

}  // namespace

// Returns the UTF-16 code units appended: characters when compressed, with a surrogate pair
// counting two otherwise.
size_t appendJet4Text(std::string_view utf8, bool compress, std::vector<uint8_t>& out)
{
    // Compression pays from three characters on; like Jackcess, texts over
    // 1024 characters are left uncompressed.
    constexpr size_t kMinCompressed = 2;
    constexpr size_t kMaxCompressed = 1024;
    const size_t start = out.size();
    // Optimistically compress; fall back to UCS-2 at the first character
    // that one byte cannot hold. The output is at most 2 bytes + 1 byte per
    // input byte when compressed, 4 bytes per 4-byte sequence otherwise.
    // Text all of ASCII (the usual case) is copied whole; other text starts
    // with the ASCII run found.
    const size_t ascii = compress && utf8.size() <= kMaxCompressed ? asciiRun(utf8, 0) : 0;
    // "abc" gives ascii 3 > 2 and becomes FF FE 61 62 63, returning 3. "ab" fails the test, passes
    // through the loop below with units 2, and ends in UCS-2.
    if (ascii == utf8.size() && ascii > kMinCompressed) {
        static constexpr uint8_t kCompressedMark[2] = {0xFF, 0xFE};
        out.insert(out.end(), kCompressedMark, kCompressedMark + 2);
        out.insert(out.end(), utf8.begin(), utf8.end());
        return utf8.size();
    }
    if (compress) {
        // 2 + size bytes are enough, because each compressed character takes one byte while its
        // UTF-8 form takes at least one.
        out.resize(start + 2 + utf8.size());
        uint8_t* p = out.data() + start;
        *p++ = 0xFF;
        *p++ = 0xFE;
        std::memcpy(p, utf8.data(), ascii);
        p += ascii;
        size_t units = ascii;
        bool ok = true;
        for (size_t i = ascii; i < utf8.size();) {
            // A run of ASCII characters (but NUL) is copied as it is.
            const size_t run = i + asciiRun(utf8, i);
            if (run > i) {
                std::memcpy(p, utf8.data() + i, run - i);
                p += run - i;
                units += run - i;
                i = run;
                continue;
            }
            const uint32_t cp = nextCodePoint(utf8, i);
            // NUL and characters above U+00FF have no one-byte form, so the whole text falls back;
            // the UCS-2 pass below rewrites from start.
            if (cp == 0 || cp > 0xFF) {
                ok = false;
                break;
            }
            *p++ = uint8_t(cp);
            ++units;
        }
        // Texts over 1024 bytes also reach the loop, with ascii 0. The unit count then decides:
        // 1100 bytes of two-byte 'é' are 550 characters and are kept compressed.
        if (ok && units > kMinCompressed && units <= kMaxCompressed) {
            out.resize(size_t(p - out.data()));
            return units;
        }
    }
    // Two bytes per input byte covers the worst case: a 1- to 3-byte sequence gives 2 bytes, a
    // 4-byte one a 4-byte surrogate pair.
    out.resize(start + 2 * utf8.size());
    uint8_t* p = out.data() + start;
    size_t units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = uint8_t(utf8[i]);
        uint32_t cp = b;
        if (b < 0x80)
            ++i;
        else
            cp = nextCodePoint(utf8, i);
        // U+1F600 - 0x10000 = 0xF600, so high = 0xD800 + 0x3D = 0xD83D and low = 0xDC00 + 0x200 =
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            const uint32_t high = 0xD800 + (cp >> 10);
            const uint32_t low = 0xDC00 + (cp & 0x3FF);
            *p++ = uint8_t(high);
            *p++ = uint8_t(high >> 8);
            *p++ = uint8_t(low);
            *p++ = uint8_t(low >> 8);
            units += 2;
        } else {
            *p++ = uint8_t(cp);
            *p++ = uint8_t(cp >> 8);
            ++units;
        }
    }
    out.resize(size_t(p - out.data()));
    return units;
}

RowEncoder::RowEncoder(const Format& format, const TableDef& def, std::string file)
    : format_(format), def_(def), file_(std::move(file))
{
    if (format.version != JetVersion::Jet4)
        throw UnsupportedError("rows can only be written in Jet 4 files", file_, std::nullopt, def.name);
    uint32_t maxNumber = 0;
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& c = def.columns[i];
        // columnCount_ below covers the highest column number plus one, even if maxColumns is
        // smaller, so every column has a mask bit.
        maxNumber = std::max<uint32_t>(maxNumber, c.number + 1u);
        if (c.type == ColumnType::Boolean) {
            booleans_.push_back(i);
        } else if (c.isFixed()) {
            fixed_.push_back(i);
            // fixedSize_ is the end of the furthest fixed column, not a sum, since each fixed
            // column sits at its own fixedOffset.
            fixedSize_ = std::max<uint32_t>(fixedSize_, c.fixedOffset + fixedSize(c.type));
        } else {
            variable_.push_back(i);
        }
    }
    // Variable data and offsets are emitted in this varIndex order.
    std::sort(variable_.begin(), variable_.end(),
              [&](size_t a, size_t b) { return def.columns[a].varIndex < def.columns[b].varIndex; });
    columnCount_ = std::max<uint32_t>(def.maxColumns, maxNumber);
    // 10 columns need (10 + 7) / 8 = 2 mask bytes.
    maskSize_ = (columnCount_ + 7) / 8;
    const uint32_t countSize = format.row.countSize;
    // overhead_ is the row length with empty variable data. With variable columns it also holds
    // one offset per column, an end offset and the variable count.
    overhead_ = countSize + fixedSize_ + maskSize_;
    if (!variable_.empty())
        overhead_ += uint32_t(variable_.size() + 1) * format.row.varOffsetSize + countSize;
}

void RowEncoder::reject(const ColumnDef& column, const std::string& what) const
{
    throw ConstraintError("column " + column.name + ": " + what, file_, std::nullopt, def_.name);
}

void RowEncoder::storeFixed(const ColumnDef& column, const Value& value, uint8_t* at) const
{
    const ColumnType vt = value.type();
    // Only Byte, Integer and Long values count as whole numbers; a Double is refused even when
    // integral.
    auto wholeNumber = [&](int64_t lo, int64_t hi) -> int64_t {
        if (!isWholeNumberType(vt))
            reject(column, "a " + columnTypeName(column.type) + " column takes whole numbers, not " +
                               columnTypeName(vt));
        const int64_t v = value.asInt();
        if (v < lo || v > hi)
            reject(column, std::to_string(v) + " is out of range for " + columnTypeName(column.type));
        return v;
    };
    auto number = [&]() -> double {
        if (!value.isNumeric())
            reject(column, "a " + columnTypeName(column.type) + " column takes numbers, not " + columnTypeName(vt));
        return value.asDouble();
    };
    switch (column.type) {
    case ColumnType::Byte: at[0] = uint8_t(wholeNumber(0, 255)); break;
    // The range check keeps the int16_t cast exact; -1 is stored as 0xFFFF.
    case ColumnType::Integer: storeU16(at, uint16_t(int16_t(wholeNumber(INT16_MIN, INT16_MAX)))); break;
    case ColumnType::Long: storeU32(at, uint32_t(int32_t(wholeNumber(INT32_MIN, INT32_MAX)))); break;
    case ColumnType::Currency: {
        int64_t v = 0;
        if (vt == ColumnType::Currency)
            v = value.asCurrency();
        else if (isWholeNumberType(vt))
            v = value.asInt() * 10000;
        else
            v = std::llround(number() * 10000.0);
        storeU64(at, uint64_t(v));
        break;
    }
    case ColumnType::Single: {
        const float f = float(number());
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        storeU32(at, bits);
        break;
    }
    case ColumnType::Double:
    case ColumnType::DateTime: {
        const double d = number();
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        storeU64(at, bits);
        break;
    }
    case ColumnType::Guid: {
        if (vt != ColumnType::Guid)
            reject(column, "a Replication ID column takes GUIDs");
        const auto& g = value.asGuid().bytes;
        // Display order to storage: the first three fields little-endian.
        const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i)
            at[i] = g[order[i]];
        break;
    }
    case ColumnType::Numeric: {
        if (vt != ColumnType::Numeric)
            reject(column, "a Decimal column takes decimals");
        const Decimal& d = value.asDecimal();
        // A sign byte first, then the four 32-bit words in the order of d.words.
        at[0] = d.negative ? 0x80 : 0x00;
        for (int w = 0; w < 4; ++w)
            storeU32(at + 1 + 4 * w, d.words[w]);
        break;
    }
    default: reject(column, "type " + columnTypeName(column.type) + " is not a fixed-size type");
    }
}

void RowEncoder::encode(std::span<const Value* const> values, std::span<const std::span<const uint8_t>> variable,
                        std::vector<uint8_t>& out) const
{
    if (values.size() != def_.columns.size() || variable.size() != def_.columns.size())
        throw std::logic_error("RowEncoder::encode: one value per column expected");
    uint32_t variableBytes = 0;
    for (size_t i : variable_)
        if (!values[i]->isNull())
            variableBytes += uint32_t(variable[i].size());
    // NULL variable columns add no bytes, so their data is left out of the row.
    out.resize(rowLength(variableBytes));
    encode(values, variable, std::span<uint8_t>(out));
}

void RowEncoder::encode(std::span<const Value* const> values, std::span<const std::span<const uint8_t>> variable,
                        std::span<uint8_t> out) const
{
    if (values.size() != def_.columns.size() || variable.size() != def_.columns.size())
        throw std::logic_error("RowEncoder::encode: one value per column expected");
    const auto length = uint32_t(out.size());
    if (length < overhead_)
        throw std::logic_error("RowEncoder::encode: room shorter than the row");
    // Zero where NULL columns and the null mask leave bytes unwritten; the
    // variable data, its offsets and count are written whole below.
    uint8_t* row = out.data();
    uint8_t* mask = row + length - maskSize_;
    std::memset(row, 0, format_.row.countSize + fixedSize_);
    std::memset(mask, 0, maskSize_);
    const uint32_t countSize = format_.row.countSize;
    storeU16(row, uint16_t(columnCount_));

    for (size_t i : fixed_) {
        const ColumnDef& c = def_.columns[i];
        if (values[i]->isNull())
            continue;
        storeFixed(c, *values[i], row + countSize + c.fixedOffset);
        // A set mask bit marks the column as present: column 10 sets bit 2 of mask byte 1.
        mask[c.number / 8] |= uint8_t(1u << (c.number % 8));
    }
    for (size_t i : booleans_) {
        const ColumnDef& c = def_.columns[i];
        const Value& v = *values[i];
        if (v.isNull())
            continue;  // stored as false: a Boolean is never NULL
        if (v.type() != ColumnType::Boolean)
            reject(c, "a Yes/No column takes Boolean values");
        if (v.asBool())
            mask[c.number / 8] |= uint8_t(1u << (c.number % 8));
    }
    if (variable_.empty()) {
        // Without variable columns the room must be exactly overhead_ bytes.
        if (length != overhead_)
            throw std::logic_error("RowEncoder::encode: room longer than the row");
        return;
    }

    // Variable data from the end of the fixed area; the offset table is
    // written backwards from just before the variable count.
    uint32_t at = countSize + fixedSize_;
    // The variable count sits just before the mask. The offset table grows down from it, one entry
    // per column in varIndex order, then the end offset.
    uint8_t* varCount = mask - countSize;
    storeU16(varCount, uint16_t(variable_.size()));
    const uint32_t w = format_.row.varOffsetSize;
    uint8_t* offsetEntry = varCount;
    for (size_t i : variable_) {
        const ColumnDef& c = def_.columns[i];
        offsetEntry -= w;
        // A NULL column still gets an offset, equal to the next one, so its stretch of data is
        // empty.
        storeU16(offsetEntry, uint16_t(at));
        if (values[i]->isNull())
            continue;
        const auto bytes = variable[i];
        // length - (overhead_ - countSize - fixedSize_) is the start of the offset table, where
        // the variable data must stop.
        if (at + bytes.size() > length - (overhead_ - countSize - fixedSize_))
            throw std::logic_error("RowEncoder::encode: room shorter than the row");
        if (!bytes.empty())
            std::memcpy(row + at, bytes.data(), bytes.size());
        at += uint32_t(bytes.size());
        mask[c.number / 8] |= uint8_t(1u << (c.number % 8));
    }
    // The data must reach the offset table exactly; a larger room is rejected rather than left
    // with a gap.
    if (at != length - (overhead_ - countSize - fixedSize_))
        throw std::logic_error("RowEncoder::encode: room longer than the row");
    offsetEntry -= w;
    // Two variable columns of 3 and 0 bytes starting at 10 get offsets 10 and 13 and end offset
    // 13, stored from the count downward.
    storeU16(offsetEntry, uint16_t(at));  // end of the variable data
}

}  // namespace jet
