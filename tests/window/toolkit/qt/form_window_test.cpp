#include "window/toolkit/qt/form_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "tests/support/temp_folder.h"

namespace vandrel::toolkit {
namespace {

using test::TempFolder;

constexpr const char* listAddress = "http://127.0.0.1:9/hs?d=";

// A window loaded from files written into a temporary folder.
struct LoadedWindow {
    explicit LoadedWindow(std::string_view list = listAddress, std::string_view score = "250") {
        writeSettings(initialSettings(), folder.path());
        writeHighscoreList(list, folder.path());
        writeSavedResult(score, "5", folder.path());
        window = std::make_unique<FormWindow>(folder.path());
        started = window->start();
        if (started) {
            QApplication::setActiveWindow(window.get());
            started = QTest::qWaitForWindowActive(window.get());
        }
    }
    template <typename T = QWidget>
    T* get(ControlId id) const {
        return qobject_cast<T*>(window->widget(id));
    }

    TempFolder folder;
    std::unique_ptr<FormWindow> window;
    bool started = false;
};

// The control holding the focus, by object name (a list's edit field counts as the list).
QString focusedControl() {
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && qobject_cast<QLineEdit*>(focus) && focus->parentWidget()) {
        focus = focus->parentWidget();
    }
    return focus ? focus->objectName() : QString();
}

TEST(FormWindow, EveryControlSitsAtItsTwipsInPixels) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    EXPECT_EQ(w.window->size(), QSize(322, 422));
    EXPECT_EQ(w.window->minimumSize(), w.window->maximumSize());
    EXPECT_EQ(w.window->windowTitle(), QStringLiteral("Vandrel"));
    const std::pair<ControlId, QRect> expected[] = {
        {ControlId::Image1, {8, 8, 304, 121}},     {ControlId::Label1, {16, 136, 89, 17}},
        {ControlId::Label7, {16, 296, 89, 17}},    {ControlId::Label3, {16, 328, 89, 17}},
        {ControlId::Combo1, {200, 136, 113, 21}},  {ControlId::Combo7, {200, 328, 113, 21}},
        {ControlId::Command1, {16, 360, 81, 33}},  {ControlId::Command3, {104, 360, 121, 33}},
        {ControlId::Command2, {232, 360, 81, 33}}, {ControlId::Label8, {136, 400, 65, 25}},
    };
    for (const auto& [id, rect] : expected) {
        QWidget* widget = w.window->widget(id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
    }
    EXPECT_EQ(w.window->widget(ControlId::WebBrowser1), nullptr);
    EXPECT_EQ(w.get<QLabel>(ControlId::Image1)->pixmap().deviceIndependentSize(), QSizeF(304, 121));
}

TEST(FormWindow, WithoutAListTheTwoButtonsFillTheRow) {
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
    EXPECT_LE(w.window->font().pointSizeF(), QApplication::font().pointSizeF());
    for (ControlId id :
         {ControlId::Label1, ControlId::Label2, ControlId::Label4, ControlId::Label5,
          ControlId::Label6, ControlId::Label7, ControlId::Label3, ControlId::Label8}) {
        const QLabel* label = w.get<QLabel>(id);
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
    EXPECT_EQ(combo->completer(), nullptr);

    // "L" would complete to a suggestion if completion were on.
    combo->setFocus();
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("L"));
    QTest::keyClick(combo, Qt::Key_Tab);
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "L");
    EXPECT_EQ(combo->currentText(), QStringLiteral("L"));

    combo->setEditText(QStringLiteral("Mittel ł"));
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "Mittel ?");
    EXPECT_EQ(combo->count(), 3);

    // Picking a suggestion makes it the text.
    combo->setCurrentIndex(0);
    EXPECT_EQ(w.window->form().control(ControlId::Combo5).text, "Laut");
}

TEST(FormWindow, ApplyByKeyboardSavesWhatTheListsShow) {
    LoadedWindow w;
    ASSERT_TRUE(w.started);
    w.get<QComboBox>(ControlId::Combo7)->setEditText(QStringLiteral("Save-Render"));
    w.get(ControlId::Command1)->setFocus();
    QTest::keyClick(w.get(ControlId::Command1), Qt::Key_Return);
    EXPECT_EQ(readSettings(w.folder.path())[6], "Save-Render");
    EXPECT_TRUE(w.window->isVisible());
    EXPECT_FALSE(w.window->networkUsed());
}

}  // namespace
}  // namespace vandrel::toolkit
