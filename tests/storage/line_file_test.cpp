/*
 * Tests readLines, which reads a given number of lines from a named file in a folder, and
 * displayName. The tests cover splitting at CR LF, CR or LF, and failing with PastEndOfFile at the
 * first missing line. They also check FileNotFound with the full path, and a read of a huge line
 * that must stop early, measured in a child process.
 */
#include "storage/line_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/failure.h"
#include "tests/support/child_process.h"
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
    // CR LF is one ending, but LF followed by CR is two, so "a\n\rb" gives "a" and an empty line.
    // With two lines asked, "mixed" never reaches "d".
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
        // Asks for 2 lines, so lines past the second are neither returned nor checked.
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
    // With "." as the folder the display name is the bare file name.
    EXPECT_EQ(displayName(".", "options.cfg"), "options.cfg");
}

// No line can be longer than the key, so reading stops at the first character past it, however
// large the file: memory stays small and the failure comes at once. The file is sparse, so
// making it costs nothing; read in a child to measure that child's peak memory.
TEST(ReadLines, AnEnormousLineFailsAtCharacter85InLittleMemory) {
    // The file is 64 << 20 = 67108864 bytes (64 MiB) of zero bytes, made by truncate without
    // writing them.
    constexpr off_t size = 64 << 20;
    // The allowance is 16 << 10 = 16384 KiB, a quarter of the file, so reading the whole file into
    // memory would exceed it.
    constexpr long allowedGrowthKiB = 16 << 10;
    const std::pair<std::string, std::size_t> cases[] = {{"", 1}, {"a\r\nb\r\n", 3}};
    for (const auto& [start, line] : cases) {
        SCOPED_TRACE(line);
        TempFolder folder;
        folder.write("options.cfg", start);
        ASSERT_EQ(::truncate((folder.path() / "options.cfg").c_str(), size), 0);
        const test::ChildOutcome outcome =
            test::runInChild([&] { readLines(folder.path(), "options.cfg", 7); });
        EXPECT_EQ(outcome.kind, FailureKind::InvalidArgument) << outcome;
        EXPECT_EQ(outcome.file, (folder.path() / "options.cfg").string());
        // The message must name the line of the run and character 85, the point where reading
        // stops.
        EXPECT_NE(outcome.message.find("line " + std::to_string(line) + ", character 85"),
                  std::string::npos)
            << outcome.message;
        EXPECT_LT(outcome.memoryGrowthKiB, allowedGrowthKiB);
    }
}

}  // namespace
}  // namespace vandrel
