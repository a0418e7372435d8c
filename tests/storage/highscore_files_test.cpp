/*
 * Tests how the two high-score files are read and blanked. Each test writes the lines of high.hsl
 * and hsave.hsl enciphered with Crypt into a fresh TempFolder, so no state carries between tests.
 * It then reads them back through readHighscoreState. Failures are checked for their kind, for the
 * full path of the file, and for the line number they name.
 */
#include "storage/highscore_files.h"

#include <gtest/gtest.h>

#include <optional>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

using test::TempFolder;

// Writes the bytes exactly as given, adding no line endings. Callers pass the enciphered lines and
// their CR LF ends themselves.
void writeFiles(const TempFolder& folder, const std::string& list, const std::string& saved) {
    folder.write("high.hsl", list);
    folder.write("hsave.hsl", saved);
}

TEST(HighscoreFiles, OnlyAnExactLeerMeansNoList) {
    TempFolder folder;
    // The two enciphered lines of hsave.hsl arrive in order as savedScore ("250") and savedExtra
    // ("7").
    const std::string saved = Crypt("250") + "\r\n" + Crypt("7") + "\r\n";
    writeFiles(folder, Crypt("leer") + "\r\n", saved);
    HighscoreState state = readHighscoreState(folder.path());
    EXPECT_EQ(state.highscoreBaseUrl, "leer");
    EXPECT_FALSE(state.hasHighscoreList());
    EXPECT_EQ(state.savedScore, "250");
    EXPECT_EQ(state.savedExtra, "7");

    writeFiles(folder, Crypt("LEER") + "\r\nignored", saved);
    state = readHighscoreState(folder.path());
    EXPECT_EQ(state.highscoreBaseUrl, "LEER");
    EXPECT_TRUE(state.hasHighscoreList());
}

TEST(HighscoreFiles, BlankingWritesTwoEncipheredLeerLines) {
    TempFolder folder;
    // The second line of hsave.hsl has no line ending, and blanking still replaces the whole file
    // with exactly two ended lines.
    writeFiles(folder, Crypt("http://127.0.0.1/hs?d=") + "\r\n",
               Crypt("250") + "\r\n" + Crypt("x"));
    blankSavedResult(folder.path());
    EXPECT_EQ(folder.read("hsave.hsl"), Crypt("leer") + "\r\n" + Crypt("leer") + "\r\n");
    const HighscoreState state = readHighscoreState(folder.path());
    EXPECT_EQ(state.savedScore, "leer");
    EXPECT_EQ(state.savedExtra, "leer");
    // The blank marker is not a number, so scoreValue gives no score for a blanked file.
    EXPECT_EQ(scoreValue(state.savedScore), std::nullopt);
}

TEST(HighscoreFiles, MissingOrShortFilesFailNamingFileAndLine) {
    struct Case {
        const char* name;
        std::optional<std::string> list, saved;
        FailureKind kind;
        std::string file;
        std::size_t line;
    };
    const std::string list = Crypt("http://h/") + "\r\n";
    const Case cases[] = {
        {"no high.hsl", std::nullopt, Crypt("1"), FailureKind::FileNotFound, "high.hsl", 0},
        {"no hsave.hsl", list, std::nullopt, FailureKind::FileNotFound, "hsave.hsl", 0},
        {"empty high.hsl", "", Crypt("1") + "\r\n" + Crypt("2"), FailureKind::PastEndOfFile,
         "high.hsl", 1},
        {"one line in hsave.hsl", list, Crypt("1") + "\r\n", FailureKind::PastEndOfFile,
         "hsave.hsl", 2},
        {"plain leer", "leer\r\n", Crypt("1") + "\r\n" + Crypt("2"), FailureKind::InvalidArgument,
         "high.hsl", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.list)
            folder.write("high.hsl", *c.list);
        if (c.saved)
            folder.write("hsave.hsl", *c.saved);
        try {
            readHighscoreState(folder.path());
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind);
            EXPECT_EQ(failure.details().file, (folder.path() / c.file).string());
            EXPECT_EQ(failure.details().line, c.line);
        }
    }
}

}  // namespace
}  // namespace vandrel
