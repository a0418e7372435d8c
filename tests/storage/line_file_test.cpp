#include "storage/line_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/failure.h"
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

}  // namespace
}  // namespace vandrel
