// ArchiveError: the one exception type of the archive store.
//
// Every file-system failure of the store surfaces as an ArchiveError that
// says which operation failed and on which path, with a Spanish message fit to
// show the user as it is, for example
//   No se pudo copiar «/datos/CLIENTES.MDB» en «/datos/03»: permiso denegado
// The store never retries or rolls back: what was done before the failure
// stays done, and the caller stops its command at the error.
#pragma once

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
};

class ArchiveError : public std::runtime_error {
public:
    // A failure reported by the system: `code` is translated into Spanish.
    ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::error_code code,
                 std::filesystem::path destination = {});
    // A failure the store itself detects (a short copy, a source that is not
    // a plain file, an entry that names no folder): `reason` is Spanish text.
    ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::string reason,
                 std::filesystem::path destination = {});

    ArchiveOperation operation() const { return operation_; }
    // The file or folder the operation failed on (for a copy: the source).
    const std::filesystem::path& path() const { return path_; }
    // For a copy: the archive folder it was copying into; empty otherwise.
    const std::filesystem::path& destination() const { return destination_; }
    // The system's error, or an empty code when the store found the fault.
    std::error_code code() const { return code_; }
    // The Spanish reason alone ("permiso denegado", "ya existe", ...).
    const std::string& reason() const { return reason_; }

private:
    ArchiveOperation operation_;
    std::filesystem::path path_;
    std::filesystem::path destination_;
    std::error_code code_;
    std::string reason_;
};

// The Spanish words for a system error: the common errno values are
// translated, any other falls back to the system's own text.
std::string spanishReason(std::error_code code);

}  // namespace archive
