// Every way a data file can fail to be read or saved ends in the failure that names its cause and
// the file, never in a hang or in the wrong headline. Each case runs in a child process, as a user
// without root's rights (so that permissions count) and with an alarm (so that a read that would
// block fails the test instead of hanging it).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/failure.h"
#include "storage/highscore_files.h"
#include "storage/line_file.h"
#include "storage/settings_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::ChildOutcome;
using test::RunAs;
using test::runInChild;
using test::TempFolder;

constexpr unsigned promptly = 5;  // seconds; every case here takes milliseconds

// A game folder with the three files, owned by the unprivileged user.
class GameFolder {
  public:
    GameFolder() {
        ::chmod(top_.path().c_str(), 0755);
        fs::create_directory(path());
        writeSettings(initialSettings(), path());
        writeHighscoreList("http://127.0.0.1/hs?d=", path());
        writeSavedResult("250", "3", path());
        for (const auto& entry : fs::directory_iterator(top_.path())) {
            test::giveToUnprivileged(entry.path());
        }
        for (const auto& entry : fs::directory_iterator(path())) {
            test::giveToUnprivileged(entry.path());
        }
    }
    ~GameFolder() { ::chmod(path().c_str(), 0755); }
    fs::path path() const { return top_.path() / "game"; }
    const fs::path& top() const { return top_.path(); }

    // Puts something else in the place of `name`.
    void replaceBy(std::string_view name, const std::function<void(const fs::path&)>& make) const {
        const fs::path file = path() / name;
        fs::remove(file);
        make(file);
    }

  private:
    TempFolder top_;
};

void makePipe(const fs::path& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
}
void makeFolder(const fs::path& at) {
    fs::create_directory(at);
}
void linkToDevice(const fs::path& at) {
    fs::create_symlink("/dev/zero", at);
}

// A pipe or a device named like a data file would block a reader for ever or feed it without end.
TEST(StorageFailures, PipesAndDevicesInAFilesPlaceAreRefusedAtOnce) {
    struct File {
        std::string_view name;
        std::function<void(const fs::path&)> read, write;
    };
    const File files[] = {
        {settingsFileName, [](const fs::path& f) { readSettings(f); },
         [](const fs::path& f) { writeSettings(initialSettings(), f); }},
        {highscoreListFileName, [](const fs::path& f) { readHighscoreState(f); },
         [](const fs::path& f) { writeHighscoreList("leer", f); }},
        {savedResultFileName, [](const fs::path& f) { readHighscoreState(f); },
         [](const fs::path& f) { blankSavedResult(f); }},
    };
    for (const File& file : files) {
        using Make = void (*)(const fs::path&);
        for (const auto& [what, make] :
             {std::pair<const char*, Make>{"pipe", makePipe}, {"device", linkToDevice}}) {
            SCOPED_TRACE(std::string(file.name) + " is a " + what);
            GameFolder folder;
            folder.replaceBy(file.name, make);
            const std::string name = displayName(folder.path(), file.name);
            for (const auto& operation : {file.read, file.write}) {
                const ChildOutcome outcome =
                    runInChild([&] { operation(folder.path()); }, RunAs::Self, promptly);
                EXPECT_EQ(outcome.kind, FailureKind::NotRegularFile) << outcome;
                EXPECT_EQ(outcome.file, name);
            }
            EXPECT_TRUE(fs::is_fifo(folder.path() / file.name) ||
                        fs::is_symlink(folder.path() / file.name));
        }
    }
}

struct CauseCase {
    const char* name;
    std::function<void(const GameFolder&)> arrange;
    FailureKind kind;
    RunAs as = RunAs::Unprivileged;
    const char* folder = "game";  // where the operation looks for "options.cfg"
};

template <std::size_t N>
void expectCauses(const CauseCase (&cases)[N],
                  const std::function<void(const fs::path&)>& operation) {
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameFolder folder;
        c.arrange(folder);
        const fs::path where = folder.top() / c.folder;
        const ChildOutcome outcome = runInChild([&] { operation(where); }, c.as, promptly);
        EXPECT_EQ(outcome.kind, c.kind) << outcome;
        EXPECT_EQ(outcome.file, displayName(where, settingsFileName));
    }
}

void withSettings(const GameFolder& folder, const std::function<void(const fs::path&)>& make) {
    folder.replaceBy(settingsFileName, make);
}

TEST(StorageFailures, ReadingNamesTheCause) {
    const CauseCase cases[] = {
        {"missing", [](const GameFolder& f) { fs::remove(f.path() / settingsFileName); },
         FailureKind::FileNotFound},
        {"a file where the folder belongs", [](const GameFolder&) {}, FailureKind::FileNotFound,
         RunAs::Unprivileged, "game/high.hsl"},
        {"a folder in its place", [](const GameFolder& f) { withSettings(f, makeFolder); },
         FailureKind::NotRegularFile},
        {"a pipe in its place", [](const GameFolder& f) { withSettings(f, makePipe); },
         FailureKind::NotRegularFile},
        {"a link to a device", [](const GameFolder& f) { withSettings(f, linkToDevice); },
         FailureKind::NotRegularFile},
        {"not readable",
         [](const GameFolder& f) { ::chmod((f.path() / settingsFileName).c_str(), 0200); },
         FailureKind::AccessDenied},
        {"a folder that may not be entered",
         [](const GameFolder& f) { ::chmod(f.path().c_str(), 0600); }, FailureKind::AccessDenied},
        // A regular file whose reading fails: the memory of the reading process at address 0.
        {"a read error",
         [](const GameFolder& f) {
             withSettings(f, [](const fs::path& at) { fs::create_symlink("/proc/self/mem", at); });
         },
         FailureKind::CannotRead, RunAs::Self},
    };
    expectCauses(cases, [](const fs::path& folder) { readSettings(folder); });
}

TEST(StorageFailures, SavingNamesTheCause) {
    const CauseCase cases[] = {
        {"a missing folder", [](const GameFolder&) {}, FailureKind::FileNotFound,
         RunAs::Unprivileged, "absent"},
        {"a file where the folder belongs", [](const GameFolder&) {}, FailureKind::FileNotFound,
         RunAs::Unprivileged, "game/high.hsl"},
        {"a folder in its place", [](const GameFolder& f) { withSettings(f, makeFolder); },
         FailureKind::NotRegularFile},
        {"a link to a device", [](const GameFolder& f) { withSettings(f, linkToDevice); },
         FailureKind::NotRegularFile},
        {"a read-only file",
         [](const GameFolder& f) { ::chmod((f.path() / settingsFileName).c_str(), 0444); },
         FailureKind::AccessDenied},
        {"no file in a folder that may not be written",
         [](const GameFolder& f) {
             fs::remove(f.path() / settingsFileName);
             ::chmod(f.path().c_str(), 0555);
         },
         FailureKind::AccessDenied},
        {"a loop of links",
         [](const GameFolder& f) {
             withSettings(f, [](const fs::path& at) { fs::create_symlink("options.cfg", at); });
         },
         FailureKind::CannotWrite},
    };
    expectCauses(cases, [](const fs::path& folder) { writeSettings(initialSettings(), folder); });
}

}  // namespace
}  // namespace vandrel
