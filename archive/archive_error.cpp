#include "archive/archive_error.h"

#include <cerrno>

namespace archive {
namespace {

std::string quoted(const std::filesystem::path& path) { return "«" + path.string() + "»"; }

std::string messageFor(ArchiveOperation operation, const std::filesystem::path& path,
                       const std::filesystem::path& destination, const std::string& reason)
{
    std::string what;
    switch (operation) {
    case ArchiveOperation::ListFolder: what = "leer el contenido de la carpeta " + quoted(path); break;
    case ArchiveOperation::ReadFile: what = "leer los datos de " + quoted(path); break;
    case ArchiveOperation::CreateFolder: what = "crear la carpeta " + quoted(path); break;
    case ArchiveOperation::CopyFile:
        what = "copiar " + quoted(path);
        if (!destination.empty())
            what += " en " + quoted(destination);
        break;
    case ArchiveOperation::FlushFolder: what = "guardar en el disco la carpeta " + quoted(path); break;
    case ArchiveOperation::RemoveFile: what = "borrar el archivo " + quoted(path); break;
    case ArchiveOperation::RemoveFolder: what = "borrar la carpeta " + quoted(path); break;
    }
    return "No se pudo " + what + ": " + reason;
}

}  // namespace

std::string spanishReason(std::error_code code)
{
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        switch (code.value()) {
        case ENOENT: return "no existe";
        case EACCES:
        case EPERM: return "permiso denegado";
        case ENOSPC: return "no queda espacio en el disco";
        case EDQUOT: return "se ha superado la cuota de disco";
        case EEXIST: return "ya existe";
        case EIO: return "error de lectura o escritura en el disco";
        case EROFS: return "el disco es de solo lectura";
        case ENOTEMPTY: return "la carpeta no está vacía";
        case EISDIR: return "es una carpeta";
        case ENOTDIR: return "una parte de la ruta no es una carpeta";
        case EFBIG: return "el archivo es demasiado grande";
        case EBUSY: return "está en uso";
        case ENAMETOOLONG: return "el nombre es demasiado largo";
        default: break;
        }
    }
    return code.message();
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::error_code code,
                           std::filesystem::path destination)
    : ArchiveError(operation, std::move(path), spanishReason(code), std::move(destination))
{
    code_ = code;
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::string reason,
                           std::filesystem::path destination)
    : std::runtime_error(messageFor(operation, path, destination, reason)),
      operation_(operation),
      path_(std::move(path)),
      destination_(std::move(destination)),
      reason_(std::move(reason))
{
}

}  // namespace archive
