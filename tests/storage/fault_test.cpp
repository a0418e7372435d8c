// The data files are never lost or half-written: not on a full disk, not in a folder that cannot
// be written, not when the process is killed in the middle of saving.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "core/failure.h"
#include "storage/atomic_file.h"
#include "storage/highscore_files.h"
#include "storage/settings_file.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

using test::TempFolder;

// A tiny tmpfs of its own for one test. Mounting needs root; elsewhere the test is skipped (the
// file-size-limit test of the writer covers a write failing part-way without it).
class SmallDisk {
  public:
    explicit SmallDisk(const char* size) {
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const TempFolder& folder() const { return folder_; }
    bool makeReadOnly() const {
        return ::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }
    // Fills the disk to the last byte.
    void fill() const {
        std::ofstream filler(folder_.path() / "filler", std::ios::binary);
        const std::string block(512, 'f');
        while (filler.write(block.data(), block.size())) {
        }
        filler.close();
        std::ofstream tail(folder_.path() / "filler", std::ios::binary | std::ios::app);
        while (tail.put('f') && tail.flush()) {
        }
    }

  private:
    TempFolder folder_;
    bool mounted_ = false;
    std::string error_;
};

std::size_t temporaries(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        count += entry.path().filename().string().find(".tmp.") != std::string::npos;
    }
    return count;
}

const SettingsSet otherSettings{"800x600x16", "Software", "Nein",       "Nein",
                                "Leise",      "Laut",     "Save-Render"};

// Saves "options.cfg" and blanks "hsave.hsl" in `folder`, expecting each to fail as CannotWrite
// naming its file.
void expectBothSavesFail(const TempFolder& folder, const char* why) {
    for (const auto& [name, write] :
         {std::pair<const char*, std::function<void()>>{
              "options.cfg", [&] { writeSettings(otherSettings, folder.path()); }},
          {"hsave.hsl", [&] { blankSavedResult(folder.path()); }}}) {
        SCOPED_TRACE(name);
        try {
            write();
            ADD_FAILURE() << "the write succeeded " << why;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::CannotWrite);
            EXPECT_EQ(failure.details().file, (folder.path() / name).string());
        }
    }
}

TEST(Faults, AFullDiskKeepsBothDataFilesWhole) {
    SmallDisk disk("16k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    const auto& folder = disk.folder();
    writeSettings(initialSettings(), folder.path());
    writeSavedResult("250", "3", folder.path());
    const std::string settingsBefore = folder.read("options.cfg");
    const std::string savedBefore = folder.read("hsave.hsl");
    disk.fill();

    expectBothSavesFail(folder, "on a full disk");
    EXPECT_EQ(folder.read("options.cfg"), settingsBefore);
    EXPECT_EQ(folder.read("hsave.hsl"), savedBefore);
    EXPECT_EQ(temporaries(folder.path()), 0u);
    EXPECT_EQ(readSettings(folder.path()), initialSettings());
}

TEST(Faults, AFolderThatCannotBeWrittenKeepsTheFiles) {
    SmallDisk disk("64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    }
    const auto& folder = disk.folder();
    writeSettings(initialSettings(), folder.path());
    writeSavedResult("250", "3", folder.path());
    writeHighscoreList("leer", folder.path());
    const std::string settingsBefore = folder.read("options.cfg");
    ASSERT_TRUE(disk.makeReadOnly()) << std::strerror(errno);

    // Not a permission matter: no rewrite in place either, and the headline says so.
    expectBothSavesFail(folder, "on a read-only file system");
    EXPECT_EQ(folder.read("options.cfg"), settingsBefore);
    EXPECT_EQ(readHighscoreState(folder.path()).savedScore, "250");
}

// Kills a process that saves over and over, at random moments, and reads what it left: always
// the whole old or the whole new file, never a part, whatever the moment of the kill.
TEST(Faults, KillingTheProcessWhileSavingNeverLeavesAPartialFile) {
    TempFolder folder;
    writeSettings(initialSettings(), folder.path());
    blankSavedResult(folder.path());
    writeSettings(otherSettings, folder.path());
    const std::string settingsB = folder.read("options.cfg");
    writeSettings(initialSettings(), folder.path());
    const std::string settingsA = folder.read("options.cfg");
    writeSavedResult("250", "3", folder.path());
    const std::string savedB = folder.read("hsave.hsl");
    blankSavedResult(folder.path());
    const std::string savedA = folder.read("hsave.hsl");

    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    for (int round = 0; round < 60; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) {
                writeSettings(i % 2 ? otherSettings : initialSettings(), folder.path());
                if (i % 2) {
                    writeSavedResult("250", "3", folder.path());
                } else {
                    blankSavedResult(folder.path());
                }
            }
        }
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        const std::string settings = folder.read("options.cfg");
        const std::string saved = folder.read("hsave.hsl");
        ASSERT_TRUE(settings == settingsA || settings == settingsB) << "round " << round;
        ASSERT_TRUE(saved == savedA || saved == savedB) << "round " << round;
        ASSERT_NO_THROW(readSettings(folder.path()));
    }
    // Temporaries a kill left behind are ignored by reading. A save removes them once they are
    // older than any live save's, so here they are made that old.
    const std::time_t stale =
        std::time(nullptr) - std::chrono::seconds(staleTemporaryAge).count() - 60;
    const timespec times[2] = {{stale, 0}, {stale, 0}};
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
    }
    writeSettings(initialSettings(), folder.path());
    blankSavedResult(folder.path());
    EXPECT_EQ(temporaries(folder.path()), 0u);
    EXPECT_EQ(folder.entryCount(), 2u);
}

}  // namespace
}  // namespace vandrel
