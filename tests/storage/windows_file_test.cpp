// The data files on Windows: the same promises as elsewhere, kept with Win32 calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "core/failure.h"
#include "storage/atomic_file.h"
#include "storage/highscore_files.h"
#include "storage/input_file.h"
#include "storage/line_file.h"
#include "storage/settings_file.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Counts entries directly in `folder` whose names contain ".tmp.", the part a save's temporary
// carries after the target name; each match adds one through the bool's conversion to a number.
std::size_t temporaries(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().wstring().find(L".tmp.") != std::wstring::npos;
    }
    return count;
}

// Every field differs from initialSettings, so a write that kept any old line would show in the
// comparison.
const SettingsSet otherSettings{"800x600x16", "Software", "Nein",       "Nein",
                                "Leise",      "Laut",     "Save-Render"};

TEST(WindowsFiles, AGameFolderWithUmlautsWorksAndIsNamedInUtf8) {
    TempFolder root;
    // The folder name holds U+00FC twice and is given as a wide literal, the native form of a
    // Windows path.
    const fs::path folder = root.path() / L"Spiele f\u00FCr J\u00FCrgen";
    fs::create_directory(folder);
    writeSettings(otherSettings, folder);
    writeHighscoreList("leer", folder);
    writeSavedResult("250", "3", folder);
    EXPECT_EQ(readSettings(folder), otherSettings);
    blankSavedResult(folder);
    // After blanking, the saved score reads back as "leer".
    EXPECT_EQ(readHighscoreState(folder).savedScore, "leer");
    EXPECT_EQ(temporaries(folder), 0u);

    fs::remove(folder / L"options.cfg");
    try {
        readSettings(folder);
        ADD_FAILURE() << "a missing file was read";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::FileNotFound);
        // The failure must name the folder in UTF-8, where U+00FC is the two bytes C3 BC.
        EXPECT_NE(failure.details().file.find("Spiele f\xC3\xBCr J\xC3\xBCrgen"), std::string::npos)
            << failure.details().file;
    }
}

TEST(WindowsFiles, OnlyARegularFileIsOpenedAndNothingBlocks) {
    TempFolder folder;
    fs::create_directory(folder.path() / "a folder");
    // A pipe whose one instance is taken: opening it again would have to wait.
    const std::wstring pipeName =
        L"\\\\.\\pipe\\vandrel-test-" + std::to_wstring(::GetCurrentProcessId());
    // Allows one instance only, so once the client below holds it, another open of the same name
    // cannot be served at once.
    const HANDLE server = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                             1, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = ::CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    // No client connects to this second pipe, so an open of it would succeed; it must still be
    // refused because it is not a regular file.
    const HANDLE secondServer = ::CreateNamedPipeW(
        (pipeName + L"-free").c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0, nullptr);

    struct Case {
        fs::path path;
        FailureKind kind;
    };
    const Case cases[] = {
        {folder.path() / "a folder", FailureKind::NotRegularFile},
        {fs::path(pipeName), FailureKind::NotRegularFile},             // busy pipe
        {fs::path(pipeName + L"-free"), FailureKind::NotRegularFile},  // a pipe that would open
        {fs::path(L"\\\\.\\NUL"), FailureKind::NotRegularFile},        // a device
        {folder.path() / "missing.cfg", FailureKind::FileNotFound},
        {folder.path() / "no folder" / "options.cfg", FailureKind::FileNotFound},
    };
    for (const Case& c : cases) {
        // Traces the path's length, not its text.
        SCOPED_TRACE(c.path.u8string().size());
        const ULONGLONG start = ::GetTickCount64();
        try {
            // The second argument is the name a failure reports, which is checked below in place
            // of the path.
            InputFile file(c.path, "the file");
            ADD_FAILURE() << "opened";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << failure.what();
            EXPECT_EQ(failure.details().file, "the file");
        }
        // GetTickCount64 counts milliseconds: every refusal, the busy pipe's included, must come
        // within two seconds.
        EXPECT_LT(::GetTickCount64() - start, 2000u);
    }
    ::CloseHandle(client);
    ::CloseHandle(server);
    ::CloseHandle(secondServer);
}

TEST(WindowsFiles, ReplacingKeepsTheOldFilesAttributesAndLeavesNoTemporary) {
    TempFolder folder;
    writeSettings(initialSettings(), folder.path());
    const fs::path target = folder.path() / "options.cfg";
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    // Some file systems drop the hidden attribute; the test then has nothing to compare and is
    // skipped.
    if ((::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN) == 0) {
        GTEST_SKIP() << "this file system keeps no hidden attribute";
    }
    writeSettings(otherSettings, folder.path());
    EXPECT_EQ(readSettings(folder.path()), otherSettings);
    // The replacement must carry over the hidden attribute of the file it replaced.
    EXPECT_NE(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(temporaries(folder.path()), 0u);
}

TEST(WindowsFiles, AReadOnlyFileIsNotReplaced) {
    TempFolder folder;
    writeSettings(initialSettings(), folder.path());
    const fs::path target = folder.path() / "options.cfg";
    const std::string before = folder.read("options.cfg");
    // A read-only target must not be replaced: the write fails with AccessDenied, the old bytes
    // stay and no temporary remains.
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        writeSettings(otherSettings, folder.path());
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::AccessDenied);
        // The failure names the file as displayName builds it from folder and file name.
        EXPECT_EQ(failure.details().file, displayName(folder.path(), "options.cfg"));
    }
    EXPECT_EQ(folder.read("options.cfg"), before);
    EXPECT_EQ(temporaries(folder.path()), 0u);
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, APreparedReplacementIsAllOrNothing) {
    TempFolder folder;
    writeSavedResult("250", "3", folder.path());
    const std::string before = folder.read("hsave.hsl");
    {
        // Preparing writes the blank into a temporary beside hsave.hsl and leaves the target as it
        // was until a commit.
        PreparedReplacement blank = prepareBlankSavedResult(folder.path());
        EXPECT_EQ(temporaries(folder.path()), 1u);  // written beside the target
        EXPECT_EQ(folder.read("hsave.hsl"), before);
    }  // never committed
    // Destroying an uncommitted replacement removes its temporary and leaves the target whole.
    EXPECT_EQ(temporaries(folder.path()), 0u);
    EXPECT_EQ(folder.read("hsave.hsl"), before);

    // A new file is moved into place (which temporaries a save removes is one table for both
    // systems, in replacement_promises_test.cpp).
    writeSettings(otherSettings, folder.path());
    // No options.cfg exists in this folder yet, so this covers a replacement with no old file to
    // take the place of.
    EXPECT_EQ(readSettings(folder.path()), otherSettings);
}

TEST(WindowsFiles, AFolderInTheTargetsPlaceIsNotReplaced) {
    TempFolder folder;
    // A folder named like the target stands in its place.
    fs::create_directory(folder.path() / "options.cfg");
    try {
        writeSettings(otherSettings, folder.path());
        ADD_FAILURE() << "written";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::NotRegularFile);
    }
    // The folder must survive the refused write, and no temporary may remain.
    EXPECT_TRUE(fs::is_directory(folder.path() / "options.cfg"));
    EXPECT_EQ(temporaries(folder.path()), 0u);
}

}  // namespace
}  // namespace vandrel
