/*
 * Drives a real FormWindow on files written into a temporary folder and checks what the user sees
 * and does: each control's pixel box against the shared 96 dpi table, tab order, fonts and
 * colours, how the editable lists keep their text in step with the form model, names for screen
 * readers, and the dialogs the window opens. A dialog runs its own modal loop, so tests queue a
 * zero-delay timer before opening one; it fires inside that loop, inspects the active modal widget
 * and answers or closes it.
 */
#include "window/toolkit/qt/form_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "tests/support/temp_folder.h"
#include "tests/window/toolkit/layout_96dpi.h"

namespace vandrel::toolkit {
namespace {

using test::TempFolder;

constexpr const char* listAddress = "http://127.0.0.1:9/hs?d=";

// A window loaded from files written into a temporary folder.
struct LoadedWindow {
    // Writes the settings, the highscore list and a saved result with the extra value 5 before
    // building the window, since start reads them; a failed start, or a window that never becomes
    // active, leaves started false, and each test asserts on it first.
    explicit LoadedWindow(std::string_view list = listAddress, std::string_view score = "250",
                          const SettingsSet& settings = initialSettings()) {
        writeSettings(settings, folder.path());
        writeHighscoreList(list, folder.path());
        writeSavedResult(score, "5", folder.path());
        // The exit callback records the status in ended; folder is declared before window, so it
        // is destroyed after the window.
        window =
            std::make_unique<FormWindow>(folder.path(), [this](int status) { ended = status; });
        started = window->start();
        if (started) {
            QApplication::setActiveWindow(window.get());
            // Focus and key tests need the window to be the active one, so start only counts as
            // done once the window is reported active.
            started = QTest::qWaitForWindowActive(window.get());
        }
    }
    template <typename T = QWidget>
    T* get(ControlId id) const {
        // Returns null when the control has no widget or its widget is not a T.
        return qobject_cast<T*>(window->widget(id));
    }

    TempFolder folder;
    std::unique_ptr<FormWindow> window;
    bool started = false;
    std::optional<int> ended;  // the status the program was ended with
};

// The control holding the focus, by object name (a list's edit field counts as the list).
QString focusedControl() {
    QWidget* focus = QApplication::focusWidget();
    // An editable list puts the focus into its QLineEdit child; reporting that child's parent
    // gives the list's object name, which the expected tab orders use.
    if (focus != nullptr && qobject_cast<QLineEdit*>(focus) && focus->parentWidget()) {
        focus = focus->parentWidget();
    }
    return focus ? focus->objectName() : QString();
}

TEST(FormWindow, EveryControlSitsAtItsTwipsInPixels) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    // Minimum equal to maximum makes the size fixed, so the window cannot be stretched away from
    // the table's layout.
    EXPECT_EQ(w.window->size(), QSize(322, 422));
    EXPECT_EQ(w.window->minimumSize(), w.window->maximumSize());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Vandrel"));
    for (const test::PixelBox& box : test::layoutAt96Dpi) {
        QWidget* widget = w.window->widget(box.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), QRect(box.left, box.top, box.width, box.height))
            << widget->objectName().toStdString();
    }
    EXPECT_EQ(w.window->widget(ControlId::WebBrowser1), nullptr);
    // The picture is already 304 by 121, the size of Image1's box, so it is shown without scaling.
    EXPECT_EQ(w.get<QLabel>(ControlId::Image1)->pixmap().deviceIndependentSize(), QSizeF(304, 121));
}

TEST(FormWindow, WithoutAListTheTwoButtonsFillTheRow) {
    // A list address of "leer" gives no highscore list, so Command3 is hidden and the other two
    // buttons share its room: 16 + 145 = 161, a gap of 7, then 168 + 145 = 313, the same right
    // edge as Command2 in the table.
    LoadedWindow w("leer");
    ASSERT_TRUE(w.started);
    EXPECT_FALSE(w.get(ControlId::Command3)->isVisible());
    EXPECT_EQ(w.get(ControlId::Command1)->geometry(), QRect(16, 360, 145, 33));
    EXPECT_EQ(w.get(ControlId::Command2)->geometry(), QRect(168, 360, 145, 33));
}

TEST(FormWindow, TabFollowsTheTabIndexAndPassesOverAnUnusableButton) {
    const QStringList fullRow{"Combo1",   "Combo2",   "Combo3", "Combo4",   "Combo5", "Combo6",
                              "Command1", "Command2", "Combo7", "Command3", "Combo1"};
    QStringList withoutCommand3 = fullRow;
    withoutCommand3.removeAll(QStringLiteral("Command3"));
    // Each expected order wraps back to Combo1, and Command3 is skipped both when disabled by a
    // saved score of "0" and when hidden.
    const std::tuple<const char*, const char*, QStringList> cases[] = {
        {listAddress, "250", fullRow},        // visible and enabled
        {listAddress, "0", withoutCommand3},  // visible, disabled
        {"leer", "250", withoutCommand3},     // hidden
    };
    for (const auto& [list, score, order] : cases) {
        SCOPED_TRACE(std::string(list) + " / " + score);
        LoadedWindow w(list, score);
        ASSERT_TRUE(w.started);
        QStringList visited{focusedControl()};
        // Starts at 1 because the first entry is the control focused at start-up; each Tab goes to
        // whatever holds the focus then.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << focusedControl();
        }
        EXPECT_EQ(visited, order);
    }
}

TEST(FormWindow, EveryCaptionFitsItsBox) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    // The window's font may only be the default size or smaller, so the captions can fit boxes
    // taken from the table.
    EXPECT_LE(w.window->font().pointSizeF(), QApplication::font().pointSizeF());
    for (ControlId id :
         {ControlId::Label1, ControlId::Label2, ControlId::Label4, ControlId::Label5,
          ControlId::Label6, ControlId::Label7, ControlId::Label3, ControlId::Label8}) {
        const QLabel* label = w.get<QLabel>(id);
        // Each caption's advance in its label's own font must fit the label's width, and each
        // button's size hint its box, so no text is cut.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
    }
    for (ControlId id : {ControlId::Command1, ControlId::Command2, ControlId::Command3}) {
        const QPushButton* button = w.get<QPushButton>(id);
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    }
    EXPECT_EQ(w.get<QPushButton>(ControlId::Command1)->text(), QStringLiteral("Übernehmen"));
    EXPECT_EQ(w.get<QLabel>(ControlId::Label7)->text(), QStringLiteral("Musiklautstärke:"));
}

TEST(FormWindow, DarkBackgroundWithLightCaptions) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    const QPalette scheme = QApplication::palette();
    // The window background is expected in the palette's text colour, the reverse of the usual
    // scheme; point (3, 200) lies left of every control, whose boxes start at x 8 or 16.
    const QColor background = scheme.color(QPalette::WindowText);
    EXPECT_EQ(w.window->grab().toImage().pixelColor(3, 200), background);
    for (const auto& [id, text] :
         {std::pair{ControlId::Label1, QColor(Qt::white)},
          std::pair{ControlId::Label2, scheme.color(QPalette::HighlightedText)},
          std::pair{ControlId::Label3, scheme.color(QPalette::HighlightedText)},
          std::pair{ControlId::Label8, QColor(0, 0, 255)}}) {
        const QLabel* label = w.get<QLabel>(id);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), text)
            << label->objectName().toStdString();
        EXPECT_EQ(label->palette().color(QPalette::Window), background);
        // Each label fills its own background, so its box shows the dark colour too.
        EXPECT_TRUE(label->autoFillBackground());
        EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
    }
    // Lists and buttons keep the ordinary colours.
    EXPECT_EQ(w.get(ControlId::Combo1)->palette().color(QPalette::Base),
              scheme.color(QPalette::Base));
}

TEST(FormWindow, ListsKeepTheirSuggestionOrderAndATypedTextAsTyped) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    auto* combo = w.get<QComboBox>(ControlId::Combo5);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Laut"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Leise"));
    EXPECT_TRUE(combo->isEditable());
    // Editable and without a completer, so typed text stays as typed.
    EXPECT_EQ(combo->completer(), nullptr);

    // "L" would complete to a suggestion if completion were on.
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("L"));
    // Tab moves the focus away; the form model must then hold the typed text unchanged.
    QTest::keyClick(combo, Qt::Key_Tab);
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "L");
    EXPECT_EQ(combo->currentText(), QStringLiteral("L"));

    combo->setEditText(QStringLiteral("Mittel ł"));
    // The model keeps its text in the code page, so a letter it lacks becomes "?"; the count
    // staying at 3 shows a typed text is not added as a suggestion.
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "Mittel ?");
    EXPECT_EQ(combo->count(), 3);

    // Picking a suggestion makes it the text.
    combo->setCurrentIndex(0);
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "Laut");
}

// The keyboard, the wheel and the opened list step from the entry the list shows.
TEST(FormWindow, ListsStepFromTheShownEntry) {
    struct Case {
        const char* shown;  // read from "options.cfg" at start-up
        const char* down;   // after one Down
        const char* up;     // after one Up from the shown entry
        const char* typed;  // then typed: no suggestion, so Down starts at the first entry
    };
    // Where down equals shown the list starts on its last suggestion, and where up equals shown on
    // its first: stepping stops at the ends. Each typed text differs from every suggestion, some
    // only by case or a trailing space, so matching is exact.
    const Case cases[settingsCount] = {
        {"1024x768x32", "1280x1024x32", "800x600x32", "1920x1080x32"},
        {"Mixed", "Hardware", "Software", "hardware"},
        {"Nein", "Nein", "Ja", "Vielleicht"},
        {"Ja", "Nein", "Ja", ""},
        {"Normal", "Leise", "Laut", "Mittel"},
        {"Leise", "Leise", "Normal", "Leise "},
        {"Save-Render", "Save-Render", "Fast-Render", "Slow-Render"},
    };
    // The shown entries become the settings written before start-up, so each list opens on them.
    SettingsSet settings;
    for (std::size_t i = 0; i < settingsCount; ++i) {
        settings[i] = cases[i].shown;
    }
    LoadedWindow w(listAddress, "250", settings);
    ASSERT_TRUE(w.started);
    for (std::size_t i = 0; i < settingsCount; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.shown);
        auto* combo = w.get<QComboBox>(comboForSetting(i));
        const QString shown = QString::fromLatin1(c.shown);
        combo->setFocus();
        EXPECT_EQ(combo->currentText(), shown);

        combo->showPopup();
        // The opened list must mark the shown entry as current, so stepping inside it starts there
        // too.
        EXPECT_EQ(combo->view()->currentIndex().data().toString(), shown);
        combo->hidePopup();

        QTest::keyClick(combo, Qt::Key_Down);
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(c.down));
        // Puts the shown entry back so Up starts from the same place Down did.
        combo->setEditText(shown);  // as the model would after a restart
        QTest::keyClick(combo, Qt::Key_Up);
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(c.up));
        EXPECT_EQ(w.window->form().control(comboForSetting(i)).text, c.up);

        combo->lineEdit()->selectAll();
        QTest::keyClicks(combo->lineEdit(), QString::fromLatin1(c.typed));
        // Typing an empty string sends no keys, so Delete removes the selected text to leave the
        // field empty.
        if (*c.typed == '\0') {
            QTest::keyClick(combo->lineEdit(), Qt::Key_Delete);
        }
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(c.typed));
        // A text that matches no suggestion leaves no current index and no selection in the opened
        // list, so the next Down starts at the first entry.
        EXPECT_EQ(combo->currentIndex(), -1);
        combo->showPopup();
        EXPECT_FALSE(combo->view()->selectionModel()->hasSelection());
        combo->hidePopup();
        QTest::keyClick(combo, Qt::Key_Down);
        EXPECT_EQ(combo->currentText(), combo->itemText(0));
    }

    // One wheel notch over an unfocused list steps from its entry too.
    auto* acceleration = w.get<QComboBox>(ControlId::Combo2);
    // The focus goes to a button so the wheel event reaches a list that does not hold it.
    w.get(ControlId::Command1)->setFocus();
    acceleration->setEditText(QStringLiteral("Hardware"));
    const QPoint centre = acceleration->rect().center();
    // An angle delta of (0, 120) is one notch away from the user; from Hardware it must step to
    // Mixed, the entry before it, as Up does.
    QWheelEvent notch(centre, acceleration->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(acceleration, &notch);
    EXPECT_EQ(acceleration->currentText(), QStringLiteral("Mixed"));
}

// A screen reader names each list by its caption and each button by its text.
TEST(FormWindow, CaptionsNameTheirListsForAssistiveTechnology) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    const std::pair<ControlId, QString> expected[] = {
        {ControlId::Combo1, QStringLiteral("Auflösung:")},
        {ControlId::Combo2, QStringLiteral("Beschleunigung:")},
        {ControlId::Combo3, QStringLiteral("Wasserdetails:")},
        {ControlId::Combo4, QStringLiteral("FPS Ausgleich:")},
        {ControlId::Combo5, QStringLiteral("Soundeffekte:")},
        {ControlId::Combo6, QStringLiteral("Musiklautstärke:")},
        {ControlId::Combo7, QStringLiteral("Rendermodus::")},
        {ControlId::Command1, QStringLiteral("Übernehmen")},
        {ControlId::Command2, QStringLiteral("Beenden")},
        {ControlId::Command3, QStringLiteral("in Highscore eintragen")},
    };
    for (const auto& [id, name] : expected) {
        // Asks Qt's accessibility layer, as a screen reader would, so the test sees the names the
        // widgets expose, captions exactly as written.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.get(id));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
    }
}

// The buttons of the name prompt and of the error report, as the dialog that is open shows them;
// the dialog is then closed as if cancelled.
QStringList buttonsOfTheNextDialog(const std::function<void()>& open) {
    QStringList buttons;
    // Queued before open so it fires inside the dialog's modal loop, while open still waits for
    // the dialog.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return;
        }
        for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            // Mnemonic ampersands are removed and the list sorted, so the result depends neither
            // on shortcuts nor on button order.
            buttons << button->text().remove(u'&');
        }
        dialog->close();
    });
    open();
    buttons.sort();
    return buttons;
}

TEST(FormWindow, DialogButtonsSpeakGerman) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    EXPECT_EQ(buttonsOfTheNextDialog([&] { w.window->askLine(namePrompt, programTitle); }),
              (QStringList{"Abbrechen", "OK"}));
}

// The prompt writes in the window's fitted font, its field as well as its text.
TEST(FormWindow, ThePromptWritesInTheWindowsFont) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    // With the default font the comparison below would pass whatever font the prompt used, so the
    // test insists on a smaller one.
    ASSERT_LT(w.window->font().pointSizeF(), QApplication::font().pointSizeF())
        << "the window's font is the default one, so this test would show nothing";
    std::vector<std::string> fonts;  // readable when they differ
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            return;
        }
        for (const QWidget* part : {static_cast<QWidget*>(dialog->findChild<QLabel*>()),
                                    static_cast<QWidget*>(dialog->findChild<QLineEdit*>())}) {
            fonts.push_back(part != nullptr ? part->font().toString().toStdString() : "missing");
        }
        dialog->close();
    });
    w.window->askLine(namePrompt, programTitle);
    const std::string windows = w.window->font().toString().toStdString();
    EXPECT_EQ(fonts, (std::vector<std::string>{windows, windows}));
}

// "Abbrechen" and Escape in the real prompt answer nothing, whatever the field holds: the model
// then keeps the score.
TEST(FormWindow, CancellingThePromptAnswersNothing) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Abbrechen");
        bool prompted = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog == nullptr) {
                return;
            }
            prompted = true;
            // The field is filled first, so an answer of nothing shows the text is dropped rather
            // than merely absent.
            if (auto* field = dialog->findChild<QLineEdit*>()) {
                field->setText(QStringLiteral("Ace"));
            }
            if (escape) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            }
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                if (button->text().remove(u'&') == QStringLiteral("Abbrechen")) {
                    button->click();
                }
            }
        });
        EXPECT_EQ(w.window->askLine(namePrompt, programTitle), std::nullopt);
        // prompted shows the dialog really opened, so the empty answer did not come from askLine
        // returning without asking.
        EXPECT_TRUE(prompted);
    }
}

// The report of a failure at start-up, with no window shown, carries the program's icon.
TEST(FormWindow, TheReportCarriesTheProgramsIcon) {
    TempFolder folder;  // no files: "options.cfg" is missing
    std::optional<int> ended;
    // Built but not started; its icon must already be set, since the report at start-up comes
    // before any window is shown.
    FormWindow window(folder.path(), [&](int status) { ended = status; });
    ASSERT_FALSE(window.windowIcon().isNull());
    QIcon shown;
    QString text;
    QTimer::singleShot(0, [&] {
        if (auto* report = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = report->windowIcon();
            text = report->text();
            report->close();
        }
    });
    // start fails on the missing file, shows the report in a modal loop and calls the exit
    // callback with status 1.
    EXPECT_FALSE(window.start());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Datei nicht gefunden."))) << text.toStdString();
    ASSERT_FALSE(shown.isNull());
    // Equal cache keys show the report carries the window's own icon, not merely some icon.
    EXPECT_EQ(shown.cacheKey(), window.windowIcon().cacheKey());
}

// The first list starts with its text selected: what the user types first replaces it.
TEST(FormWindow, TypingAtStartReplacesTheFirstListsText) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    // The keys go to whatever holds the focus at start, and the model ends with exactly the typed
    // text, so the old text was replaced, not appended to.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1280x1024x32"));
    EXPECT_EQ(w.window->form().control(ControlId::Resolution).text, "1280x1024x32");
}

// Enter in a list presses no button, even after Tab has been on one and the mouse then put the
// focus into the list.
TEST(FormWindow, EnterInAListPressesNoButton) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    const std::string before = w.folder.read("options.cfg");
    auto* apply = w.get<QPushButton>(ControlId::Apply);
    // Tab focus on the apply button first, so if that button kept a default role from having been
    // focused, Return in the list would press it.
    apply->setFocus(Qt::TabFocusReason);
    auto* list = w.get<QComboBox>(ControlId::Acceleration);
    QTest::mouseClick(list->lineEdit(), Qt::LeftButton);
    ASSERT_EQ(focusedControl(), QStringLiteral("Combo2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The options file unchanged and the window still open show that neither apply nor quit ran.
    EXPECT_EQ(w.folder.read("options.cfg"), before);
    EXPECT_TRUE(w.window->isVisible());
}

TEST(FormWindow, ApplyByKeyboardSavesWhatTheListsShow) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    // Sets the list's text directly; apply must save what the list shows.
    w.get<QComboBox>(ControlId::Combo7)->setEditText(QStringLiteral("Save-Render"));
    w.get(ControlId::Command1)->setFocus();
    QTest::keyClick(w.get(ControlId::Command1), Qt::Key_Return);
    // Index 6 is the seventh setting, the one Combo7 edits, as in the stepping test's table.
    EXPECT_EQ(readSettings(w.folder.path())[6], "Save-Render");
    EXPECT_TRUE(w.window->isVisible());
    // Applying settings must not touch the network, although a highscore list address is
    // configured.
    EXPECT_FALSE(w.window->networkUsed());
}

}  // namespace
}  // namespace vandrel::toolkit
