/*
 * Tests the Win32 form window, each time on a temporary folder of its own. Scenario writes the
 * settings, highscore list and saved result, then builds a FormWindow whose end callback records
 * the exit status. Tests drive the window with window messages and read back geometry, classes,
 * texts, colors, fonts, tab order and list behavior. ModalAnswer answers dialogs and message boxes
 * from a thread timer while the tested call blocks in the modal loop. Submission runs against a
 * LoopbackServer, and pumpUntil waits on it. Only start() reads the files, so tests that press
 * buttons or load settings call it first.
 */
#include "window/toolkit/win32/form_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "core/failure.h"
#include "storage/highscore_files.h"
#include "storage/settings_file.h"
#include "tests/support/temp_folder.h"
#include "tests/window/toolkit/layout_96dpi.h"
#include "tests/window/toolkit/win32/loopback_server.h"
#include "tests/window/toolkit/win32/test_support.h"
#include "window/caption_fit.h"
#include "window/toolkit/win32/codepage.h"
#include "window/toolkit/win32/name_prompt.h"

namespace vandrel::toolkit {
namespace {

using test::LoopbackServer;
using test::pumpUntil;
using test::TempFolder;

// The expected tab order after Combo1, ending with Combo1 itself, which the walk reaches again
// after the last stop.
constexpr ControlId tabStops[] = {ControlId::Combo1,   ControlId::Combo2,   ControlId::Combo3,
                                  ControlId::Combo4,   ControlId::Combo5,   ControlId::Combo6,
                                  ControlId::Command1, ControlId::Command2, ControlId::Combo7,
                                  ControlId::Command3};

std::wstring textOf(HWND window) {
    // A zeroed buffer yields an empty string if the call fails; longer texts are cut to 511
    // characters.
    wchar_t buffer[512] = {};
    ::GetWindowTextW(window, buffer, 512);
    return buffer;
}

std::wstring classOf(HWND window) {
    // A zeroed buffer yields an empty string if the call fails; longer class names are cut to 63
    // characters.
    wchar_t buffer[64] = {};
    ::GetClassNameW(window, buffer, 64);
    return buffer;
}

// The window on a folder of its own with the three files as the game leaves them.
struct Scenario {
    // The defaults give a usable list address and score "250"; the tab-order test passes "0" or
    // "leer" to change whether Command3 can be used.
    explicit Scenario(std::string_view list = "http://127.0.0.1:9/h?d=",
                      std::string_view score = "250") {
        // The body runs after every member, the window included, has been built, so the files are
        // in place by the time start() reads them.
        writeSettings(initialSettings(), folder.path());
        writeHighscoreList(list, folder.path());
        writeSavedResult(score, "3", folder.path());
    }
    TempFolder folder;
    std::optional<int> ended;
    // The callback stores the status in ended, which is declared and therefore built before the
    // window.
    FormWindow window{folder.path(), [this](int status) { ended = status; }};

    HWND operator[](ControlId id) const { return window.control(id); }
    // Converts the control's screen rectangle into the window's client coordinates; the RECT is
    // passed as its two corner POINTs.
    RECT clientRectOf(ControlId id) const {
        RECT rect{};
        ::GetWindowRect(window.control(id), &rect);
        ::MapWindowPoints(nullptr, window.window(), reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }
};

// Answers the next modal window of this thread (a dialog or message box) from a timer, since the
// test's own code waits inside the modal loop meanwhile.
class ModalAnswer {
  public:
    // The answer goes into one static slot checked by a thread timer every 50 ms, so only one
    // ModalAnswer may be alive at a time.
    explicit ModalAnswer(std::function<void(HWND)> answer) {
        current() = std::move(answer);
        timer_ = ::SetTimer(nullptr, 0, 50, &ModalAnswer::tick);
    }
    // Clearing the slot keeps a later modal window from being answered by a leftover callback.
    ~ModalAnswer() {
        ::KillTimer(nullptr, timer_);
        current() = nullptr;
    }

  private:
    static std::function<void(HWND)>& current() {
        static std::function<void(HWND)> answer;
        return answer;
    }
    // A callback with the calling convention of Win32, which a lambda lacks on 32-bit x86.
    static BOOL CALLBACK findDialog(HWND window, LPARAM result) {
        // "#32770" is the window class of dialog boxes and message boxes; returning FALSE stops
        // the enumeration at the first visible one.
        if (::IsWindowVisible(window) && classOf(window) == L"#32770") {
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND found = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), findDialog, reinterpret_cast<LPARAM>(&found));
        // Nothing happens while no dialog is visible yet, so the timer just fires again 50 ms
        // later.
        if (found != nullptr && current()) {
            // The slot is emptied before the call, so an answer runs at most once even though the
            // timer keeps firing.
            const auto answer = std::exchange(current(), nullptr);
            answer(found);
        }
    }
    UINT_PTR timer_ = 0;
};

// The children of a dialog: class and text, in order.
std::vector<std::pair<std::wstring, std::wstring>> childrenOf(HWND dialog) {
    std::vector<std::pair<std::wstring, std::wstring>> children;
    // Walks the children from GW_CHILD through each GW_HWNDNEXT until there are none.
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        children.emplace_back(classOf(child), textOf(child));
    }
    return children;
}

TEST(FormWindow, ControlsSitAtTheirTwipsAtTheWindowsDpi) {
    Scenario s;
    const UINT dpi = s.window.dpi();
    // A run at another DPI names the one it has set up, so that it cannot pass at 96 unseen.
    if (const char* expected = std::getenv("VANDREL_TEST_DPI")) {
        ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
    }
    RECT client{};
    ::GetClientRect(s.window.window(), &client);
    // The client size comes from the form's size in twips converted at the window's DPI; at 96 DPI
    // that is 322 × 422 pixels.
    EXPECT_EQ(client.right, pixels(clientWidth, dpi));
    EXPECT_EQ(client.bottom, pixels(clientHeight, dpi));
    if (dpi == 96) {
        EXPECT_EQ(client.right, 322);
        EXPECT_EQ(client.bottom, 422);
    }
    EXPECT_EQ(textOf(s.window.window()), L"Vandrel");
    // The browser control gets no window.
    EXPECT_EQ(s[ControlId::WebBrowser1], nullptr);
    if (dpi == 96) {
        // The pixel table holds only at 96 DPI, so other DPIs check only size and classes.
        for (const test::PixelBox& box : test::layoutAt96Dpi) {
            SCOPED_TRACE(std::string(s.window.form().control(box.id).name));
            const RECT actual = s.clientRectOf(box.id);
            EXPECT_EQ(actual.left, box.left);
            EXPECT_EQ(actual.top, box.top);
            EXPECT_EQ(actual.right - actual.left, box.width);
            EXPECT_EQ(actual.bottom - actual.top, box.height);  // a closed list fills its box
        }
    }
    // Each control except the browser must have the window class its kind maps to: ComboBox,
    // Button, or Static for anything else.
    for (std::size_t i = 0; i < controlCount; ++i) {
        const auto id = static_cast<ControlId>(i);
        const Control& control = s.window.form().control(id);
        SCOPED_TRACE(std::string(control.name));
        if (control.kind == ControlKind::WebBrowser) {
            continue;
        }
        const std::wstring expectedClass = control.kind == ControlKind::ComboBox     ? L"ComboBox"
                                           : control.kind == ControlKind::PushButton ? L"Button"
                                                                                     : L"Static";
        EXPECT_EQ(classOf(s[id]), expectedClass);
    }
    // The texts come from Windows-1252 strings, so the umlauts must reach the controls as the same
    // characters.
    EXPECT_EQ(textOf(s[ControlId::Command1]), L"\u00DCbernehmen");
    EXPECT_EQ(textOf(s[ControlId::Label7]), L"Musiklautst\u00E4rke:");
    EXPECT_EQ(textOf(s[ControlId::Label8]), L"Version 1.0");
}

TEST(FormWindow, ListsOfferTheSuggestionsInOrder) {
    Scenario s;
    const HWND combo = s[ControlId::Combo1];
    const std::vector<std::wstring> expected = {L"640x480x16",   L"800x600x16",  L"1024x768x16",
                                                L"1280x1024x16", L"640x480x32",  L"800x600x32",
                                                L"1024x768x32",  L"1280x1024x32"};
    // The list holds exactly the eight entries, in the given order.
    ASSERT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        wchar_t item[64] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(item, expected[i]);
    }
    EXPECT_EQ(textOf(combo), L"1024x768x32");
    // The shown text is entry 6, and that entry is also the selected one.
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 6);
}

TEST(FormWindow, LabelsAreLightOnTheDarkBackground) {
    Scenario s;
    // The memory DC only receives the colors that the handler sets.
    const HDC dc = ::CreateCompatibleDC(nullptr);
    const HBRUSH dark = ::GetSysColorBrush(COLOR_MENUTEXT);
    for (const auto& [id, text] : {std::pair{ControlId::Label1, RGB(255, 255, 255)},
                                   std::pair{ControlId::Label2, ::GetSysColor(COLOR_HIGHLIGHTTEXT)},
                                   std::pair{ControlId::Label3, ::GetSysColor(COLOR_HIGHLIGHTTEXT)},
                                   std::pair{ControlId::Label7, ::GetSysColor(COLOR_HIGHLIGHTTEXT)},
                                   std::pair{ControlId::Label8, RGB(0, 0, 255)}}) {
        SCOPED_TRACE(std::string(s.window.form().control(id).name));
        // Sent as the system would before painting a static control: the handler returns the
        // background brush and sets the text and background colors on the DC.
        const LRESULT brush =
            ::SendMessageW(s.window.window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(s[id]));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), dark);
        EXPECT_EQ(::GetTextColor(dc), text);
        EXPECT_EQ(::GetBkColor(dc), ::GetSysColor(COLOR_MENUTEXT));
    }
    ::DeleteDC(dc);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    ASSERT_TRUE(
        ::GetClassInfoExW(::GetModuleHandleW(nullptr), FormWindow::className, &windowClass));
    // A system color index plus one is the Win32 form for that color's brush in a window class.
    EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_MENUTEXT + 1));
    EXPECT_NE(windowClass.hIcon, nullptr);
}

// The font must use the system message font's face, be no taller than it, be at least 5 points,
// and let every caption fit its width.
TEST(FormWindow, TheDialogFontIsAsLargeAsEveryCaptionAllows) {
    Scenario s;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font{};
    ::GetObjectW(s.window.font(), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, metrics.lfMessageFont.lfFaceName);
    // lfHeight is negative for a character height, so the negations compare sizes.
    EXPECT_LE(-font.lfHeight, -metrics.lfMessageFont.lfHeight);
    EXPECT_GE(s.window.pointSize(), 5.0);

    const HDC dc = ::CreateCompatibleDC(nullptr);
    ::SelectObject(dc, s.window.font());
    for (const Caption& caption : captionsToFit(s.window.form())) {
        const std::wstring text = wideFromWindows1252(caption.text);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        // Each caption's text, converted to wide characters and measured in the window's font,
        // must fit the caption's width converted to pixels.
        EXPECT_LE(extent.cx, pixels(caption.widthTwips, s.window.dpi())) << caption.text;
    }
    ::DeleteDC(dc);
    // A sample of labels, lists and buttons must all carry the same fitted font.
    for (const ControlId id : {ControlId::Label1, ControlId::Combo1, ControlId::Command3}) {
        EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(s[id], WM_GETFONT, 0, 0)),
                  s.window.font());
    }
}

TEST(FormWindow, TabVisitsTheControlsInTabIndexOrderPassingOverUnusableButtons) {
    struct Case {
        const char* list;
        const char* score;
        std::vector<ControlId> order;
    };
    std::vector<ControlId> all(std::begin(tabStops), std::end(tabStops));
    std::vector<ControlId> withoutCommand3(all.begin(), all.end() - 1);
    // Score "0" disables Command3 and list "leer" hides it; either way it drops out of the tab
    // order.
    const Case cases[] = {
        {"http://127.0.0.1:9/h?d=", "250", all},
        {"http://127.0.0.1:9/h?d=", "0", withoutCommand3},  // disabled
        {"leer", "250", withoutCommand3},                   // hidden
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.score);
        Scenario s(c.list, c.score);
        ASSERT_TRUE(s.window.start());
        // The focus starts on Combo1 (in the edit field inside it).
        const HWND focus = ::GetFocus();
        EXPECT_TRUE(focus == s[ControlId::Combo1] || ::IsChild(s[ControlId::Combo1], focus));
        HWND at = s[ControlId::Combo1];
        // Stepping once per stop from Combo1 ends back on Combo1 through i % size; with all 10
        // stops, steps 1 to 9 reach Combo2 through Command3 and step 10 returns to Combo1.
        for (std::size_t i = 1; i <= c.order.size(); ++i) {
            at = ::GetNextDlgTabItem(s.window.window(), at, FALSE);
            EXPECT_EQ(at, s[c.order[i % c.order.size()]]) << "stop " << i;
        }
        // The dialog manager moves the focus on a Tab key in the program's loop.
        MSG tab{::GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
        EXPECT_TRUE(::IsDialogMessageW(s.window.window(), &tab));
        const HWND next = ::GetFocus();
        // The focus may land on the edit field inside Combo2 rather than on the list itself.
        EXPECT_TRUE(next == s[ControlId::Combo2] || ::IsChild(s[ControlId::Combo2], next));
    }
}

// Types into the list's edit field as the keyboard does.
void type(HWND combo, std::wstring_view text) {
    // The list's edit child comes from GetComboBoxInfo; each character is sent to it as WM_CHAR
    // with a repeat count of 1.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ::GetComboBoxInfo(combo, &info);
    for (const wchar_t c : text) {
        ::SendMessageW(info.hwndItem, WM_CHAR, c, 1);
    }
}

TEST(FormWindow, TheSelectedEntryFollowsTheTextExactly) {
    Scenario s;
    const HWND combo = s[ControlId::Combo3];  // "Ja", "Nein"
    const Control& model = s.window.form().control(ControlId::Combo3);
    ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    type(combo, L"ja");
    // The model follows each keystroke.
    EXPECT_EQ(model.text, "ja");
    EXPECT_EQ(textOf(combo), L"ja");  // kept as typed: no completion, no case change
    // No entry matches "ja" exactly, since the match is case-sensitive.
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);

    ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    type(combo, L"Nein");
    EXPECT_EQ(model.text, "Nein");
    // "Nein" matches entry 1 exactly, so that entry becomes the selected one.
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    DWORD start = 0, end = 0;
    ::SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 4u);  // the caret stays behind what was typed
    EXPECT_EQ(end, 4u);

    // "Ł" is not on the code page, so the model stores "?" while the list keeps showing the wide
    // character.
    type(combo, L"x\u0141");
    EXPECT_EQ(model.text, "Neinx?");
    EXPECT_EQ(textOf(combo), L"Neinx\u0141");
    EXPECT_EQ(::SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);

    // Picking an entry makes it the text.
    ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
    ::SendMessageW(s.window.window(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(model.text, "Ja");

    // Texts the model loads select their entry, or none.
    for (const auto& [text, entry] : {std::pair{"Leise", 2}, std::pair{"leise", CB_ERR}}) {
        Scenario loaded;
        SettingsSet settings = initialSettings();
        // Index 4 is the setting shown in Combo5.
        settings[4] = text;
        writeSettings(settings, loaded.folder.path());
        ASSERT_TRUE(loaded.window.start());
        EXPECT_EQ(textOf(loaded[ControlId::Combo5]), wideFromWindows1252(text));
        EXPECT_EQ(::SendMessageW(loaded[ControlId::Combo5], CB_GETCURSEL, 0, 0), entry);
    }
}

TEST(FormWindow, ApplySavesWhatTheListsShow) {
    Scenario s;
    ASSERT_TRUE(s.window.start());
    ::SendMessageW(s[ControlId::Combo5], CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    type(s[ControlId::Combo5], L"Mittel");
    ::SendMessageW(s[ControlId::Command1], BM_CLICK, 0, 0);
    SettingsSet expected = initialSettings();
    // Only the typed setting differs from the initial set, and the window stays open after Apply.
    expected[4] = "Mittel";
    EXPECT_EQ(readSettings(s.folder.path()), expected);
    EXPECT_FALSE(s.ended.has_value());
}

TEST(FormWindow, ThePromptAsksInAModalDialogAndGivesBackTheLine) {
    struct Case {
        const wchar_t* typed;
        WORD button;
        std::optional<std::string> expected;
    };
    // A plain name, a name with a character that is not on the code page and becomes "?", and a
    // cancel, which gives no line.
    const Case cases[] = {
        {L"Ace", IDOK, "Ace"},
        {L"J\u00FCrgen \u0100", IDOK, "J\xFCrgen ?"},
        {L"Ace", IDCANCEL, std::nullopt},
    };
    for (const Case& c : cases) {
        Scenario s;
        ASSERT_TRUE(s.window.start());
        std::vector<std::pair<std::wstring, std::wstring>> children;
        std::wstring title;
        bool ownerDisabled = false;
        bool windowsFont = true;
        // Runs inside askLine's modal loop: it records the dialog's state first, then types and
        // posts the button, which the dialog handles once the callback returns.
        ModalAnswer answer([&](HWND dialog) {
            title = textOf(dialog);
            children = childrenOf(dialog);
            // One font: the prompt's texts are in the window's fitted font.
            for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
                 child = ::GetWindow(child, GW_HWNDNEXT)) {
                windowsFont = windowsFont && reinterpret_cast<HFONT>(::SendMessageW(
                                                 child, WM_GETFONT, 0, 0)) == s.window.font();
            }
            // Checked while the dialog is still open, when the owner must be disabled.
            ownerDisabled = !::IsWindowEnabled(s.window.window());
            ::SetDlgItemTextW(dialog, promptFieldId, c.typed);
            ::PostMessageW(dialog, WM_COMMAND, c.button, 0);
        });
        const std::optional<std::string> line = s.window.askLine(namePrompt, programTitle);
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(title, L"Vandrel");
        EXPECT_TRUE(ownerDisabled);  // modal: the window takes no clicks meanwhile
        EXPECT_TRUE(windowsFont);
        const std::vector<std::pair<std::wstring, std::wstring>> expected = {
            {L"Static", wideFromWindows1252(namePrompt)},
            {L"Edit", L""},  // empty when it opened; the answer typed it since
            {L"Button", L"OK"},
            {L"Button", L"Abbrechen"},
        };
        ASSERT_EQ(children.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(children[i].first, expected[i].first);
            // The edit field's text is left out here because it is checked on its own below.
            if (i != 1) {
                EXPECT_EQ(children[i].second, expected[i].second);
            }
        }
        EXPECT_TRUE(children[1].second.empty());
    }
}

TEST(FormWindow, TheErrorReportIsAMessageBoxThenTheProgramEndsWithStatusOne) {
    // Without options.cfg, start() fails and shows the error message box.
    TempFolder folder;  // no files at all: options.cfg is missing
    std::optional<int> ended;
    FormWindow window(folder.path(), [&](int status) { ended = status; });
    std::wstring title;
    std::vector<std::pair<std::wstring, std::wstring>> children;
    bool icon = false;
    ModalAnswer answer([&](HWND box) {
        title = textOf(box);
        children = childrenOf(box);
        for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            // The message box's icon is a Static child with the SS_ICON style.
            icon = icon || (classOf(child) == L"Static" &&
                            (::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON);
        }
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    // start() reports failure, the window stays hidden, and status 1 is seen both through
    // exitStatus() and through the callback.
    EXPECT_FALSE(window.start());
    EXPECT_FALSE(::IsWindowVisible(window.window()));
    EXPECT_EQ(window.exitStatus(), 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(title, L"Vandrel");
    EXPECT_TRUE(icon);
    int buttons = 0;
    bool named = false;
    // The box must have exactly one button, "OK", and a text naming both the error and the file.
    for (const auto& [windowClass, text] : children) {
        if (windowClass == L"Button") {
            ++buttons;
            EXPECT_EQ(text, L"OK");
        }
        named = named || (text.find(L"Datei nicht gefunden") != std::wstring::npos &&
                          text.find(L"options.cfg") != std::wstring::npos);
    }
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(named);
}

TEST(FormWindow, QuittingEndsAtOnceWithoutARequestUnderWay) {
    Scenario s;
    ASSERT_TRUE(s.window.start());
    ::SendMessageW(s.window.window(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(s.window.window()));
    // With no request under way, the callback runs with status 0 before SendMessageW returns.
    EXPECT_EQ(s.ended, 0);
}

TEST(FormWindow, ASubmissionUnderWayGetsABoundedGraceAtQuit) {
    // The silent server never answers, so the request stays open until the quit grace ends it.
    LoopbackServer server(LoopbackServer::Answer::Silence);
    Scenario s("http://127.0.0.1:" + std::to_string(server.port()) + "/h?d=", "250");
    ASSERT_TRUE(s.window.start());
    {
        // The answer is scoped so that it is gone once the click that opened the prompt has
        // returned.
        ModalAnswer answer([](HWND dialog) {
            ::SetDlgItemTextW(dialog, promptFieldId, L"Ace");
            ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        });
        ::SendMessageW(s[ControlId::Command3], BM_CLICK, 0, 0);
    }
    // The submission leaves one request open, disables its button and has already written "leer"
    // as the saved score.
    EXPECT_EQ(s.window.requestsUnderWay(), 1);
    EXPECT_FALSE(::IsWindowEnabled(s[ControlId::Command3]));
    EXPECT_EQ(readHighscoreState(s.folder.path()).savedScore, "leer");
    // Waits until the request has reached the server, so the quit happens with it on the wire.
    ASSERT_TRUE(pumpUntil([&] { return !server.requests().empty(); }, 5000));

    const ULONGLONG quit = ::GetTickCount64();
    ::SendMessageW(s[ControlId::Command2], BM_CLICK, 0, 0);  // "Beenden"
    EXPECT_FALSE(::IsWindowVisible(s.window.window()));      // gone at once
    EXPECT_FALSE(s.ended.has_value());
    ASSERT_TRUE(pumpUntil([&] { return s.ended.has_value(); }, 8000));
    const ULONGLONG took = ::GetTickCount64() - quit;
    // The end comes no sooner than 200 ms before quitGraceMs and no later than 2 s after it, with
    // status 0.
    EXPECT_GE(took, static_cast<ULONGLONG>(quitGraceMs - 200));
    EXPECT_LT(took, static_cast<ULONGLONG>(quitGraceMs + 2000));
    EXPECT_EQ(s.ended, 0);
}

// A screen reader names a list without text of its own after the static text just before it:
// each list's caption is its previous sibling. Buttons are named by their own texts.
TEST(FormWindow, EachListFollowsItsCaption) {
    Scenario s;
    for (std::size_t setting = 0; setting < settingsCount; ++setting) {
        // For each setting, the list's previous sibling must be that setting's label.
        const HWND list = s[comboForSetting(setting)];
        EXPECT_EQ(::GetWindow(list, GW_HWNDPREV), s[labelForSetting(setting)])
            << s.window.form().control(comboForSetting(setting)).name;
    }
    EXPECT_EQ(textOf(s[ControlId::Submit]), L"in Highscore eintragen");
}

// The first list starts with its whole text selected: the first key typed replaces it.
TEST(FormWindow, TheFirstListStartsWithItsTextSelected) {
    Scenario s;
    ASSERT_TRUE(s.window.start());
    DWORD start = 0, end = 0;
    ::SendMessageW(s[ControlId::Resolution], CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    // The selection spans the whole text, from 0 to its length.
    EXPECT_EQ(end, textOf(s[ControlId::Resolution]).size());
}

// Enter in a list presses no button, even when the dialog manager has made one the default
// (Tab reached it) before the mouse put the focus into the list.
TEST(FormWindow, EnterInAListPressesNoButton) {
    Scenario s;
    ASSERT_TRUE(s.window.start());
    const std::string before = s.folder.read("options.cfg");
    ::SendMessageW(s[ControlId::Resolution], CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    type(s[ControlId::Resolution], L"640x480x16");
    ::SendMessageW(s.window.window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(s[ControlId::Apply]),
                   TRUE);
    ::SendMessageW(s.window.window(), DM_SETDEFID, ::GetDlgCtrlID(s[ControlId::Apply]), 0);
    ::SetFocus(s[ControlId::Acceleration]);
    MSG enter{::GetFocus(), WM_KEYDOWN, VK_RETURN, 0x001C0001, ::GetTickCount(), {}};
    // Handled as the program's loop handles it: the dialog manager first, then translation and
    // dispatch.
    if (!::IsDialogMessageW(s.window.window(), &enter)) {
        ::TranslateMessage(&enter);
        ::DispatchMessageW(&enter);
    }
    // The condition is never true, so this pumps messages for 200 ms to let anything posted by the
    // key run.
    pumpUntil([] { return false; }, 200);
    // The settings file is unchanged and the window is still open, so no button was pressed.
    EXPECT_EQ(s.folder.read("options.cfg"), before);
    EXPECT_TRUE(::IsWindowVisible(s.window.window()));
    EXPECT_FALSE(s.ended.has_value());
}

}  // namespace
}  // namespace vandrel::toolkit
