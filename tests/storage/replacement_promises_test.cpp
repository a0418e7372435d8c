// What a save promises on every system, run on Linux and on Windows alike: leftovers of killed
// saves are removed only once they are stale, so that another save under way (or the window's
// prepared blank of "hsave.hsl") keeps its temporary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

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

enum class Kind { File, Folder, Fifo, Link };

// Makes `path` as a `kind` last changed `age` ago. A link leads to "link-target" beside it, which
// is made as old, so that a save that followed the link would see a stale file.
void leave(const fs::path& path, Kind kind, std::chrono::minutes age) {
    switch (kind) {
        case Kind::File:
            std::ofstream(path, std::ios::binary) << "left over";
            break;
        case Kind::Folder:
            fs::create_directory(path);
            break;
        case Kind::Fifo:
#ifndef _WIN32
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
#endif
            break;
        case Kind::Link:
            fs::create_symlink("link-target", path);
            leave(path.parent_path() / "link-target", Kind::File, age);
            break;
    }
#ifdef _WIN32
    // Through a handle that may be a folder's: the C++ library sets a time by the path, which
    // Wine refuses for a folder.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    constexpr std::uint64_t ticksPerSecond = 10'000'000;  // file times count 100 ns
    const std::uint64_t ticks = ((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime) -
                                std::chrono::seconds(age).count() * ticksPerSecond;
    const FILETIME then{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = ::SetFileTime(handle, nullptr, nullptr, &then);
    ::CloseHandle(handle);
    ASSERT_TRUE(set) << path;
#else
    const auto then = std::time(nullptr) - std::chrono::seconds(age).count();
    const timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
#endif
}

// A killed save leaves its temporary; the next save removes it once it is surely stale. Anything
// that may be another save's live temporary, or is not a temporary at all, stays.
TEST(ReplacementPromises, ASaveRemovesOnlyStaleTemporaries) {
    struct Case {
        const char* name;  // beside "options.cfg"
        Kind kind;
        std::chrono::minutes age;
        bool removed;
    };
    const auto stale = std::chrono::duration_cast<std::chrono::minutes>(staleTemporaryAge) + 1min;
    std::vector<Case> cases = {
        {"options.cfg.tmp.aB3xY9", Kind::File, 0min, false},          // a save under way
        {"options.cfg.tmp.cD4zW8", Kind::File, stale - 2min, false},  // younger than the limit
        {"options.cfg.tmp.eF5vU7", Kind::File, stale, true},
        {"options.cfg.tmp.gH6tS6", Kind::File, 24h * 30, true},
        {"options.cfg.tmp.Qr90St", Kind::Folder, stale, false},  // never a save's own
        {"options.cfg.tmp.ownname", Kind::File, stale, false},   // not a name a save makes
        {"options.cfg.tmp.Ab-2Cd", Kind::File, stale, false},
        {"options.cfg.tmp.Ab12C", Kind::File, stale, false},
        {"high.hsl.tmp.iJ7rQ5", Kind::File, stale, false},  // another file's
    };
#ifndef _WIN32
    cases.push_back({"options.cfg.tmp.Mn78Op", Kind::Fifo, stale, false});
    cases.push_back({"options.cfg.tmp.Uv12Wx", Kind::Link, stale, false});
#endif
    TempFolder folder;
    const fs::path target = folder.path() / "options.cfg";
    save(target, "old\r\n");
    for (const Case& c : cases) {
        leave(folder.path() / c.name, c.kind, c.age);
    }
    save(target, "new\r\n");
    EXPECT_EQ(folder.read("options.cfg"), "new\r\n");
#ifndef _WIN32
    EXPECT_EQ(folder.read("link-target"), "left over");
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(fs::symlink_status(folder.path() / c.name)), !c.removed) << c.name;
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
