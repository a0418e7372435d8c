// What a save promises on every system, run on Linux and on Windows alike: leftovers of killed
// saves are removed only once they are stale, so that another save under way (or the window's
// prepared blank of "hsave.hsl") keeps its temporary.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "storage/atomic_file.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempFolder;

void save(const fs::path& target, std::string_view content) {
    PreparedReplacement(target, content, target.string()).commit();
}

TEST(ReplacementPromises, ASaveRemovesOnlyStaleTemporaries) {
    struct Case {
        const char* name;  // beside "options.cfg"
        std::chrono::minutes age;
        bool removed;
    };
    const Case cases[] = {
        {"options.cfg.tmp.aB3xY9", 0min, false},  // a save under way
        {"options.cfg.tmp.cD4zW8", 9min, false},  // younger than the limit
        {"options.cfg.tmp.eF5vU7", staleTemporaryAge + 1min, true},
        {"options.cfg.tmp.gH6tS6", 24h, true},
        {"options.cfg.tmp.ownname", 24h, false},  // not a name a save makes
        {"high.hsl.tmp.iJ7rQ5", 24h, false},      // another file's
    };
    TempFolder folder;
    const fs::path target = folder.path() / "options.cfg";
    save(target, "old\r\n");
    for (const Case& c : cases) {
        folder.write(c.name, "left over");
        fs::last_write_time(folder.path() / c.name, fs::file_time_type::clock::now() - c.age);
    }
    save(target, "new\r\n");
    EXPECT_EQ(folder.read("options.cfg"), "new\r\n");
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(folder.path() / c.name), !c.removed) << c.name;
    }
}

// The window prepares the blank of "hsave.hsl" before it sends the score and puts it in place
// after; a save of the same file by another program meanwhile must not take the blank away.
TEST(ReplacementPromises, APreparedReplacementOutlivesAnotherSave) {
    TempFolder folder;
    const fs::path target = folder.path() / "hsave.hsl";
    save(target, "score\r\n");
    PreparedReplacement blank(target, "blank\r\n", target.string());
    save(target, "other\r\n");
    ASSERT_NO_THROW(blank.commit());
    EXPECT_EQ(folder.read("hsave.hsl"), "blank\r\n");
    EXPECT_EQ(folder.entryCount(), 1u);
}

}  // namespace
}  // namespace vandrel
