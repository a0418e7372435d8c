#include "storage/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "cipher/failure.h"
#include "storage/file_failure.h"

namespace vandrel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void cannotWrite(const std::string& displayName, int error) {
    throw fileFailure(error, displayName, FailureKind::CannotWrite);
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
    Temporary(Temporary&& other) noexcept
        : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}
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

struct PreparedReplacement::State {
    fs::path target;
    fs::path folder;
    std::string prefix;
    std::string displayName;
    Temporary temporary;
};

PreparedReplacement::PreparedReplacement(const fs::path& target, std::string_view content,
                                         std::string displayName) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        throw Failure(FailureKind::NotRegularFile,
                      {.file = displayName,
                       .reason = S_ISDIR(existing.st_mode) ? "a folder" : "not a regular file"});
    }
    const std::string prefix = temporaryPrefix(target);
    std::string pattern = (folder / (prefix + "XXXXXX")).string();

    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        cannotWrite(displayName, errno);
    }
    state_ = std::make_unique<State>(
        State{target, folder, prefix, std::move(displayName), Temporary(pattern)});
    Temporary& temporary = state_->temporary;
    temporary.fd() = fd;

    if (::fchmod(fd, modeForNewFile(target)) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
        cannotWrite(state_->displayName, errno);
    }
    const int closed = ::close(fd);
    temporary.fd() = -1;
    if (closed != 0) {
        cannotWrite(state_->displayName, errno);
    }
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&&) noexcept = default;
PreparedReplacement::~PreparedReplacement() = default;

void PreparedReplacement::commit() {
    State& s = *state_;
    if (::rename(s.temporary.path().c_str(), s.target.c_str()) != 0) {
        cannotWrite(s.displayName, errno);
    }
    s.temporary.renamed();

    // The rename lives in the folder: sync it too, or a power loss may bring back the old file.
    const int folderFd = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    removeLeftovers(s.folder, s.prefix);
}

}  // namespace vandrel
