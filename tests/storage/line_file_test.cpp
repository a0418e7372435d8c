#include "storage/line_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cipher/failure.h"
#include "storage/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

using test::TempFolder;
using Lines = std::vector<std::string>;

struct SplitCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

TEST(ReadLines, SplitsAtCrLfCrOrLfAndTakesALastLineWithoutEnd) {
    const SplitCase cases[] = {
        {"CR LF", "a\r\nbc\r\n", {"a", "bc"}},
        {"CR only", "a\rbc\r", {"a", "bc"}},
        {"LF only", "a\nbc\n", {"a", "bc"}},
        {"mixed", "a\rbc\nd", {"a", "bc"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"LF CR is two ends", "a\n\rb", {"a", ""}},
        {"last line without end", "a\r\nbc", {"a", "bc"}},
        {"more lines than asked", "a\r\nb\r\nc\r\nd", {"a", "b"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("f", c.bytes);
        EXPECT_EQ(readLines(folder.path(), "f", 2), c.lines);
    }
}

TEST(ReadLines, NamesTheFirstMissingLine) {
    const std::pair<std::string, std::size_t> cases[] = {{"", 1}, {"a\r\n", 2}, {"a", 2}};
    for (const auto& [bytes, missing] : cases) {
        TempFolder folder;
        folder.write("f", bytes);
        try {
            readLines(folder.path(), "f", 2);
            ADD_FAILURE() << "read past the end of " << testing::PrintToString(bytes);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::PastEndOfFile);
            EXPECT_EQ(failure.details().line, missing);
        }
    }
}

TEST(ReadLines, MissingFileIsFileNotFoundNamingIt) {
    TempFolder folder;
    try {
        readLines(folder.path(), "absent.cfg", 1);
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
        EXPECT_EQ(failure.details().file, (folder.path() / "absent.cfg").string());
    }
    EXPECT_EQ(displayName(".", "options.cfg"), "options.cfg");
}

TEST(ReplaceFile, KeepsThePermissionBitsAndLeavesNoTemporary) {
    TempFolder folder;
    folder.write("f", "old");
    ::chmod((folder.path() / "f").c_str(), 0640);
    replaceFile(folder.path() / "f", "new", "f");
    EXPECT_EQ(folder.read("f"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.entryCount(), 1u);
}

TEST(ReplaceFile, RemovesTemporariesLeftByAnEarlierCrash) {
    TempFolder folder;
    folder.write("f.tmp.Ab12Cd", "half");
    folder.write("f.tmp.unrelated-name", "keep");
    replaceFile(folder.path() / "f", "new", "f");
    EXPECT_EQ(folder.read("f"), "new");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "f.tmp.Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "f.tmp.unrelated-name"));
}

TEST(ReplaceFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders; the full-disk case covers root";
    }
    TempFolder folder;
    folder.write("f", "old");
    ::chmod(folder.path().c_str(), 0555);
    try {
        replaceFile(folder.path() / "f", "new", "f");
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::CannotWrite);
        EXPECT_EQ(failure.details().file, "f");
    }
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(folder.read("f"), "old");
    EXPECT_EQ(folder.entryCount(), 1u);
}

// A write that fails part-way, as on a full disk: the file size limit stops the temporary after
// a few bytes. Runs in a child so that the limit cannot touch the test program; works as root.
TEST(ReplaceFile, WriteFailingPartWayKeepsTheOldFile) {
    TempFolder folder;
    folder.write("f", "old contents");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            replaceFile(folder.path() / "f", std::string(4096, 'x'), "f");
        } catch (const Failure& failure) {
            ::_exit(failure.kind() == FailureKind::CannotWrite ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: wrong failure kind";
    EXPECT_EQ(folder.read("f"), "old contents");
    EXPECT_EQ(folder.entryCount(), 1u);
}

}  // namespace
}  // namespace vandrel
