#include "storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cipher/failure.h"

namespace vandrel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void cannotCreate(const std::string& displayName, int error) {
    throw Failure(FailureKind::CannotCreate, {.file = displayName, .reason = std::strerror(error)});
}

mode_t modeForNewFile(const fs::path& target) {
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        return old.st_mode & 07777;
    }
    // A new file gets what open() would give it: 0666 less the umask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Owns the temporary file until it has been renamed over the target.
class Temporary {
  public:
    explicit Temporary(std::string path) : path_(std::move(path)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    int& fd() { return fd_; }
    const std::string& path() const { return path_; }
    void renamed() { path_.clear(); }

  private:
    std::string path_;
    int fd_ = -1;
};

// Prefix of the temporaries written beside `target`.
std::string temporaryPrefix(const fs::path& target) {
    return target.filename().string() + ".tmp.";
}

void removeLeftovers(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            fs::remove(entry.path(), ec);
        }
    }
}

}  // namespace

void replaceFile(const fs::path& target, std::string_view content, const std::string& displayName) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = temporaryPrefix(target);
    std::string pattern = (folder / (prefix + "XXXXXX")).string();

    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        cannotCreate(displayName, errno);
    }
    Temporary temporary(pattern);
    temporary.fd() = fd;

    if (::fchmod(fd, modeForNewFile(target)) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
        cannotCreate(displayName, errno);
    }
    const int closed = ::close(fd);
    temporary.fd() = -1;
    if (closed != 0) {
        cannotCreate(displayName, errno);
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        cannotCreate(displayName, errno);
    }
    temporary.renamed();

    // The rename lives in the folder: sync it too, or a power loss may bring back the old file.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    removeLeftovers(folder, prefix);
}

}  // namespace vandrel
