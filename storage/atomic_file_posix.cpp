#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "storage/atomic_file.h"
#include "storage/posix_error.h"

namespace vandrel {
namespace fs = std::filesystem;
namespace {

// As many links as the system itself follows in one path before it gives up.
constexpr int maxLinkHops = 40;

// The extended attribute that holds a file's POSIX access ACL.
constexpr const char* accessAclName = "system.posix_acl_access";

[[noreturn]] void cannotWrite(const std::string& displayName, int error) {
    throw posixFileFailure(error, displayName, FailureKind::CannotWrite);
}

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// One open file descriptor, closed with its owner.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes now, so that an error of the close itself can be reported; errno tells it.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_ = -1;
};

// Owns the temporary file until it has been renamed over the target.
class Temporary {
  public:
    Temporary() = default;
    Temporary(std::string path, int fd) : path_(std::move(path)), descriptor_(fd) {}
    Temporary(Temporary&& other) noexcept
        : path_(std::exchange(other.path_, {})), descriptor_(std::move(other.descriptor_)) {}
    Temporary& operator=(Temporary&& other) noexcept {
        std::swap(path_, other.path_);
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~Temporary() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    Descriptor& descriptor() { return descriptor_; }
    const std::string& path() const { return path_; }
    void renamed() { path_.clear(); }

  private:
    std::string path_;
    Descriptor descriptor_;
};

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

// The system's rule for links in a shared folder such as /tmp (sticky and writable by all): a
// link there is followed only for its owner or when it belongs to the folder's owner, so that
// nobody can plant a link that turns another user's save into a write somewhere else.
bool mayFollow(const struct stat& link, const fs::path& folder) {
    struct stat shared {};
    if (::stat(folder.c_str(), &shared) != 0) {
        return false;
    }
    const bool sticky = (shared.st_mode & S_ISVTX) != 0 && (shared.st_mode & S_IWOTH) != 0;
    return !sticky || link.st_uid == ::geteuid() || link.st_uid == shared.st_uid;
}

// The file that a write to `target` ends up in: the end of its chain of symbolic links, a
// relative link taken relative to the folder that holds it. Saving there keeps every link. The end
// need not exist (a dangling link): the save creates it, as a plain write through the link would.
fs::path finalTarget(const fs::path& target, const std::string& displayName) {
    fs::path path = target;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            cannotWrite(displayName, errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            return path;
        }
        const fs::path folder = folderOf(path);
        if (hops == maxLinkHops) {
            cannotWrite(displayName, ELOOP);
        }
        if (!mayFollow(st, folder)) {
            cannotWrite(displayName, EACCES);
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) == link.size()) {
            cannotWrite(displayName, n < 0 ? errno : ENAMETOOLONG);
        }
        link.resize(static_cast<std::size_t>(n));
        path = folder / link;  // an absolute link replaces the whole path
    }
}

// The old file at `file`, if there is one. Refuses what is not a regular file and what this user
// may not write: the rename would replace such a file regardless of its own permission, which a
// player sets to keep it unchanged.
std::optional<struct stat> writableOldFile(const fs::path& file, const std::string& displayName) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        cannotWrite(displayName, errno);
    }
    if (!S_ISREG(st.st_mode)) {
        throw Failure(FailureKind::NotRegularFile,
                      {.file = displayName,
                       .reason = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file",
                       .cause = S_ISDIR(st.st_mode) ? Cause::Folder : Cause::NotRegular});
    }
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        cannotWrite(displayName, errno);
    }
    return st;
}

// The bytes an extended-attribute call gives: asks for the size first, then for the bytes, and
// again if they grew in between. Nothing (errno set) when the call fails.
template <typename Query>
std::optional<std::string> attributeBytes(Query query) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = query(nullptr, 0);
        if (size <= 0) {
            return size == 0 ? std::optional<std::string>("") : std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        const ssize_t n = query(bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.resize(static_cast<std::size_t>(n));
            return bytes;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    errno = ERANGE;
    return std::nullopt;
}

// Errors that mean this user or this file system cannot carry an attribute over, as opposed to
// a failing disk.
bool notAllowedHere(int error) {
    return error == ENOTSUP || error == EPERM || error == EACCES || error == EINVAL;
}

// Copies every extended attribute of `from` onto the open temporary, the access ACL among them,
// so that whoever could use the old file can use the new one and nobody else.
void copyExtendedAttributes(const fs::path& from, int to, const std::string& displayName) {
    const std::optional<std::string> names = attributeBytes(
        [&](char* bytes, std::size_t size) { return ::llistxattr(from.c_str(), bytes, size); });
    if (!names) {
        if (notAllowedHere(errno)) {
            return;  // a file system without extended attributes
        }
        cannotWrite(displayName, errno);
    }
    bool copiedAcl = false;
    for (std::size_t start = 0; start < names->size();) {
        const std::string name = names->c_str() + start;
        start += name.size() + 1;
        const std::optional<std::string> value = attributeBytes([&](char* bytes, std::size_t size) {
            return ::lgetxattr(from.c_str(), name.c_str(), bytes, size);
        });
        if (!value) {
            if (errno == ENODATA || notAllowedHere(errno)) {
                continue;
            }
            cannotWrite(displayName, errno);
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            if (notAllowedHere(errno)) {
                continue;
            }
            cannotWrite(displayName, errno);
        }
        copiedAcl = copiedAcl || name == accessAclName;
    }
    if (!copiedAcl) {
        // The folder's default ACL may have given the temporary one that the old file lacked.
        ::fremovexattr(to, accessAclName);
    }
}

// Gives the temporary what the old file had besides its content: owner and group where this user
// may set them, the extended attributes, and the mode. The mode comes last because a change of
// owner clears the set-ID bits and a new ACL would otherwise override the group bits.
void copyMetadata(const fs::path& old, const struct stat& st, int to,
                  const std::string& displayName) {
    if (::fchown(to, st.st_uid, st.st_gid) != 0) {
        if (!notAllowedHere(errno)) {
            cannotWrite(displayName, errno);
        }
        // Not root: the owner becomes this user, but the group may be one this user belongs to.
        if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && !notAllowedHere(errno)) {
            cannotWrite(displayName, errno);
        }
    }
    copyExtendedAttributes(old, to, displayName);
    mode_t mode = st.st_mode & 07777;
    if (::geteuid() != 0) {
        // As with a plain write: a file changed by anyone but root loses its set-ID bits.
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    if (::fchmod(to, mode) != 0) {
        cannotWrite(displayName, errno);
    }
}

// What open() would give a new file: 0666 less the umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Whether `name` is exactly `prefix` and the six letters or digits that mkstemp puts in.
bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
        return false;
    }
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes temporaries that a killed or crashed save left in `folder`. Another process may be
// saving the same file this moment, so only files older than any save can take are removed, and
// never anything but a regular file.
void removeStaleTemporaries(const fs::path& folder, const std::string& prefix) {
    const std::time_t now = std::time(nullptr);
    // Error codes, not exceptions: the save itself has succeeded by now.
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        if (!isTemporaryName(path.filename().string(), prefix) || ::lstat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        if (now - st.st_mtime > std::chrono::seconds(staleTemporaryAge).count()) {
            ::unlink(path.c_str());
        }
    }
}

}  // namespace

struct PreparedReplacement::State {
    fs::path target;  // the file itself, at the end of any links
    std::string displayName;
    Temporary temporary;
    // When the folder does not let a temporary be made: the old file, open for writing, and the
    // content to write into it at commit.
    Descriptor inPlace;
    std::string content;
};

PreparedReplacement::PreparedReplacement(const fs::path& target, std::string_view content,
                                         std::string displayName)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.displayName = std::move(displayName);
    s.target = finalTarget(target, s.displayName);
    const std::optional<struct stat> old = writableOldFile(s.target, s.displayName);

    const std::string prefix = s.target.filename().string() + ".tmp.";
    std::string pattern = (folderOf(s.target) / (prefix + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (old && (error == EACCES || error == EPERM)) {
            // The file may be written but its folder may not (a game installed for all users with
            // a score file each may write): the old file is opened now, so that preparing still
            // fails when the write would, and rewritten in place at commit.
            s.inPlace = Descriptor(
                ::open(s.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            struct stat opened {};
            if (!s.inPlace.isOpen() || ::fstat(s.inPlace.get(), &opened) != 0) {
                cannotWrite(s.displayName, errno);
            }
            if (opened.st_dev != old->st_dev || opened.st_ino != old->st_ino) {
                cannotWrite(s.displayName, EAGAIN);  // replaced between the two looks
            }
            s.content = content;
            return;
        }
        cannotWrite(s.displayName, error);
    }
    s.temporary = Temporary(pattern, fd);
    if (old) {
        copyMetadata(s.target, *old, fd, s.displayName);
    } else if (::fchmod(fd, newFileMode()) != 0) {
        cannotWrite(s.displayName, errno);
    }
    if (!writeAll(fd, content) || ::fsync(fd) != 0 || !s.temporary.descriptor().close()) {
        cannotWrite(s.displayName, errno);
    }
}

PreparedReplacement::PreparedReplacement(PreparedReplacement&&) noexcept = default;
PreparedReplacement& PreparedReplacement::operator=(PreparedReplacement&&) noexcept = default;
PreparedReplacement::~PreparedReplacement() = default;

void PreparedReplacement::commit() {
    State& s = *state_;
    if (s.inPlace.isOpen()) {
        const int fd = s.inPlace.get();
        if (!writeAll(fd, s.content) ||
            ::ftruncate(fd, static_cast<off_t>(s.content.size())) != 0 || ::fsync(fd) != 0 ||
            !s.inPlace.close()) {
            cannotWrite(s.displayName, errno);
        }
        return;
    }
    if (::rename(s.temporary.path().c_str(), s.target.c_str()) != 0) {
        cannotWrite(s.displayName, errno);
    }
    s.temporary.renamed();

    // The rename lives in the folder: sync it too, or a power loss may bring back the old file.
    const fs::path folder = folderOf(s.target);
    const Descriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.isOpen()) {
        ::fsync(folderFd.get());
    }
    removeStaleTemporaries(folder, s.target.filename().string() + ".tmp.");
}

}  // namespace vandrel
