// The one failure type of the whole system. Every operation that cannot do its job throws a
// Failure; nothing below the window catches it, so the report can name what went wrong.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vandrel {

enum class FailureKind {
    FileNotFound,            // no such file (or folder on its path)
    AccessDenied,            // the file may not be read or written by this user
    NotRegularFile,          // a folder, pipe or device stands where a file belongs
    CannotRead,              // the file exists but reading it failed
    PastEndOfFile,           // a line is missing at the end of the file
    InvalidArgument,         // a text the cipher rejects, or a line longer than the key
    Overflow,                // a score beyond the single-precision range
    CannotWrite,             // the file cannot be created or replaced
    NavigationRefused,       // the highscore address cannot be requested
    IncompleteInstallation,  // a part of the program itself is missing
    // The highscore list service's own failures.
    CannotListen,         // the listen address cannot be bound
    DatabaseUnavailable,  // the database cannot be reached or answered with an error
    DatabaseReadOnly,     // the database can be read but not written
};

// Why the system or a rule refused, as a code rather than a sentence, so that each reader of the
// failure (the window's German report, a log) words it in its own language.
enum class Cause {
    None,
    PosixError,        // `code` is an errno value
    WindowsError,      // `code` is a Windows system error code (WinHTTP's among them)
    Folder,            // a folder stands where a file belongs
    NotRegular,        // a pipe, device or other special file stands there
    MarkedReadOnly,    // the file carries the read-only attribute
    ModuleNotLoaded,   // the network module is missing or cannot be loaded
    SchemeNotAllowed,  // an address that is neither http nor https
    HasFragment,       // an address with a "#"
    HasUserInfo,       // an address with a user name or password
    NoHost,            // an address without a host
    BadHost,           // a host that is no plain name or address
    BadIpv6,           // a bracketed host that is no IPv6 address
    PortNotNumber,     // a port that is no number
    PortOutOfRange,    // a port outside 1 to 65535
    NoPath,            // a base address that ends at its host or port, which the numbers would join
};

class Failure : public std::runtime_error {
  public:
    // What a failure is about. Texts are Windows-1252 byte strings like every other text.
    struct Details {
        std::string file{};         // file concerned, empty when none
        std::size_t line = 0;       // 1-based line of that file, 0 when none
        std::string text{};         // text concerned, empty when none
        std::size_t position = 0;   // 1-based character of that text, 0 when none
        std::string reason{};       // cause in plain English words, for logs and the CLI
        Cause cause = Cause::None;  // the cause as a code, for reports in other languages
        int code = 0;               // the system's error code, for PosixError and WindowsError
    };

    Failure(FailureKind kind, Details details);

    FailureKind kind() const noexcept { return kind_; }
    const Details& details() const noexcept { return details_; }

    // The same failure, told about the file and line in which it arose.
    Failure inFile(std::string file, std::size_t line) const;

  private:
    FailureKind kind_;
    Details details_;
};

}  // namespace vandrel
