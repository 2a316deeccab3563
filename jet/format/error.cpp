/*
 * Builds the full text of every Error from its message and its optional file, table and page.
 */
#include "jet/format/error.h"

namespace jet {

namespace {

std::string describe(const std::string& message, const std::string& file,
                     std::optional<uint32_t> page, const std::string& table)
{
    // The parts come in the order file, table, page, message, each left out when empty; file
    // "a.mdb" with page 7 gives "a.mdb: page 7: " before the message.
    std::string text;
    if (!file.empty())
        text += file + ": ";
    if (!table.empty())
        text += "table " + table + ": ";
    if (page)
        text += "page " + std::to_string(*page) + ": ";
    return text + message;
}

}  // namespace

Error::Error(const std::string& message, std::string file, std::optional<uint32_t> page, std::string table)
    : std::runtime_error(describe(message, file, page, table)),
      message_(message),
      file_(std::move(file)),
      page_(page),
      table_(std::move(table))
{
}

}  // namespace jet
