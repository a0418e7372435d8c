/*
 * Opens a data file for reading with POSIX calls, then checks the open descriptor rather than the
 * path, so the object that was checked is the one that is read. Each refusal closes the descriptor
 * before throwing, and handle_ is set only once the file is accepted. read retries calls cut short
 * by a signal.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/input_file.h"
#include "storage/posix_error.h"

namespace vandrel {

InputFile::InputFile(const FilePath& path, std::string displayName)
    : handle_(-1), displayName_(std::move(displayName)) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer, for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw posixFileFailure(errno, displayName_, FailureKind::CannotRead);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        throw posixFileFailure(error, displayName_, FailureKind::CannotRead);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(FailureKind::NotRegularFile,
                      {.file = displayName_,
                       .reason = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file",
                       .cause = S_ISDIR(st.st_mode) ? Cause::Folder : Cause::NotRegular});
    }
    handle_ = fd;
}

InputFile::~InputFile() {
    ::close(static_cast<int>(handle_));
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        // A result of 0 is the end of the file and is passed on as such.
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            throw posixFileFailure(errno, displayName_, FailureKind::CannotRead);
        }
    }
}

}  // namespace vandrel
