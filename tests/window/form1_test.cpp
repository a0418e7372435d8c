/*
 * Checks the Form1 window model through a Scenario, which from its use here holds a folder with
 * options.cfg, hsave.hsl and high.hsl, a FakeHost that records prompts, navigations, reports and
 * the end status, and the form itself. Most tests call load first, drive the form through type,
 * click or handle with Form1 events, and then judge it by the host's records, the control states
 * and the files' bytes. Scenario's arguments set the list address, the saved score and the extra
 * text; as the submissions below show, the defaults are listAddress, "250" and "5". A failure is
 * recognised by comparing the last report's headline with FakeHost::headlineOf for the expected
 * kind.
 */
#include "window/form1.h"

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "submission/submission.h"
#include "submission/web_address.h"
#include "tests/window/scenario.h"

namespace vandrel {
namespace {

using test::listAddress;
using test::Scenario;

// Nothing is loaded here, so these are the values the form is built with; Command3 starts visible
// but disabled.
TEST(Form1, CreatedStateFollowsTheLayoutTable) {
    Scenario scenario;
    EXPECT_EQ(scenario.form.control(ControlId::Combo7).text, "Fast-Render");
    EXPECT_EQ(scenario.form.control(ControlId::Combo1).suggestions.size(), 8u);
    EXPECT_EQ(scenario.form.control(ControlId::Label3).text, "Rendermodus::");
    EXPECT_EQ(scenario.form.control(ControlId::Label3).tabIndex, 15);
    EXPECT_EQ(scenario.form.control(ControlId::Command3).geometry,
              (Geometry{1560, 5400, 1815, 495}));
    EXPECT_TRUE(scenario.form.control(ControlId::Command3).visible);
    EXPECT_FALSE(scenario.form.control(ControlId::Command3).enabled);
    EXPECT_EQ(scenario.form.control(ControlId::Label8).foreground, Colour::fixed(0, 0, 255));
    // At start the focus is on the focusable control with the lowest tab index.
    EXPECT_EQ(scenario.form.initialFocus(), ControlId::Combo1);
    // The tab indices of ids 1 up to controlCount - 1 must all be present and strictly rising in
    // id order; id 0 is left out of the check.
    int lastTab = -1;
    for (std::size_t i = 1; i < controlCount; ++i) {
        const Control& c = scenario.form.control(static_cast<ControlId>(i));
        ASSERT_TRUE(c.tabIndex.has_value()) << c.name;
        EXPECT_GT(*c.tabIndex, lastTab) << c.name;
        lastTab = *c.tabIndex;
    }
}

// With "leer" as the list address, Command3 is hidden and disabled, and Command1 and Command2
// widen to share the row, the first ending at 240 + 2175 = 2415, left of 2520. With an address,
// the narrow pair ends at 1455 and starts at 3480, leaving room for Command3 from 1560 to 1560 +
// 1815 = 3375. The match is case-sensitive, so "LEER" counts as an address. Command3 is enabled
// only for a score above zero; blanks around it, as in " 7 ", are accepted.
TEST(Form1, LoadArrangesTheButtonRowByListAndScore) {
    struct Case {
        const char* list;
        const char* score;
        bool visible, enabled;
        Geometry command1, command2;
    };
    const Geometry narrow1{240, 5400, 1215, 495}, narrow2{3480, 5400, 1215, 495};
    const Geometry wide1{240, 5400, 2175, 495}, wide2{2520, 5400, 2175, 495};
    const Case cases[] = {
        {"leer", "250", false, false, wide1, wide2},
        {"leer", "leer", false, false, wide1, wide2},
        {listAddress, "250", true, true, narrow1, narrow2},
        {listAddress, " 7 ", true, true, narrow1, narrow2},
        {listAddress, "0", true, false, narrow1, narrow2},
        {listAddress, "-5", true, false, narrow1, narrow2},
        {listAddress, "leer", true, false, narrow1, narrow2},
        {"LEER", "250", true, true, narrow1, narrow2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.score);
        Scenario scenario(c.list, c.score, "5");
        ASSERT_TRUE(scenario.load()) << scenario.host.reports.front();
        EXPECT_EQ(scenario.form.control(ControlId::Command3).visible, c.visible);
        EXPECT_EQ(scenario.form.control(ControlId::Command3).enabled, c.enabled);
        EXPECT_EQ(scenario.form.control(ControlId::Command1).geometry, c.command1);
        EXPECT_EQ(scenario.form.control(ControlId::Command2).geometry, c.command2);
    }
}

// Settings 0 and 4 differ from initialSettings, the latter being empty. Load must show every
// stored text exactly, the empty one included, and leave the suggestion list as it was created.
TEST(Form1, LoadShowsStoredTextsUnchanged) {
    Scenario scenario;
    SettingsSet settings = initialSettings();
    settings[0] = "1920x1080x32";
    settings[4] = "";
    writeSettings(settings, scenario.folder.path());
    ASSERT_TRUE(scenario.load());
    for (std::size_t i = 0; i < settingsCount; ++i) {
        EXPECT_EQ(scenario.form.control(comboForSetting(i)).text, settings[i]);
    }
    EXPECT_EQ(scenario.form.highscoreState().highscoreBaseUrl, listAddress);
    EXPECT_EQ(scenario.form.control(ControlId::Combo1).suggestions.front(), "640x480x16");
}

TEST(Form1, LoadFailureIsReportedAndNamesTheKind) {
    struct Case {
        const char* missingFile;
        const char* score;
        FailureKind kind;
    };
    const Case cases[] = {
        {"options.cfg", "250", FailureKind::FileNotFound},
        {"hsave.hsl", "250", FailureKind::FileNotFound},
        {"high.hsl", "250", FailureKind::FileNotFound},
        {"", "1000000000000000000000000000000000000000", FailureKind::Overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missingFile);
        Scenario scenario(listAddress, c.score, "5");
        // An empty name removes nothing; that case instead fails on the 40-digit score, which
        // overflows.
        if (*c.missingFile != '\0') {
            std::filesystem::remove(scenario.folder.path() / c.missingFile);
        }
        EXPECT_FALSE(scenario.load());
        EXPECT_EQ(scenario.host.reportedHeadline(), test::FakeHost::headlineOf(c.kind));
        // Every failure names its file, the overflowing score included, and ends the program.
        const std::string file =
            (scenario.folder.path() / (*c.missingFile ? c.missingFile : "hsave.hsl")).string();
        // For the overflow the named file is hsave.hsl, and only in that case does the report also
        // contain "Zeile".
        EXPECT_NE(scenario.host.reports.back().find(file), std::string::npos);
        EXPECT_EQ(scenario.host.reports.back().find("Zeile") != std::string::npos,
                  *c.missingFile == '\0');
        // Every load failure here ends the program with status 1.
        EXPECT_EQ(scenario.host.endedWith, 1);
    }
}

TEST(Form1, ApplyWritesWhatTheListsHoldAndLeavesHighscoreFilesAlone) {
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    const std::string savedBefore = scenario.folder.read("hsave.hsl");
    const int changesBefore = scenario.host.changes;
    scenario.type(ControlId::Resolution, "800x600x32");
    scenario.type(ControlId::SoundEffects, "Mittel");
    // The user's own text is not shown back to the toolkit.
    EXPECT_EQ(scenario.host.changes, changesBefore);
    ASSERT_TRUE(scenario.click(ControlId::Apply));
    // Two applies in a row must produce the same options.cfg bytes.
    const std::string first = scenario.folder.read("options.cfg");
    ASSERT_TRUE(scenario.click(ControlId::Apply));
    EXPECT_EQ(scenario.folder.read("options.cfg"), first);

    const SettingsSet read = readSettings(scenario.folder.path());
    EXPECT_EQ(read[0], "800x600x32");
    EXPECT_EQ(read[4], "Mittel");
    // Setting 6 was never typed into and keeps the value it was created with.
    EXPECT_EQ(read[6], "Fast-Render");
    // Applying writes options.cfg only; the saved result and the running program stay as they
    // were.
    EXPECT_EQ(scenario.folder.read("hsave.hsl"), savedBefore);
    EXPECT_FALSE(scenario.host.endedWith.has_value());
}

TEST(Form1, FailedApplyKeepsTheOldFileAndReports) {
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    const std::string before = scenario.folder.read("options.cfg");
    scenario.type(ControlId::Acceleration,
                  "Gr\xFC\xDF"
                  "e");
    // The Acceleration text is refused with InvalidArgument, and options.cfg keeps its earlier
    // bytes rather than any part of the new settings.
    EXPECT_FALSE(scenario.click(ControlId::Apply));
    EXPECT_EQ(scenario.host.reportedHeadline(),
              test::FakeHost::headlineOf(FailureKind::InvalidArgument));
    EXPECT_EQ(scenario.folder.read("options.cfg"), before);
}

TEST(Form1, QuitEndsWithoutSaving) {
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    const std::string before = scenario.folder.read("options.cfg");
    scenario.type(ControlId::WaterDetails, "Nein");
    // Quit hides the window and ends with status 0, and the WaterDetails text typed before it is
    // not written.
    ASSERT_TRUE(scenario.click(ControlId::Quit));
    EXPECT_TRUE(scenario.host.hidden);
    EXPECT_EQ(scenario.host.endedWith, 0);
    EXPECT_EQ(scenario.folder.read("options.cfg"), before);
}

TEST(Form1, SubmissionSendsTheRecordBlanksTheResultAndDisablesTheButton) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        const char* score;
        const char* extra;
        const char* record;
    };
    // A record is name, score, extra and name again, each padded with ';' to ten characters. The
    // name is cut to ten ("Abcdefghijklmn" becomes "Abcdefghij"), but a longer score is kept
    // whole, so a 12-digit score gives 10 + 12 + 10 + 10 = 42 characters. An extra of exactly ten
    // gets no padding, and semicolons in the name are copied unchanged.
    const Case cases[] = {
        {"Ace", "Ace", "1234", "5", "Ace;;;;;;;1234;;;;;;5;;;;;;;;;Ace;;;;;;;"},
        {"14 characters", "Abcdefghijklmn", "250", "5", "Abcdefghij250;;;;;;;5;;;;;;;;;Abcdefghij"},
        {"12-character score", "Ace", "123456789012", "5",
         "Ace;;;;;;;1234567890125;;;;;;;;;Ace;;;;;;;"},
        {"semicolons kept", "a;b", "7", "0123456789", "a;b;;;;;;;7;;;;;;;;;0123456789a;b;;;;;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario(listAddress, c.score, c.extra);
        scenario.host.answer = c.answer;
        ASSERT_TRUE(scenario.load());
        ASSERT_TRUE(scenario.form.control(ControlId::Command3).enabled);

        ASSERT_TRUE(scenario.click(ControlId::Submit));
        // The record is checked in clear here, because the navigation carries only its WebCrypt
        // form.
        EXPECT_EQ(submissionRecord(c.answer.value_or(""), c.score, c.extra), c.record);
        ASSERT_EQ(scenario.host.navigations.size(), 1u);
        EXPECT_EQ(scenario.host.navigations[0], listAddress + WebCrypt(c.record));
        EXPECT_EQ(scenario.host.prompts,
                  (std::vector<std::string>{"Vandrel: " + std::string(namePrompt)}));
        EXPECT_FALSE(scenario.form.control(ControlId::Command3).enabled);
        // After sending, both CRLF-ended lines of hsave.hsl hold Crypt("leer"), blanking the
        // waiting result in the file while the form keeps the score it read.
        EXPECT_EQ(scenario.folder.read("hsave.hsl"),
                  Crypt("leer") + "\r\n" + Crypt("leer") + "\r\n");
        // The window keeps the texts it read; only the file is blanked.
        EXPECT_EQ(scenario.form.highscoreState().savedScore, c.score);
    }
    EXPECT_EQ(std::string_view(cases[0].record).size(), 40u);
    EXPECT_EQ(std::string_view(cases[2].record).size(), 42u);
}

// In the first case score and extra have 63 + 5 = 68 characters, and in the second the extra alone
// has 55. Only "toolkit refuses" reaches the prompt; every other case is refused before a name is
// asked for. None of them may change hsave.hsl or leave an extra file in the folder.
TEST(Form1, SubmissionThatCannotBeSentKeepsTheWaitingResult) {
    struct Case {
        const char* name;
        const char* list;
        std::string score, extra;
        bool prompted;  // whether the player was asked for a name before the failure
        FailureKind kind;
    };
    // Score and extra may have 64 characters together; leading zeros keep a long score small.
    const Case cases[] = {
        {"record over 84 characters", listAddress, std::string(60, '0') + "250", "12345", false,
         FailureKind::InvalidArgument},
        {"extra over 54 characters", listAddress, "250", std::string(55, 'x'), false,
         FailureKind::InvalidArgument},
        {"file scheme", "file:///etc/passwd?", "250", "5", false, FailureKind::NavigationRefused},
        {"ftp scheme", "ftp://127.0.0.1/", "250", "5", false, FailureKind::NavigationRefused},
        {"fragment", "http://127.0.0.1:8080/h?x=1#e=", "250", "5", false,
         FailureKind::NavigationRefused},
        // The numbers would join the port or the host.
        {"no path after the port", "http://127.0.0.1:8080", "250", "5", false,
         FailureKind::NavigationRefused},
        {"no path after the host", "http://example.org", "250", "5", false,
         FailureKind::NavigationRefused},
        {"module missing", listAddress, "250", "5", false, FailureKind::IncompleteInstallation},
        {"toolkit refuses", listAddress, "250", "5", true, FailureKind::NavigationRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario(c.list, c.score, c.extra);
        scenario.host.answer = "Ace";
        // The two host faults are switched on by the case name rather than by fields of their own.
        scenario.host.refuseNavigation = std::string_view(c.name) == "toolkit refuses";
        scenario.host.moduleMissing = std::string_view(c.name) == "module missing";
        const std::string saved = scenario.folder.read("hsave.hsl");
        ASSERT_TRUE(scenario.load());

        EXPECT_FALSE(scenario.click(ControlId::Submit));
        EXPECT_EQ(scenario.host.reportedHeadline(), test::FakeHost::headlineOf(c.kind));
        EXPECT_EQ(scenario.host.prompts.size(), c.prompted ? 1u : 0u);
        EXPECT_TRUE(scenario.host.navigations.empty());
        EXPECT_EQ(scenario.folder.read("hsave.hsl"), saved);
        EXPECT_EQ(scenario.folder.entryCount(), 3u) << "a temporary was left behind";
    }
}

// A player who cancels the prompt or gives no name means "not now": the score stays for later.
TEST(Form1, NoNameSendsNothingAndKeepsTheScore) {
    // A cancelled prompt, an empty answer, and answers of only blanks, a tab, or a 0xA0 byte with
    // a space all count as no name.
    const std::optional<std::string> answers[] = {std::nullopt, "", "   ", "\t", "\xA0 "};
    for (const std::optional<std::string>& answer : answers) {
        SCOPED_TRACE(answer.value_or("cancelled"));
        Scenario scenario;
        ASSERT_TRUE(scenario.load());
        const std::string saved = scenario.folder.read("hsave.hsl");
        scenario.host.answer = answer;

        // The click succeeds with no report, no send and no change to the file, and the button
        // stays enabled while the form is not ending.
        EXPECT_TRUE(scenario.click(ControlId::Submit));
        EXPECT_EQ(scenario.host.prompts.size(), 1u);
        EXPECT_TRUE(scenario.host.navigations.empty());
        EXPECT_TRUE(scenario.host.reports.empty());
        EXPECT_EQ(scenario.folder.read("hsave.hsl"), saved);
        EXPECT_EQ(scenario.folder.entryCount(), 3u) << "a temporary was left behind";
        EXPECT_TRUE(scenario.form.control(ControlId::Submit).enabled);
        EXPECT_FALSE(scenario.form.ending());

        // The button still sends the score once a name is given.
        scenario.host.answer = "Ace";
        EXPECT_TRUE(scenario.click(ControlId::Submit));
        EXPECT_EQ(
            scenario.host.navigations,
            std::vector<std::string>{listAddress + WebCrypt(submissionRecord("Ace", "250", "5"))});
        EXPECT_FALSE(scenario.form.control(ControlId::Submit).enabled);
    }
    // A name with blanks around it is a name, and goes out as typed.
    EXPECT_FALSE(isBlankName(" Ace "));
}

// A score must not go out when its blank cannot be written: it would be sent again at every start.
TEST(Form1, SubmissionSendsNothingWhenTheBlankCannotBeWritten) {
    // With a directory in place of hsave.hsl, the blank cannot be written and the click fails with
    // NotRegularFile; nothing is sent and the directory is left as it was.
    Scenario scenario;
    scenario.host.answer = "Ace";
    ASSERT_TRUE(scenario.load());
    const auto saved = scenario.folder.path() / "hsave.hsl";
    std::filesystem::remove(saved);
    std::filesystem::create_directory(saved);

    EXPECT_FALSE(scenario.click(ControlId::Submit));
    EXPECT_EQ(scenario.host.reportedHeadline(),
              test::FakeHost::headlineOf(FailureKind::NotRegularFile));
    EXPECT_TRUE(scenario.host.navigations.empty());
    EXPECT_TRUE(std::filesystem::is_directory(saved));
    EXPECT_EQ(scenario.folder.entryCount(), 3u);
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

using test::Scenario;

// The base address goes out as written, escapes and their case included, followed by the numbers.
TEST(Form1, TheRequestIsTheBaseAddressAndTheNumbersByteForByte) {
    // Escapes in both letter cases, an encoded slash and a query that already holds parameters
    // must all reach the host unchanged, with the encrypted record appended directly.
    const std::string base = "http://127.0.0.1:8080/%7euser/%41%2f%e4/highscore?eintrag=%7e%2f&x=";
    Scenario scenario(base);
    scenario.host.answer = "Ace";
    ASSERT_TRUE(scenario.load());
    ASSERT_TRUE(scenario.click(ControlId::Submit));
    ASSERT_EQ(scenario.host.navigations.size(), 1u);
    EXPECT_EQ(scenario.host.navigations[0], base + WebCrypt(submissionRecord("Ace", "250", "5")));
}

// Close hides the window and marks the form as ending at once. With a request under way, it starts
// one grace timer of quitGraceMs and does not end yet, and an apply click during the wait writes
// nothing. Either the end of the requests or the end of the grace time then ends the program with
// status 0.
TEST(Form1, QuitWaitsForARequestUnderWayAtMostTheGraceTime) {
    struct Case {
        const char* name;
        int underWay;
        Form1::Event after;  // what ends the wait
    };
    const Case cases[] = {
        {"nothing under way", 0, Form1::Event::graceOver()},
        {"request ends", 1, Form1::Event::requestsEnded()},
        {"grace runs out", 1, Form1::Event::graceOver()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario scenario;
        ASSERT_TRUE(scenario.load());
        scenario.host.underWay = c.underWay;
        scenario.form.handle(Form1::Event::close());
        EXPECT_TRUE(scenario.host.hidden);
        EXPECT_TRUE(scenario.form.ending());
        if (c.underWay > 0) {
            EXPECT_EQ(scenario.host.graceTimers, std::vector<int>{quitGraceMs});
            EXPECT_FALSE(scenario.host.endedWith.has_value());
            // While ending, the window takes no more clicks.
            const std::string before = scenario.folder.read("options.cfg");
            scenario.type(ControlId::Resolution, "640x480x16");
            scenario.click(ControlId::Apply);
            EXPECT_EQ(scenario.folder.read("options.cfg"), before);
        }
        scenario.form.handle(c.after);
        EXPECT_EQ(scenario.host.endedWith, 0);
    }
}

TEST(Form1, AClickOnWhatIsNoUsableButtonDoesNothing) {
    // Clicks on the disabled Submit, on a list and on a label each return true and have no effect:
    // no prompt is shown and the program does not end.
    Scenario scenario(test::listAddress, "0");  // no score: the submit button is disabled
    scenario.host.answer = "Ace";
    ASSERT_TRUE(scenario.load());
    ASSERT_FALSE(scenario.form.control(ControlId::Submit).enabled);
    for (const ControlId id : {ControlId::Submit, ControlId::Resolution, ControlId::Label1}) {
        EXPECT_TRUE(scenario.click(id));
    }
    EXPECT_TRUE(scenario.host.prompts.empty());
    EXPECT_FALSE(scenario.host.endedWith.has_value());
}

// No button is the default one: Enter presses the focused button, and in a list it does nothing.
TEST(Form1, EnterPressesTheFocusedButtonOnly) {
    // Enter on the Resolution list, on Label1 and on Combo7 writes nothing and asks nothing, even
    // though Resolution holds a new text. On Apply it writes that text, and on Quit it ends with
    // 0.
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    const std::string before = scenario.folder.read("options.cfg");
    scenario.type(ControlId::Resolution, "640x480x16");
    for (const ControlId id : {ControlId::Resolution, ControlId::Label1, ControlId::Combo7}) {
        EXPECT_TRUE(scenario.form.handle(Form1::Event::enter(id)));
    }
    EXPECT_EQ(scenario.folder.read("options.cfg"), before);
    EXPECT_TRUE(scenario.host.prompts.empty());

    EXPECT_TRUE(scenario.form.handle(Form1::Event::enter(ControlId::Apply)));
    EXPECT_EQ(readSettings(scenario.folder.path())[0], "640x480x16");
    EXPECT_TRUE(scenario.form.handle(Form1::Event::enter(ControlId::Quit)));
    EXPECT_EQ(scenario.host.endedWith, 0);
}

// A pick names an entry; the model makes its suggestion the list's text and has it shown. An entry
// the list does not have changes nothing.
TEST(Form1, APickMakesTheEntryTheText) {
    // Picking entry 2 sets the text to "Leise", selects that entry and reports exactly one change
    // to the host. A pick one past the last entry, or a pick on the Apply button, returns true but
    // changes neither the list's text nor the button's caption.
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    scenario.type(ControlId::SoundEffects, "Mittel");
    const int changes = scenario.host.changes;
    ASSERT_TRUE(scenario.form.handle(Form1::Event::pick(ControlId::SoundEffects, 2)));
    EXPECT_EQ(scenario.form.control(ControlId::SoundEffects).text, "Leise");
    EXPECT_EQ(scenario.form.selectedSuggestion(ControlId::SoundEffects), 2u);
    EXPECT_EQ(scenario.host.changes, changes + 1);

    const std::size_t count = scenario.form.control(ControlId::SoundEffects).suggestions.size();
    ASSERT_TRUE(scenario.form.handle(Form1::Event::pick(ControlId::SoundEffects, count)));
    ASSERT_TRUE(scenario.form.handle(Form1::Event::pick(ControlId::Apply, 0)));
    EXPECT_EQ(scenario.form.control(ControlId::SoundEffects).text, "Leise");
    EXPECT_EQ(scenario.form.control(ControlId::Apply).text, "\334bernehmen");
}

TEST(Form1, AListSelectsTheSuggestionExactlyEqualToItsText) {
    // Selection needs an exact match: a different letter case, a trailing blank or an empty text
    // selects nothing.
    Scenario scenario;
    ASSERT_TRUE(scenario.load());
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"Leise", 2},
        {"leise", std::nullopt},
        {"Leise ", std::nullopt},
        {"", std::nullopt},
    };
    ASSERT_EQ(scenario.form.control(ControlId::SoundEffects).suggestions.at(2), "Leise");
    for (const auto& [text, entry] : cases) {
        scenario.type(ControlId::SoundEffects, text);
        EXPECT_EQ(scenario.form.selectedSuggestion(ControlId::SoundEffects), entry) << text;
    }
}

// Both windows start where the model says: centred on the work area, and against its top and
// left when the window is larger, so that the title bar stays within reach.
TEST(Form1, TheWindowStartsCentredOnItsWorkArea) {
    // Each position is the area's origin plus half the spare room: (1024 - 330) / 2 = 347 and (768
    // - 450) / 2 = 159, 48 + (976 - 330) / 2 = 371 beside the task bar, and -1280 + 475 = -805 on
    // the left screen. With 51 spare pixels, the left gap is 25 and the odd pixel goes to the
    // right. A window larger than its area is placed at the area's left and top, here 0 and 30.
    struct Case {
        const char* name;
        ScreenRect area;
        int width, height;
        ScreenRect place;
    };
    const Case cases[] = {
        {"centred", {0, 0, 1024, 768}, 330, 450, {347, 159, 330, 450}},
        {"a task bar on the left", {48, 0, 976, 768}, 330, 450, {371, 159, 330, 450}},
        {"a second screen left of the first", {-1280, 0, 1280, 1024}, 330, 450,
         {-805, 287, 330, 450}},
        {"an odd pixel goes right and down", {0, 0, 101, 101}, 50, 50, {25, 25, 50, 50}},
        {"exactly as large", {0, 0, 330, 450}, 330, 450, {0, 0, 330, 450}},
        {"larger than the area", {0, 30, 300, 400}, 330, 450, {0, 30, 330, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(startingPlace(c.area, c.width, c.height), c.place);
    }
}

}  // namespace
}  // namespace vandrel
