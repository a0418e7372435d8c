// The data files' paths on Windows: a type of their own, which must take paths apart and put them
// together exactly as std::filesystem::path does there.

#include "storage/file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

// Plain names, roots of every kind, runs of separators of both kinds, dots and dot-dots in every
// position, and names that merely look like them.
const wchar_t* const paths[] = {
    L"",
    L".",
    L"..",
    L"...",
    L"options.cfg",
    L"a\\b",
    L"a/b",
    L"a//b",
    L"a\\/b\\",
    L"a/b//",
    L"C:",
    L"C:x",
    L"C:x\\y",
    L"C:\\",
    L"C:/",
    L"C:\\\\x",
    L"C://",
    L"C:.",
    L"C:\\x\\",
    L"c:/x/./y/../z",
    L"D:\\Spiele",
    L"\\",
    L"/",
    L"//",
    L"///x",
    L"///",
    L"//x",
    L"\\x",
    L"\\\\server",
    L"\\\\server\\share",
    L"//server/share/x/",
    L"\\\\?\\C:\\x",
    L"\\\\.\\pipe\\x",
    L"a/.",
    L"a/./",
    L"./a",
    L".\\.\\a",
    L"./",
    L"a/..",
    L"a/../",
    L"a/../..",
    L"a/../../",
    L"../a/../..",
    L".././..",
    L"a/b/../../..",
    L"a/b/c/../../d",
    L"a/../b/./c/",
    L"C:..",
    L"C:a\\..",
    L"C:\\..",
    L"C:\\a\\..\\..\\b",
    L"\\..\\a",
    L"..a/b../.a./a.",
    L"x:y",
    L"1:",
    L"Spiele f\u00FCr J\u00FCrgen\\options.cfg",
};

// Uses std::filesystem::path as the reference for every entry. It compares each decomposition
// query, lexical normalization and UTF-8 conversion, then joins the entry with each of the 56
// entries (3136 joins). The joins include absolute and drive-qualified right-hand sides, where
// operator/ replaces or keeps parts of the left.
TEST(FilePath, TakesPathsApartAndJoinsThemAsTheStandardLibrary) {
    for (const wchar_t* text : paths) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        const std::filesystem::path standard(text);
        const FilePath path{std::wstring(text)};
        EXPECT_EQ(path.filename().native(), standard.filename().native());
        EXPECT_EQ(path.parent_path().native(), standard.parent_path().native());
        EXPECT_EQ(path.has_parent_path(), standard.has_parent_path());
        EXPECT_EQ(path.has_filename(), standard.has_filename());
        EXPECT_EQ(path.has_relative_path(), standard.has_relative_path());
        EXPECT_EQ(path.is_absolute(), standard.is_absolute());
        EXPECT_EQ(path.is_relative(), standard.is_relative());
        EXPECT_EQ(path.lexically_normal().native(), standard.lexically_normal().native());
        EXPECT_EQ(path.u8string(), standard.u8string());
        for (const wchar_t* next : paths) {
            EXPECT_EQ((path / FilePath(next)).native(), (standard / next).native())
                << "joined with \"" << next << '"';
        }
    }
}

// Where std::filesystem::absolute reports an error for an entry, absolutePath must return that
// entry unchanged rather than fail.
TEST(FilePath, IsMadeAbsoluteAsTheStandardLibraryMakesIt) {
    for (const wchar_t* text : paths) {
        SCOPED_TRACE(testing::Message() << '"' << text << '"');
        std::error_code error;
        const std::filesystem::path standard = std::filesystem::absolute(text, error);
        EXPECT_EQ(absolutePath(FilePath(text)).native(),
                  error ? std::wstring(text) : standard.native());
    }
}

TEST(FilePath, NarrowTextsAreUtf8) {
    // The narrow constructor must decode UTF-8, turning each two-byte sequence into one wide
    // character so both sides match.
    EXPECT_EQ(FilePath("Spiele f\xC3\xBCr J\xC3\xBCrgen").native(), L"Spiele f\u00FCr J\u00FCrgen");
    EXPECT_EQ(FilePath(std::u8string(u8"J\u00FCrgen")).native(), L"J\u00FCrgen");
    EXPECT_EQ(FilePath(L"\u20AC").u8string(), u8"\u20AC");
    // Joining "." and a name and then normalizing drops the dot element, leaving the bare name.
    EXPECT_EQ((FilePath(".") / "options.cfg").lexically_normal().native(), L"options.cfg");
}

// isFolder is false for a regular file and for a missing path. pathExists must report a path under
// a missing folder as absent rather than fail.
TEST(FilePath, TellsFoldersFromFilesAndMissingPaths) {
    test::TempFolder folder;
    folder.write("options.cfg", "x");
    const FilePath root = folder.path();
    EXPECT_TRUE(isFolder(root));
    EXPECT_TRUE(pathExists(root));
    EXPECT_FALSE(isFolder(root / "options.cfg"));
    EXPECT_TRUE(pathExists(root / "options.cfg"));
    EXPECT_FALSE(isFolder(root / "missing"));
    EXPECT_FALSE(pathExists(root / "missing"));
    EXPECT_FALSE(pathExists(root / "missing" / "options.cfg"));
}

}  // namespace
}  // namespace vandrel
