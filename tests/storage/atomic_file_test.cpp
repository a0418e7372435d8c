#include "storage/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::ChildOutcome;
using test::RunAs;
using test::runInChild;
using test::TempFolder;

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// Temporaries anywhere below `folder`.
std::size_t temporariesBelow(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        count += entry.path().filename().string().find(".tmp.") != std::string::npos;
    }
    return count;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

TEST(ReplaceFile, KeepsThePermissionBitsAndLeavesNoTemporary) {
    TempFolder folder;
    folder.write("f", "old");
    ::chmod((folder.path() / "f").c_str(), 0640);
    replaceFile(folder.path() / "f", "new", "f");
    EXPECT_EQ(folder.read("f"), "new");
    EXPECT_EQ(statOf(folder.path() / "f").st_mode & 07777, 0640u);
    EXPECT_EQ(folder.entryCount(), 1u);
}

// A write that fails part-way, as on a full disk: the file size limit stops the temporary after
// a few bytes. Runs in a child so that the limit cannot touch the test program; works as root.
TEST(ReplaceFile, WriteFailingPartWayKeepsTheOldFile) {
    TempFolder folder;
    folder.write("f", "old contents");
    const ChildOutcome outcome = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        replaceFile(folder.path() / "f", std::string(4096, 'x'), "f");
    });
    EXPECT_EQ(outcome.kind, FailureKind::CannotWrite) << outcome;
    EXPECT_EQ(folder.read("f"), "old contents");
    EXPECT_EQ(folder.entryCount(), 1u);
}

// game/options.cfg is a link into the player's profile; the save goes into the file at the end of
// the links, which keeps its own mode, and every link stays a link.
TEST(ReplaceFile, SavesThroughSymbolicLinksIntoTheFileAtTheirEnd) {
    struct Link {
        const char* at;
        std::string to;  // "@" stands for the test folder's absolute path
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        const char* end;  // where the content lands
        std::optional<mode_t> oldMode;
    };
    const Case cases[] = {
        {"relative link",
         {{"game/options.cfg", "../profile/options.cfg"}},
         "profile/options.cfg",
         0640},
        {"absolute link",
         {{"game/options.cfg", "@/profile/options.cfg"}},
         "profile/options.cfg",
         0600},
        // Each link of a chain is relative to its own folder, not to the first link's.
        {"chain of relative links",
         {{"game/options.cfg", "../profile/current.cfg"}, {"profile/current.cfg", "v2/opt.cfg"}},
         "profile/v2/opt.cfg",
         0644},
        {"link to a set-ID file",
         {{"game/options.cfg", "../profile/options.cfg"}},
         "profile/options.cfg",
         06777},
        // A plain write through a dangling link creates the file it names; so does a save.
        {"dangling link",
         {{"game/options.cfg", "../profile/new.cfg"}},
         "profile/new.cfg",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path& root = folder.path();
        fs::create_directories(root / "game");
        fs::create_directories(root / "profile/v2");
        for (const Link& link : c.links) {
            std::string to = link.to;
            if (to.starts_with("@")) {
                to = root.string() + to.substr(1);
            }
            fs::create_symlink(to, root / link.at);
        }
        if (c.oldMode) {
            folder.write(c.end, "old");
            ASSERT_EQ(::chmod((root / c.end).c_str(), *c.oldMode), 0);
        }

        replaceFile(root / "game/options.cfg", "new", "options.cfg");

        EXPECT_EQ(folder.read(c.end), "new");
        for (const Link& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(root / link.at)) << link.at;
        }
        // A save by anyone but root drops the set-ID bits, as a plain write does.
        const mode_t setId = ::geteuid() == 0 ? 0 : S_ISUID | S_ISGID;
        EXPECT_EQ(statOf(root / c.end).st_mode & 07777,
                  c.oldMode ? *c.oldMode & ~setId : newFileMode());
        EXPECT_EQ(temporariesBelow(root), 0u);
    }
}

TEST(ReplaceFile, LinksThatLeadToNoWritableFileAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;
        FailureKind kind;
    };
    const Case cases[] = {
        {"loop",
         {{"options.cfg", "other.cfg"}, {"other.cfg", "options.cfg"}},
         FailureKind::CannotWrite},
        {"to a folder", {{"options.cfg", "profile"}}, FailureKind::NotRegularFile},
        {"to a device", {{"options.cfg", "/dev/null"}}, FailureKind::NotRegularFile},
        {"into a missing folder",
         {{"options.cfg", "missing/options.cfg"}},
         FailureKind::FileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::create_directory(folder.path() / "profile");
        for (const auto& [at, to] : c.links) {
            fs::create_symlink(to, folder.path() / at);
        }
        try {
            replaceFile(folder.path() / "options.cfg", "new", "options.cfg");
            ADD_FAILURE() << "saved";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << failure.what();
            EXPECT_EQ(failure.details().file, "options.cfg");
        }
        for (const auto& [at, to] : c.links) {
            EXPECT_EQ(fs::read_symlink(folder.path() / at), to);
        }
        EXPECT_EQ(temporariesBelow(folder.path()), 0u);
        EXPECT_TRUE(fs::is_empty(folder.path() / "profile"));
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// In a folder that everybody may write into and that has the sticky bit (like /tmp), a link
// planted by someone else is not followed, as the system itself refuses to open it.
TEST(ReplaceFile, ALinkPlantedInASharedFolderByAnotherUserIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a link owned by another user";
    }
    TempFolder folder;
    const fs::path shared = folder.path() / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 4321, 4321), 0);
    folder.write("victim", "precious");
    fs::create_symlink(folder.path() / "victim", shared / "options.cfg");
    ASSERT_EQ(::lchown((shared / "options.cfg").c_str(), test::nobodyId, test::nobodyId), 0);
    try {
        replaceFile(shared / "options.cfg", "new", "options.cfg");
        ADD_FAILURE() << "followed the planted link";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::AccessDenied) << failure.what();
    }
    EXPECT_EQ(folder.read("victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(shared / "options.cfg"));

    // The folder's owner may have put the link there.
    ASSERT_EQ(::lchown((shared / "options.cfg").c_str(), 4321, 4321), 0);
    replaceFile(shared / "options.cfg", "new", "options.cfg");
    EXPECT_EQ(folder.read("victim"), "new");
}

TEST(ReplaceFile, KeepsOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    TempFolder folder;
    const fs::path file = folder.path() / "hsave.hsl";
    folder.write("hsave.hsl", "old");
    ASSERT_EQ(::chown(file.c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(file.c_str(), 02640), 0);
    replaceFile(file, "new", "hsave.hsl");
    const struct stat st = statOf(file);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);  // a change of owner must not cost the set-ID bit
    EXPECT_EQ(folder.read("hsave.hsl"), "new");
}

// A POSIX access ACL as the system stores it: version 2, then (tag, permissions, id) entries
// ordered by tag, all little-endian.
std::string accessAcl(std::uint32_t extraUser) {
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, 0xFFFFFFFF},  // owner rw-
        {0x02, 6, extraUser},   // user:extraUser rw-
        {0x04, 4, 0xFFFFFFFF},  // group r--
        {0x10, 6, 0xFFFFFFFF},  // mask rw-
        {0x20, 0, 0xFFFFFFFF},  // others ---
    };
    std::string bytes;
    const auto put = [&](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(2, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

std::optional<std::string> attribute(const fs::path& file, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (n < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(n));
    return value;
}

TEST(ReplaceFile, KeepsTheAclAndExtendedAttributes) {
    TempFolder folder;
    const fs::path file = folder.path() / "options.cfg";
    folder.write("options.cfg", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const std::string acl = accessAcl(1234);
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(file.c_str(), "user.vandrel.note", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system takes no ACL or user attribute: "
                     << std::strerror(errno);
    }
    const mode_t mode = statOf(file).st_mode & 07777;
    ASSERT_EQ(mode, 0660u);  // the group bits show the ACL's mask

    replaceFile(file, "new", "options.cfg");
    EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(file, "user.vandrel.note"), "kept");
    EXPECT_EQ(statOf(file).st_mode & 07777, mode);
    EXPECT_EQ(folder.read("options.cfg"), "new");
}

// A folder with a default ACL hands it to every file made in it, the temporary included; a file
// that had no ACL of its own must not gain one by being saved.
TEST(ReplaceFile, AFileWithoutAclGainsNoneFromItsFolder) {
    TempFolder folder;
    const fs::path file = folder.path() / "options.cfg";
    folder.write("options.cfg", "old");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string defaults = accessAcl(1234);
    if (::setxattr(folder.path().c_str(), "system.posix_acl_default", defaults.data(),
                   defaults.size(), 0) != 0) {
        GTEST_SKIP() << "the temporary folder's file system takes no ACL: " << std::strerror(errno);
    }
    replaceFile(file, "new", "options.cfg");
    EXPECT_EQ(attribute(file, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(statOf(file).st_mode & 07777, 0600u);
}

TEST(ReplaceFile, SavesOnAFileSystemWithoutExtendedAttributes) {
    TempFolder folder;
    if (::mount("ramfs", folder.path().c_str(), "ramfs", 0, "mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
    }
    const fs::path file = folder.path() / "options.cfg";
    folder.write("options.cfg", "old");
    EXPECT_NE(::setxattr(file.c_str(), "user.vandrel.note", "x", 1, 0), 0);  // none at all
    EXPECT_NO_THROW(replaceFile(file, "new", "options.cfg"));
    EXPECT_EQ(folder.read("options.cfg"), "new");
    EXPECT_EQ(folder.entryCount(), 1u);
    ::umount2(folder.path().c_str(), MNT_DETACH);
}

// The player's files and folders, made for a user without root's rights (who owns them), and the
// outcome of that user's save.
TEST(ReplaceFile, PermissionsOfTheFileAndTheFolderDecideAsForAPlainWrite) {
    struct Case {
        const char* name;
        mode_t folderMode;
        std::optional<mode_t> fileMode;
        std::optional<FailureKind> refused;
    };
    const Case cases[] = {
        // Set read-only so that nothing changes it: the rename must not get around that.
        {"read-only file", 0755, 0444, FailureKind::AccessDenied},
        // Writable file, folder that is not: rewritten in place.
        {"writable file in a read-only folder", 0555, 0644, std::nullopt},
        {"write-only file in a read-only folder", 0555, 0200, std::nullopt},
        {"read-only file in a read-only folder", 0555, 0444, FailureKind::AccessDenied},
        {"no file in a read-only folder", 0555, std::nullopt, FailureKind::AccessDenied},
    };
    // Longer than the new content, so that a rewrite in place must cut off the rest.
    const std::string oldContent = "the old content, longer than the new";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder top;
        ::chmod(top.path().c_str(), 0755);
        const fs::path folder = top.path() / "game";
        const fs::path file = folder / "hsave.hsl";
        fs::create_directory(folder);
        test::giveToUnprivileged(folder);
        ino_t inode = 0;
        if (c.fileMode) {
            top.write("game/hsave.hsl", oldContent);
            test::giveToUnprivileged(file);
            ::chmod(file.c_str(), *c.fileMode);
            inode = statOf(file).st_ino;
        }
        ::chmod(folder.c_str(), c.folderMode);

        const ChildOutcome outcome =
            runInChild([&] { replaceFile(file, "new", "hsave.hsl"); }, RunAs::Unprivileged);

        ::chmod(folder.c_str(), 0755);
        ::chmod(file.c_str(), 0644);
        if (c.refused) {
            EXPECT_EQ(outcome.kind, *c.refused) << outcome;
            EXPECT_EQ(outcome.file, "hsave.hsl");
            EXPECT_EQ(fs::exists(file), c.fileMode.has_value());
            if (c.fileMode) {
                EXPECT_EQ(top.read("game/hsave.hsl"), oldContent);
            }
        } else {
            EXPECT_TRUE(outcome.done) << outcome;
            EXPECT_EQ(top.read("game/hsave.hsl"), "new");
            EXPECT_EQ(statOf(file).st_ino, inode);  // the same file, rewritten
        }
        EXPECT_EQ(temporariesBelow(top.path()), 0u);
    }
}

TEST(ReplaceFile, RootStillReplacesAReadOnlyFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the unprivileged case is in the permissions table";
    }
    TempFolder folder;
    folder.write("options.cfg", "old");
    ::chmod((folder.path() / "options.cfg").c_str(), 0444);
    replaceFile(folder.path() / "options.cfg", "new", "options.cfg");
    EXPECT_EQ(folder.read("options.cfg"), "new");
    EXPECT_EQ(statOf(folder.path() / "options.cfg").st_mode & 07777, 0444u);
}

// The window prepares the blank of "hsave.hsl", sends, then commits: in place too, preparing
// changes nothing, and a preparation that is dropped leaves the file as it was.
TEST(ReplaceFile, APreparedRewriteInPlaceChangesNothingUntilCommitted) {
    TempFolder top;
    ::chmod(top.path().c_str(), 0755);
    const fs::path folder = top.path() / "game";
    fs::create_directory(folder);
    top.write("game/hsave.hsl", "old");
    test::giveToUnprivileged(folder);
    test::giveToUnprivileged(folder / "hsave.hsl");
    ::chmod(folder.c_str(), 0555);

    const auto prepare = [&](bool commit) {
        PreparedReplacement blank(folder / "hsave.hsl", "blank", "hsave.hsl");
        if (top.read("game/hsave.hsl") != "old") {
            throw std::runtime_error("changed by preparing");
        }
        if (commit) {
            blank.commit();
        }
    };
    EXPECT_TRUE(runInChild([&] { prepare(false); }, RunAs::Unprivileged).done);
    EXPECT_EQ(top.read("game/hsave.hsl"), "old");
    EXPECT_TRUE(runInChild([&] { prepare(true); }, RunAs::Unprivileged).done);
    EXPECT_EQ(top.read("game/hsave.hsl"), "blank");
    ::chmod(folder.c_str(), 0755);
}

// Several processes save the same file at once, over and over: every save succeeds, and the file
// is always one writer's whole content (the last rename wins).
TEST(ReplaceFile, ConcurrentSavesAllSucceedAndLeaveOneWholeFile) {
    constexpr int writers = 4;
    constexpr int savesEach = 250;
    TempFolder folder;
    const fs::path file = folder.path() / "options.cfg";
    std::vector<std::string> contents;
    for (int w = 0; w < writers; ++w) {
        contents.push_back(
            std::string(static_cast<std::size_t>(100 + 37 * w), static_cast<char>('a' + w)));
    }
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(120);
            ::close(gate[1]);
            char none;
            (void)!::read(gate[0], &none, 1);  // returns once every writer exists
            int failed = 0;
            for (int i = 0; i < savesEach; ++i) {
                try {
                    replaceFile(file, contents[static_cast<std::size_t>(w)], "options.cfg");
                } catch (const Failure&) {
                    ++failed;
                }
            }
            ::_exit(std::min(failed, 100));
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "writer killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed in one writer";
    }
    const std::string last = folder.read("options.cfg");
    EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end()) << last;
    EXPECT_EQ(folder.entryCount(), 1u);
}

}  // namespace
}  // namespace vandrel
