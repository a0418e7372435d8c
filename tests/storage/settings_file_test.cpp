#include "storage/settings_file.h"

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "cipher/failure.h"
#include "tests/support/temp_folder.h"

namespace vandrel {
namespace {

using test::TempFolder;

std::string encipheredFile(const std::vector<std::string>& texts, const std::string& end) {
    std::string bytes;
    for (const std::string& text : texts) {
        bytes += Crypt(text) + end;
    }
    return bytes;
}

const SettingsSet typed{"1920x1080x32", "", "Nein", "Ja", "Mittel", "Leise", "Save-Render"};

TEST(SettingsFile, WritesSevenCryptLinesAndReadsThemBack) {
    TempFolder folder;
    writeSettings(typed, folder.path());
    EXPECT_EQ(folder.read("options.cfg"),
              encipheredFile(std::vector<std::string>(typed.begin(), typed.end()), "\r\n"));
    EXPECT_EQ(readSettings(folder.path()), typed);
    EXPECT_EQ(folder.entryCount(), 1u);
}

TEST(SettingsFile, InitialSettingsAreTheFirstSuggestionsOfTheWindow) {
    EXPECT_EQ(initialSettings(), (SettingsSet{"1024x768x32", "Hardware", "Ja", "Ja", "Normal",
                                              "Normal", "Fast-Render"}));
    EXPECT_EQ(settingIndex("musicVolume"), 5u);
    EXPECT_EQ(settingIndex("volume"), std::nullopt);
}

TEST(SettingsFile, ReadsFilesWrittenWithOtherLineEnds) {
    const std::vector<std::string> texts(typed.begin(), typed.end());
    for (const std::string end : {"\r", "\n"}) {
        TempFolder folder;
        std::string bytes = encipheredFile(texts, end);
        bytes.pop_back();  // the last line may lack its end
        folder.write("options.cfg", bytes);
        EXPECT_EQ(readSettings(folder.path()), typed);
    }
}

TEST(SettingsFile, AnEighthLineIsIgnoredAndDroppedByTheNextWrite) {
    TempFolder folder;
    std::vector<std::string> texts(typed.begin(), typed.end());
    texts.push_back("extra");
    folder.write("options.cfg", encipheredFile(texts, "\r\n") + "\xFF\x01garbage");
    const SettingsSet read = readSettings(folder.path());
    EXPECT_EQ(read, typed);
    writeSettings(read, folder.path());
    texts.pop_back();
    EXPECT_EQ(folder.read("options.cfg"), encipheredFile(texts, "\r\n"));
}

TEST(SettingsFile, SixLinesFailAtTheSeventh) {
    TempFolder folder;
    folder.write("options.cfg", encipheredFile({"a", "b", "c", "d", "e", "f"}, "\r\n"));
    try {
        readSettings(folder.path());
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::PastEndOfFile);
        EXPECT_EQ(failure.details().line, 7u);
    }
}

TEST(SettingsFile, ALineThatDoesNotDecipherNamesFileAndLine) {
    TempFolder folder;
    folder.write("options.cfg", encipheredFile({"a", "b"}, "\r\n") + "PLAIN\r\n" +
                                    encipheredFile({"d", "e", "f", "g"}, "\r\n"));
    try {
        readSettings(folder.path());
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
        EXPECT_EQ(failure.details().line, 3u);
        EXPECT_EQ(failure.details().position, 1u);
        EXPECT_NE(std::string(failure.what()).find("options.cfg"), std::string::npos);
    }
}

TEST(SettingsFile, LinesAreDecipheredInOrderAsTheyAreRead) {
    // A bad first line fails as such, even though the file is also too short.
    TempFolder folder;
    folder.write("options.cfg", "PLAIN\r\n");
    try {
        readSettings(folder.path());
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::InvalidArgument);
        EXPECT_EQ(failure.details().line, 1u);
    }
}

TEST(SettingsFile, ATextThatCannotBeEncipheredLeavesTheOldFileWhole) {
    TempFolder folder;
    writeSettings(initialSettings(), folder.path());
    const std::string before = folder.read("options.cfg");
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
        EXPECT_EQ(folder.read("options.cfg"), before);
        EXPECT_EQ(folder.entryCount(), 1u);
    }
}

}  // namespace
}  // namespace vandrel
