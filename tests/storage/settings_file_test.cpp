/*
 * Checks that writeSettings and readSettings keep seven settings as seven lines in options.cfg,
 * each enciphered by Crypt on its own and followed by a plain line end. Reading accepts other line
 * ends, ignores what follows the seventh line, and reports a short or damaged file with the line
 * and position concerned. A failed write leaves the previous bytes and no second entry behind.
 */
#include "storage/settings_file.h"

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

using test::TempFolder;

// Builds the bytes expected on disk: each text is enciphered separately and the line end is
// appended unenciphered, so seven texts with "\r\n" give seven enciphered lines each ending in a
// plain "\r\n".
std::string encipheredFile(const std::vector<std::string>& texts, const std::string& end) {
    std::string bytes;
    for (const std::string& text : texts) {
        bytes += Crypt(text) + end;
    }
    return bytes;
}

// The second setting is empty, so the round trip also shows that an empty line is kept as a
// setting and not skipped.
const SettingsSet typed{"1920x1080x32", "", "Nein", "Ja", "Mittel", "Leise", "Save-Render"};

TEST(SettingsFile, WritesSevenCryptLinesAndReadsThemBack) {
    TempFolder folder;
    writeSettings(typed, folder.path());
    EXPECT_EQ(folder.read("options.cfg"),
              encipheredFile(std::vector<std::string>(typed.begin(), typed.end()), "\r\n"));
    EXPECT_EQ(readSettings(folder.path()), typed);
    // One entry means the save left no temporary beside options.cfg.
    EXPECT_EQ(folder.entryCount(), 1u);
}

TEST(SettingsFile, InitialSettingsAreTheFirstSuggestionsOfTheWindow) {
    EXPECT_EQ(initialSettings(), (SettingsSet{"1024x768x32", "Hardware", "Ja", "Ja", "Normal",
                                              "Normal", "Fast-Render"}));
    EXPECT_EQ(settingIndex("musicVolume"), 5u);
    // An unknown name gives no index instead of a failure.
    EXPECT_EQ(settingIndex("volume"), std::nullopt);
}

TEST(SettingsFile, ReadsFilesWrittenWithOtherLineEnds) {
    const std::vector<std::string> texts(typed.begin(), typed.end());
    for (const std::string end : {"\r", "\n"}) {
        TempFolder folder;
        std::string bytes = encipheredFile(texts, end);
        // With a one-character end, pop_back removes exactly the last end, so the file stops right
        // after the seventh enciphered text.
        bytes.pop_back();  // the last line may lack its end
        folder.write("options.cfg", bytes);
        EXPECT_EQ(readSettings(folder.path()), typed);
    }
}

TEST(SettingsFile, AnEighthLineIsIgnoredAndDroppedByTheNextWrite) {
    TempFolder folder;
    std::vector<std::string> texts(typed.begin(), typed.end());
    texts.push_back("extra");
    // The bytes appended after the eighth line have no line end of their own; the expected rewrite
    // below holds only the seven typed lines.
    folder.write("options.cfg", encipheredFile(texts, "\r\n") + "\xFF\x01garbage");
    const SettingsSet read = readSettings(folder.path());
    EXPECT_EQ(read, typed);
    writeSettings(read, folder.path());
    texts.pop_back();
    EXPECT_EQ(folder.read("options.cfg"), encipheredFile(texts, "\r\n"));
}

TEST(SettingsFile, AShortOrDamagedFileFailsAtTheLineConcerned) {
    struct Case {
        const char* name;
        std::string bytes;
        FailureKind kind;
        std::size_t line, position;
    };
    const Case cases[] = {
        {"six lines", encipheredFile({"a", "b", "c", "d", "e", "f"}, "\r\n"),
         FailureKind::PastEndOfFile, 7, 0},
        {"a plain third line",
         encipheredFile({"a", "b"}, "\r\n") + "PLAIN\r\n" +
             encipheredFile({"d", "e", "f", "g"}, "\r\n"),
         FailureKind::InvalidArgument, 3, 1},
        // Lines are deciphered as they are read: a bad first line fails as such, even though
        // the file is also too short.
        {"one plain line", "PLAIN\r\n", FailureKind::InvalidArgument, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.write("options.cfg", c.bytes);
        try {
            readSettings(folder.path());
            ADD_FAILURE() << "read without failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind);
            EXPECT_EQ(failure.details().line, c.line);
            EXPECT_EQ(failure.details().position, c.position);
            // The message itself must name the file, not only the details.
            EXPECT_NE(std::string(failure.what()).find("options.cfg"), std::string::npos);
        }
    }
}

TEST(SettingsFile, ATextThatCannotBeEncipheredLeavesTheOldFileWhole) {
    TempFolder folder;
    writeSettings(initialSettings(), folder.path());
    const std::string before = folder.read("options.cfg");
    // The literal is split so that the escape \xDF ends before "e"; written together, the hex
    // escape would also take the e as a digit.
    for (const std::string& bad : {std::string("Gr\xF6\xDF"
                                               "e"),
                                   std::string(85, 'x')}) {
        SettingsSet settings = typed;
        settings[6] = bad;
        try {
            writeSettings(settings, folder.path());
            FAIL();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
            EXPECT_EQ(failure.details().line, 7u);
        }
        // Each refused text must leave the old bytes and no temporary.
        EXPECT_EQ(folder.read("options.cfg"), before);
        EXPECT_EQ(folder.entryCount(), 1u);
    }
}

}  // namespace
}  // namespace vandrel
