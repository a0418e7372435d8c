/*
 * Builds the English message that every Failure carries from its kind and details. inFile gives a
 * copy of a failure that names its file and line, with the message rebuilt to match.
 */
#include "core/failure.h"

namespace vandrel {
namespace {

std::string_view kindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::FileNotFound:
            return "file not found";
        case FailureKind::AccessDenied:
            return "access denied";
        case FailureKind::NotRegularFile:
            return "not a regular file";
        case FailureKind::CannotRead:
            return "cannot read file";
        case FailureKind::PastEndOfFile:
            return "input past end of file";
        case FailureKind::InvalidArgument:
            return "invalid argument";
        case FailureKind::Overflow:
            return "overflow";
        case FailureKind::CannotWrite:
            return "cannot write file";
        case FailureKind::NavigationRefused:
            return "navigation refused";
        case FailureKind::IncompleteInstallation:
            return "incomplete installation";
        case FailureKind::CannotListen:
            return "cannot listen";
        case FailureKind::DatabaseUnavailable:
            return "database unavailable";
        case FailureKind::DatabaseReadOnly:
            return "database read-only";
    }
    // This is reached only by a value outside the enumerators, since each of the 13 has its own
    // case.
    return "failure";
}

std::string describe(FailureKind kind, const Failure::Details& d) {
    std::string message(kindName(kind));
    if (!d.file.empty()) {
        message += ": " + d.file;
        if (d.line != 0) {
            message += ", line " + std::to_string(d.line);
        }
    }
    if (d.position != 0) {
        message += ", character " + std::to_string(d.position);
    }
    if (!d.reason.empty()) {
        message += " (" + d.reason + ")";
    }
    return message;
}

}  // namespace

// The base is initialised first, so describe reads details before the move into details_.
Failure::Failure(FailureKind kind, Details details)
    : std::runtime_error(describe(kind, details)), kind_(kind), details_(std::move(details)) {}

// The kind, text, position, reason, cause and code are kept. The failure itself is left unchanged.
Failure Failure::inFile(std::string file, std::size_t line) const {
    Details d = details_;
    d.file = std::move(file);
    d.line = line;
    return Failure(kind_, std::move(d));
}

}  // namespace vandrel
