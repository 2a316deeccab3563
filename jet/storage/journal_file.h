// JournalFile: one open file as the rollback journal uses it (the journal
// itself, or the database under it), through the file layer (os/file.h)
// and so through its fault seam. Every call is checked: a failure is an
// IoError naming the file, what it is ("journal", "database") and the
// system's reason. syncDataOnly() and startWriteback() are the two calls
// made on the journal's flush thread: they only return the errno, and the
// fault seam is asked on the caller's thread first (checkSyncFault()).
// Not thread-safe otherwise.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "jet/format/error.h"
#include "os/file.h"

namespace jet {

class JournalFile {
public:
    // Opens `path`; nullptr when it does not exist and `mode` does not create.
    static std::unique_ptr<JournalFile> open(const std::filesystem::path& path, os::OpenMode mode,
                                             const std::string& what);

    // Makes the entries of the folder holding `file` (a created or removed
    // file) durable.
    static void syncFolderOf(const std::filesystem::path& file);

    const std::string& path() const { return file_.path(); }

    uint64_t size() const
    {
        uint64_t size = 0;
        if (const int err = file_.size(size))
            fail("cannot read the size of the " + what_, err);
        return size;
    }

    // False when the file ends before `out` is filled.
    bool readAt(uint64_t offset, std::span<uint8_t> out) const
    {
        const int err = file_.readAt(offset, out);
        if (err == os::kEndOfFile)
            return false;
        if (err != 0)
            fail("cannot read the " + what_, err);
        return true;
    }

    void writeAt(uint64_t offset, std::span<const uint8_t> bytes)
    {
        if (const int err = file_.writeAt(offset, bytes))
            fail("cannot write the " + what_, err);
    }

    void truncate(uint64_t size)
    {
        if (const int err = file_.truncate(size))
            fail("cannot cut back the " + what_, err);
    }

    // Data only when only the data and the length need to be durable.
    void sync(bool dataOnly = false)
    {
        if (const int err = file_.sync(dataOnly ? os::Durability::DataOnly : os::Durability::All))
            failSync(err);
    }
    // sync(true) in two halves, for a flush run on another thread: the
    // injected fault is asked for on the caller's thread (the fault seam is
    // single-threaded) before the flush starts; syncDataOnly() touches
    // nothing but the file and returns the errno (0: flushed).
    void checkSyncFault() const
    {
        if (const int fault = os::injectedFault(os::FileOp::Sync, file_.path()))
            failSync(fault);
    }
    int syncDataOnly() const { return file_.syncUnasked(os::Durability::DataOnly); }
    // Starts writing the file's dirty pages to the disk without waiting for
    // them or flushing the disk's cache: a later sync() finds them written
    // or on their way. Returns the errno (0: started).
    int startWriteback() const { return file_.startWriteback(); }
    [[noreturn]] void failSync(int err) const { fail("cannot flush the " + what_ + " to disk", err); }

    // The exclusive lock, as PageFile takes it for a writer; false when
    // another holds it.
    bool tryLock() { return file_.tryLockExclusive() == 0; }
    void lockForWriting()
    {
        const int err = file_.tryLockExclusive();
        if (err == 0)
            return;
        if (err == EWOULDBLOCK)
            throw InUseError("in use: another process is changing the database (its journal is open)", path());
        fail("cannot lock the " + what_, err);
    }

    [[noreturn]] void fail(const std::string& message, int err) const
    {
        throw IoError(message + ": " + std::strerror(err), path(), std::nullopt, err);
    }

private:
    JournalFile(os::File file, std::string what) : file_(std::move(file)), what_(std::move(what)) {}

    os::File file_;
    std::string what_;
};

}  // namespace jet
