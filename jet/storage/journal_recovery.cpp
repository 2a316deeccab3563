#include "jet/storage/journal_recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jet/format/crc32.h"
#include "jet/format/error.h"
#include "jet/storage/journal_file.h"
#include "jet/storage/journal_format.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace jet {

namespace {

bool journalExists(const fs::path& journal)
{
    bool found = false;
    return os::exists(journal.string(), found) == 0 && found;
}

// Removes a journal that holds no unit when no writer holds `database`.
void removeIfUnused(const fs::path& database, const fs::path& journal)
{
    try {
        std::unique_ptr<JournalFile> file = JournalFile::open(database, os::OpenMode::ReadWrite, "database");
        if (!file || !file->tryLock())
            return;  // a writer's, or a file this process may not change: left alone
        if (!journalHoldsAUnit(journal))  // under the lock: no unit can have begun since
            removeJournal(journal, FolderFlush::No);
    } catch (const IoError&) {
        // A journal that cannot be removed is harmless: it holds nothing.
    }
}

}  // namespace

fs::path journalPathFor(const fs::path& database)
{
    fs::path journal = database;
    journal += "-journal";
    return journal;
}

JournalRecovery recoverJournal(const fs::path& database)
{
    const fs::path journal = journalPathFor(database);
    if (!journalExists(journal))
        return {};
    if (!journalHoldsAUnit(journal)) {
        // Nothing to restore: the database is whole. The journal goes unless
        // a writer holds the database (it writes its next unit over it).
        JournalRecovery result;
        result.journalFound = true;
        removeIfUnused(database, journal);
        return result;
    }
    std::unique_ptr<JournalFile> file;
    try {
        file = JournalFile::open(database, os::OpenMode::ReadWrite, "database");
    } catch (const IoError& e) {
        throw IoError("the database was left half-changed by an interrupted change, and its journal " +
                          journal.string() + " cannot be applied: " + e.message(),
                      database.string(), std::nullopt, e.systemError());
    }
    if (!file)
        throw IoError("a journal lies beside a database that does not exist: " + journal.string(),
                      database.string(), std::nullopt, ENOENT);
    file->lockForWriting();
    // Under the lock, a journal still there is one whose unit can no longer finish.
    if (!journalExists(journal))
        return {};
    return restoreFromJournal(*file, journal);
}

bool journalHoldsAUnit(const fs::path& journal)
{
    std::unique_ptr<JournalFile> file = JournalFile::open(journal, os::OpenMode::Read, "journal");
    std::vector<uint8_t> headerBytes(JournalHeader::kSize);
    return file && file->readAt(0, headerBytes) && JournalHeader::decode(headerBytes);
}

void removeJournal(const fs::path& journal, FolderFlush flush)
{
    const std::string name = journal.string();
    if (const int err = os::remove(name); err != 0 && err != ENOENT)
        throw IoError(std::string("cannot remove the journal: ") + std::strerror(err), name, std::nullopt, err);
    if (flush == FolderFlush::No)
        return;
    try {
        JournalFile::syncFolderOf(journal);
    } catch (const IoError&) {
    }
}

JournalRecovery restoreFromJournal(JournalFile& database, const fs::path& journalPath)
{
    JournalRecovery result;
    std::unique_ptr<JournalFile> journal = JournalFile::open(journalPath, os::OpenMode::Read, "journal");
    if (!journal)
        return result;
    result.journalFound = true;

    std::vector<uint8_t> headerBytes(JournalHeader::kSize);
    const std::optional<JournalHeader> header =
        journal->readAt(0, headerBytes) ? JournalHeader::decode(headerBytes) : std::nullopt;
    if (!header) {
        // Cut off while its header was written: the unit never reached the
        // database, which is as it was.
        journal.reset();
        removeJournal(journalPath);
        return result;
    }
    if (header->version != JournalHeader::kVersion && header->version != JournalHeader::kRunsOnlyVersion)
        throw FormatError("journal of an unknown layout version " + std::to_string(header->version) +
                              "; neither it nor the database was changed",
                          journalPath.string());
    if (header->pageSize != 2048 && header->pageSize != 4096)
        throw CorruptError("journal with a page size of " + std::to_string(header->pageSize) +
                               "; neither it nor the database was changed",
                           journalPath.string());

    // Pass 1: where the complete, intact records are; the marks' values.
    const uint32_t pageSize = header->pageSize;
    const uint64_t journalSize = journal->size();
    std::vector<std::pair<uint64_t, JournalRecord>> records;  // runs
    std::vector<std::pair<uint32_t, uint32_t>> fingerprints;  // page, CRC-32 before the unit
    uint32_t extent = header->originalPageCount;
    std::vector<uint8_t> record;
    for (uint64_t at = JournalHeader::kSize; at + JournalRecord::kHeaderSize <= journalSize;) {
        record.resize(JournalRecord::kHeaderSize);
        if (!journal->readAt(at, record))
            break;
        const std::optional<JournalRecord> r = JournalRecord::decodeHead(*header, record);
        if (!r || at + r->size() > journalSize)
            break;
        record.resize(r->size());
        if (!journal->readAt(at, record) || !JournalRecord::intact(*header, *r, record))
            break;
        if (r->kind == JournalRecord::Kind::Run)
            records.emplace_back(at, *r);
        else if (r->kind == JournalRecord::Kind::PageFingerprint)
            fingerprints.emplace_back(r->page, JournalRecord::markValue(record));
        else
            extent = std::max(extent, r->page);
        at += record.size();
    }
    auto readRecord = [&](uint64_t at, const JournalRecord& r) -> std::span<const uint8_t> {
        record.resize(r.size());
        if (!journal->readAt(at, record) || !JournalRecord::intact(*header, r, record))
            throw IoError("the journal changed while being applied", journalPath.string());
        return std::span<const uint8_t>(record).subspan(JournalRecord::kBytesAt, r.length);
    };

    // The database must be the one the unit left: its length between the
    // unit's start and the most the unit announced (layout 2 journals
    // announce nothing: no upper bound), page 0 and every fingerprinted
    // page, with their runs put back, as they were before the unit.
    const uint64_t originalSize = uint64_t(header->originalPageCount) * pageSize;
    const uint64_t size = database.size();
    bool sameDatabase = size >= originalSize;
    if (header->version != JournalHeader::kRunsOnlyVersion && size > uint64_t(extent) * pageSize)
        sameDatabase = false;
    std::vector<std::pair<uint32_t, size_t>> byPage;  // (page, record), records of a page in order
    byPage.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        byPage.emplace_back(records[i].second.page, i);
    std::sort(byPage.begin(), byPage.end());
    std::vector<uint8_t> page(pageSize);
    auto pageBeforeUnit = [&](uint32_t number) {
        if (!database.readAt(uint64_t(number) * pageSize, page))
            return false;
        auto first = std::lower_bound(byPage.begin(), byPage.end(), std::make_pair(number, size_t(0)));
        auto last = std::lower_bound(first, byPage.end(), std::make_pair(number + 1, size_t(0)));
        for (; last != first; --last) {  // latest first
            const JournalRecord& r = records[(last - 1)->second].second;
            const auto bytes = readRecord(records[(last - 1)->second].first, r);
            std::copy(bytes.begin(), bytes.end(), page.begin() + r.offset);
        }
        return true;
    };
    if (sameDatabase)
        sameDatabase = pageBeforeUnit(0) && crc32(page) == header->identity;
    for (size_t i = 0; sameDatabase && i < fingerprints.size(); ++i)
        sameDatabase = pageBeforeUnit(fingerprints[i].first) && crc32(page) == fingerprints[i].second;
    if (!sameDatabase)
        throw CorruptError("this journal was not written for this database, or the database was changed since "
                           "(its length or a page differs from what the journal recorded); "
                           "neither it nor the database was changed",
                           journalPath.string());

    // Pass 2: put the bytes back, latest record first, so that where a unit
    // journaled a run twice the bytes from before the unit win; cut the file
    // back, make it durable.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        database.writeAt(uint64_t(it->second.page) * pageSize + it->second.offset,
                         readRecord(it->first, it->second));
    if (database.size() != originalSize)
        database.truncate(originalSize);
    database.sync();
    journal.reset();
    removeJournal(journalPath);
    result.recordsApplied = static_cast<uint32_t>(records.size());
    result.originalPageCount = header->originalPageCount;
    return result;
}

}  // namespace jet
