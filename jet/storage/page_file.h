// PageFile: a Jet database file as an array of fixed-size pages.
//
// It reads and writes whole pages and nothing else; every layer above goes
// through it and none touches the file. Page size and version come from the
// header page at open. In an "encoded" database (header key non-zero) every
// page but page 0 is RC4-masked on disk: read() returns the plain page and
// write() masks it again, so callers always see plain bytes.
//
// Errors: a page number at or past the end of the file is a CorruptError
// naming the file and the page; a failed system call is an IoError naming
// the file (and page) and the system's reason; a file that is not a Jet 3 /
// Jet 4 database is a FormatError at open.
//
// Writes: all of them pass through write(), the single write path. Writing
// page N == pageCount() appends. Without a WriteObserver the pages go
// straight to the file. With one (the rollback journal, jet/storage/journal.h) it is
// told first, appended pages included, and may hold the pages in memory to
// write them later through writeThrough(); read() and pageCount() see held
// pages. Either way a read after a write sees it; readers above that keep a
// page reload it when generation() has moved.
//
// Opening read-write takes the file layer's exclusive lock on the file
// for the PageFile's lifetime; a second read-write open, in this process or
// another, fails with InUseError ("in use"), and so does a read-write open
// while Access's lock file <name>.ldb lies beside the database. Read-only
// opens take no lock. The destructor flushes a writable file.
//
// Reads of pages in order are served from a window read 64 pages at a
// time, one window for each of two readers going through their pages in
// turn (an index's leaves and a table's rows, as a loop over one recordset
// inside another reads them); a window, like every copy kept here, is
// dropped when this object writes those pages to the disk. Nothing else
// may change the file while it is open (a writer holds the lock; a reader of
// a file another process is changing would see pages of different moments
// either way).
//
// Not thread-safe; one PageFile per open database.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/header.h"
#include "os/file.h"

namespace jet {

enum class OpenMode { ReadOnly, ReadWrite };

class PageFile {
public:
    // Stands between write() and the disk (the rollback journal).
    class WriteObserver {
    public:
        virtual ~WriteObserver() = default;
        // Told before pages firstPage, firstPage+1, ... are written with the
        // plain `bytes` (numbers at or past pageCount() are appended). Returns
        // true when it holds the bytes itself: the file is then not touched.
        virtual bool beforeWrite(PageFile& file, uint32_t firstPage, std::span<const uint8_t> bytes) = 0;
        // Copies the held plain bytes of `page` into `out`; false when none are held.
        virtual bool readHeld(uint32_t page, std::span<uint8_t> out) const = 0;
        // Whether read() should keep the stored bytes of the last page it
        // read from the disk for storedBytes() (the journal, during a unit).
        virtual bool wantsStoredBytes() const { return false; }
    };

    // Opens an existing database. FormatError when it is not a Jet 3 / Jet 4
    // file or is truncated; IoError when it cannot be opened; InUseError when
    // opened ReadWrite while another writer holds it.
    static std::unique_ptr<PageFile> open(const std::filesystem::path& path, OpenMode mode);

    // Creates a new, empty file for a database of `format` (unencoded) and
    // opens it read-write. The caller writes page 0 (with its header mask)
    // and every other page. IoError if the file exists or cannot be made.
    static std::unique_ptr<PageFile> create(const std::filesystem::path& path, const Format& format);

    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    const std::string& path() const { return path_; }
    const Format& format() const { return *header_.format; }
    // The decoded header; for a created file, valid once page 0 is written
    // (until then: the format given to create(), key 0).
    const Header& header() const { return header_; }
    uint32_t pageSize() const { return header_.format->pageSize; }
    uint32_t pageCount() const { return pageCount_; }
    bool writable() const { return mode_ == OpenMode::ReadWrite; }

    // Reads page `page` (plain bytes) into `out`, which must hold pageSize().
    void read(uint32_t page, std::span<uint8_t> out) const;
    std::vector<uint8_t> read(uint32_t page) const;
    // The same for a page read only to be looked at, not to be changed and
    // written: its stored bytes are not kept for the observer (storedBytes()),
    // which spares a copy of every page a scan or a check reads.
    void peek(uint32_t page, std::span<uint8_t> out) const;

    // Writes `bytes` (a whole number of pages) as pages firstPage, firstPage+1, ...
    // firstPage may be at most pageCount() (appending). UnsupportedError on a
    // read-only file.
    void write(uint32_t firstPage, std::span<const uint8_t> bytes);

    // Flushes written pages to the disk (fsync).
    void sync();

    // Whether the destructor flushes a file written to (it does unless told
    // otherwise): a file whose loss in a crash costs nothing, such as a
    // generated sample, may skip it.
    void setSyncOnClose(bool sync) { syncOnClose_ = sync; }

    void setWriteObserver(WriteObserver* observer) { observer_ = observer; }

    // Goes up with every write: readers that keep a page compare it to know
    // their copy may be stale.
    uint64_t generation() const { return generation_; }

    // For the WriteObserver: writes pages straight to the file, as write()
    // does without an observer (appending at most at the end of what is on
    // disk). resetPageCount() tells the file how many pages it holds after
    // the observer dropped held pages or cut the file back.
    void writeThrough(uint32_t firstPage, std::span<const uint8_t> bytes);
    void resetPageCount(uint32_t pageCount)
    {
        pageCount_ = pageCount;
        ++generation_;  // pages may read differently now
        forgetStoredBytes(0, UINT32_MAX);
    }

    // The bytes on disk (masked, in an encoded file) of `page` when it is
    // among the last kStoredPagesKept pages read() took from the disk while
    // the observer wanted them, and no write to the disk or cut-back has
    // touched it since; else empty. Spares the observer a second read of a
    // page read to be changed (an index editor writes runs of up to 64).
    std::span<const uint8_t> storedBytes(uint32_t page) const;

    // Throws CorruptError naming this file and `page`.
    [[noreturn]] void corrupt(uint32_t page, const std::string& what) const;

private:
    PageFile(os::File file, OpenMode mode, Header header, uint32_t pageCount);
    void read(uint32_t page, std::span<uint8_t> out, bool keepStored) const;
    void headerWritten(std::span<const uint8_t> page0);

    std::string path_;
    os::File file_;
    OpenMode mode_;
    Header header_;
    uint32_t pageCount_ = 0;
    bool dirty_ = false;
    bool syncOnClose_ = true;
    uint64_t generation_ = 0;
    WriteObserver* observer_ = nullptr;
    // Pages firstPage.. firstPage+count-1 changed on disk (count UINT32_MAX:
    // any page): drops the copies kept of them.
    void forgetStoredBytes(uint32_t firstPage, uint32_t count);
    // Serves `page` from the read-ahead window, reading a new window when the
    // reads go through the pages in order; false when the caller reads it.
    bool readAhead(uint32_t page, std::span<uint8_t> out) const;

    // See storedBytes(): a ring of the pages last read from the disk.
    static constexpr uint32_t kStoredPagesKept = 64;
    static constexpr uint32_t kNoPage = UINT32_MAX;
    mutable std::vector<uint8_t> stored_;
    mutable std::vector<uint32_t> storedPages_;  // page held in each place of stored_
    mutable uint32_t storedNext_ = 0;

    // Read-ahead: pages read in order come from the disk kPagesReadAhead at a
    // time, one system call instead of one per page. A window opens when a
    // page follows one of the last pages read alone, and moves on while its
    // reader goes on in order.
    static constexpr uint32_t kPagesReadAhead = 64;
    struct Window {
        std::vector<uint8_t> bytes;
        uint32_t first = 0;
        uint32_t count = 0;       // 0: holds nothing
        uint32_t last = kNoPage;  // the page its reader took last
    };
    mutable std::array<Window, 2> windows_;
    mutable uint32_t nextWindow_ = 0;  // the window a new reader takes
    mutable std::array<uint32_t, 4> lastAlone_{kNoPage, kNoPage, kNoPage, kNoPage};  // pages read alone, latest in turn
    mutable uint32_t nextAlone_ = 0;
};

}  // namespace jet
