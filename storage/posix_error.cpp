/*
 * Maps an errno value from a failed file call to a failure kind, and builds the failure that
 * carries the file's display name, the system's text for the error and the raw code.
 */
#include "storage/posix_error.h"

#include <cerrno>
#include <cstring>

namespace vandrel {

Failure posixFileFailure(int error, const std::string& displayName, FailureKind otherwise) {
    FailureKind kind = otherwise;
    // Only missing-file, refused-permission and folder errors choose their own kind; every other
    // value keeps `otherwise`.
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            kind = FailureKind::FileNotFound;
            break;
        case EACCES:
        case EPERM:
            kind = FailureKind::AccessDenied;
            break;
        case EISDIR:
            kind = FailureKind::NotRegularFile;
            break;
        default:
            break;
    }
    return Failure(kind, {.file = displayName,
                          .reason = std::strerror(error),
                          .cause = Cause::PosixError,
                          .code = error});
}

}  // namespace vandrel
