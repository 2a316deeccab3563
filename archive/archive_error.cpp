/*
 * Builds ArchiveError's texts: an English what() from the operation, paths, fault number and
 * detail, and log text naming a system error by its errno symbol. The system-code constructor
 * delegates to the reason constructor with a default System reason, then stores the code.
 */
#include "archive/archive_error.h"

#include "os/system.h"

namespace archive {
namespace {

const char* operationName(ArchiveOperation operation)
{
    switch (operation) {
    case ArchiveOperation::ListFolder: return "list folder";
    case ArchiveOperation::ReadFile: return "read file";
    case ArchiveOperation::CreateFolder: return "create folder";
    case ArchiveOperation::CopyFile: return "copy file";
    case ArchiveOperation::FlushFolder: return "flush folder";
    case ArchiveOperation::RemoveFile: return "remove file";
    case ArchiveOperation::RemoveFolder: return "remove folder";
    case ArchiveOperation::RestoreArchive: return "restore archive";
    case ArchiveOperation::RestoreFile: return "restore file";
    case ArchiveOperation::LockFolder: return "lock folder";
    case ArchiveOperation::Recover: return "recover";
    }
    // This is reached only for a value outside the enumerators, such as a cast integer, and keeps
    // what() readable.
    return "operation";
}

// The English diagnostic of what(): the operation, its paths and the detail.
std::string diagnostic(ArchiveOperation operation, const std::filesystem::path& path,
                       const std::filesystem::path& destination, ArchiveFault fault, const std::string& detail)
{
    // For example, CopyFile from "a.mdb" into "03" with fault System and detail "x" gives
    // "archive: copy file a.mdb -> 03 failed (fault 0): x".
    std::string text = std::string("archive: ") + operationName(operation) + " " + path.string();
    if (!destination.empty())
        text += " -> " + destination.string();
    text += " failed (fault " + std::to_string(static_cast<int>(fault)) + ")";
    return detail.empty() ? text : text + ": " + detail;
}

}  // namespace

std::string technicalText(std::error_code code)
{
    // Only a code whose condition is in the generic (errno) category is looked up by symbolic
    // name. When errnoName gives null, or the category is another, the category's own name and the
    // raw value are used instead. The printed number is always code.value(), not the condition's.
    const char* name = nullptr;
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category())
        name = os::errnoName(condition.value());
    std::string text = name ? std::string(name) + " (" + std::to_string(code.value()) + ")"
                            : code.category().name() + std::string(" ") + std::to_string(code.value());
    return text + " " + code.message();
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::error_code code,
                           std::filesystem::path destination, std::string call)
    : ArchiveError(operation, std::move(path), ArchiveReason{}, std::move(destination),
                   (call.empty() ? std::string() : call + ": ") + technicalText(code))
{
    code_ = code;
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, ArchiveReason reason,
                           std::filesystem::path destination, std::string detail)
    : std::runtime_error(diagnostic(operation, path, destination, reason.fault, detail)),
      operation_(operation),
      path_(std::move(path)),
      destination_(std::move(destination)),
      reason_(std::move(reason)),
      detail_(std::move(detail))
{
}

}  // namespace archive
