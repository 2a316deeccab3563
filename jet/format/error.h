// Errors raised by the Jet engine.
//
// Every failure is an exception derived from jet::Error. It carries what
// failed and, where known, where: the database file, the table and the page.
// what() joins them into one line: "FILE: table T: page N: message".
// A damaged file is never undefined behaviour: decoders check every offset
// and length read from the file and throw CorruptError instead.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace jet {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string file = {},
                   std::optional<uint32_t> page = std::nullopt, std::string table = {});

    const std::string& message() const { return message_; }
    const std::string& file() const { return file_; }
    const std::string& table() const { return table_; }
    std::optional<uint32_t> page() const { return page_; }

private:
    std::string message_;
    std::string file_;
    std::optional<uint32_t> page_;
    std::string table_;
};

// The file is not as the format says: a bad offset, length, page type or link.
class CorruptError : public Error { using Error::Error; };

// Not a database this engine handles: not a Jet file, ACE (.accdb), truncated header.
class FormatError : public Error { using Error::Error; };

// The operating system refused a read, write, flush or open.
class IoError : public Error {
public:
    using Error::Error;
    // `systemError`: the errno the system gave (ENOSPC, EACCES, ...).
    IoError(const std::string& message, std::string file, std::optional<uint32_t> page, int systemError)
        : Error(message, std::move(file), page), systemError_(systemError)
    {
    }
    // The errno behind the failure; 0 when there was none.
    int systemError() const { return systemError_; }

private:
    int systemError_ = 0;
};

// Another process holds the database (our exclusive write lock, or Access's).
class InUseError : public Error { using Error::Error; };

// A table, column or index that the database does not have.
class NotFoundError : public Error { using Error::Error; };

// A statement that cannot be parsed or does not fit the table.
class SqlError : public Error { using Error::Error; };

// An enforced relationship refuses the change (rows elsewhere still refer to the row).
class ConstraintError : public Error { using Error::Error; };

// Something the engine deliberately does not do (a format feature it cannot write).
class UnsupportedError : public Error { using Error::Error; };

}  // namespace jet
