// ArchiveError: the one exception type of the archive store.
//
// Every file-system failure of the store surfaces as an ArchiveError that
// says which operation failed, on which path, and why: the system's error
// code, or a fault the store found itself with the names and sizes it
// involves. It holds no user text: the controller (commands/) words it for
// the user. The system's own text goes, with the system call and the
// errno's name and number, to detail(), for a log; what() is an English
// diagnostic. A creation that fails takes away what it made; every other
// operation leaves what it did before the failure, and the caller stops its
// command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace archive {

enum class ArchiveOperation {
    ListFolder,    // reading the entries of a folder
    ReadFile,      // looking at a file (its kind, size or date)
    CreateFolder,  // making an archive folder
    CopyFile,      // copying one file into an archive folder
    FlushFolder,   // flushing a folder's entries to disk
    RemoveFile,    // deleting one file of an archive folder
    RemoveFolder,  // removing an archive folder
    RestoreArchive,  // putting an archive back: the archive as a whole
    RestoreFile,     // putting one archived database in place of the live one
    LockFolder,      // taking the application folder's lock for a command
    Recover,         // finishing or clearing away what an interrupted command left
};

// Why an operation failed when the store found the fault itself (System: the
// system refused, code() says why). The names and sizes each one involves
// are in ArchiveReason.
enum class ArchiveFault {
    System,             // code(): the system's error
    NoArchiveFolder,    // the list's entry `name` names no archive folder
    DatabaseInUse,      // another program uses the database `name`
    RecordDamaged,      // the record of an interrupted restore is damaged
    ControlCharacters,  // a name to record holds control characters
    NotAFolder,         // the archive is not a folder
    NoDatabases,        // the archive holds no database
    JournalBeside,      // the database `name` has its journal `otherName` beside it, not yet recovered
    DatabaseReadOnly,   // the database `name` is read-only or may not be written
    FolderNotWritable,  // the folder `name` may not be written
    NotEnoughSpace,     // the disk has `otherBytes` free where `bytes` are needed
    NotAPlainFile,      // the file is not a plain file (`name`: the file a link led to, when it is that one)
    IncompleteCopy,     // the copy has `bytes` of `otherBytes`
};

// A fault with the names and sizes it involves (each kind says which).
struct ArchiveReason {
    ArchiveFault fault = ArchiveFault::System;
    std::string name = {};
    std::string otherName = {};
    std::uint64_t bytes = 0;
    std::uint64_t otherBytes = 0;
    bool operator==(const ArchiveReason&) const = default;
};

// What a failed restore left in place of the live databases.
enum class LiveDatabases {
    Unchanged,  // every one as it was before the restore
    Restored,   // every one the archive's: only the clean-up after failed
    Mixed,      // some of each: the restore failed and so did putting back
};

class ArchiveError : public std::runtime_error {
public:
    // A failure reported by the system. `call` names the system call that
    // failed, for detail().
    ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::error_code code,
                 std::filesystem::path destination = {}, std::string call = {});
    // A failure the store itself detects (a short copy, a source that is not
    // a plain file, an entry that names no folder); `detail` is anything
    // more a log should hold.
    ArchiveError(ArchiveOperation operation, std::filesystem::path path, ArchiveReason reason,
                 std::filesystem::path destination = {}, std::string detail = {});

    ArchiveOperation operation() const { return operation_; }
    // The file or folder the operation failed on (for a copy: the source).
    const std::filesystem::path& path() const { return path_; }
    // For a copy: the archive folder it was copying into; empty otherwise.
    const std::filesystem::path& destination() const { return destination_; }
    // The system's error, or an empty code when the store found the fault.
    std::error_code code() const { return code_; }
    // Why it failed: System (see code()) or the store's own finding.
    const ArchiveReason& reason() const { return reason_; }
    ArchiveFault fault() const { return reason_.fault; }
    // Technical detail for a log, never shown as the message: the system call
    // and the errno's name, number and text ("link: EPERM (1) Operation not
    // permitted"). May be empty.
    const std::string& detail() const { return detail_; }
    // For a restore that failed after it made its new archive of the live
    // databases: that archive's number ("04"), which holds every database
    // as it was before the restore began. Empty otherwise.
    const std::string& safetyArchive() const { return safetyArchive_; }
    void setSafetyArchive(std::string number) { safetyArchive_ = std::move(number); }
    // For a restore: what it left in place of the live databases.
    LiveDatabases liveDatabases() const { return liveDatabases_; }
    void setLiveDatabases(LiveDatabases state) { liveDatabases_ = state; }

private:
    ArchiveOperation operation_;
    std::filesystem::path path_;
    std::filesystem::path destination_;
    std::error_code code_;
    ArchiveReason reason_;
    std::string detail_;
    std::string safetyArchive_;
    LiveDatabases liveDatabases_ = LiveDatabases::Unchanged;
};

// An errno value from the file layer as an error code for ArchiveError.
inline std::error_code errorCode(int err) { return {err, std::generic_category()}; }

// "EPERM (1) Operation not permitted": the errno's symbolic name (when
// known), number and the system's text, for a log.
std::string technicalText(std::error_code code);

}  // namespace archive
