/*
 * Tests the toolkit's conversion between code page byte strings and QString, and the toolkit's
 * QString form of the failure report. All 256 byte values must survive a round trip, and a
 * character the code page lacks turns into one "?".
 */
#include "window/toolkit/codepage.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "cipher/failure.h"
#include "window/toolkit/failure_report.h"

namespace vandrel::toolkit {
namespace {

TEST(Codepage, EveryCodeComesBackUnchanged) {
    // Holds each byte value from 0 to 255 once, so the round trip covers every code, control bytes
    // and zero included.
    std::string all;
    for (int code = 0; code < 256; ++code) {
        all.push_back(static_cast<char>(code));
    }
    EXPECT_EQ(toWindows1252(toUnicode(all)), all);
}

TEST(Codepage, MapsTheWindowsLettersAndMarksWhatItLacks) {
    EXPECT_EQ(toUnicode("\xDC"
                        "bernehmen"),
              QStringLiteral("Übernehmen"));
    // Bytes 0x80 and 0x9F must come back as the printable letters expected, not as the control
    // characters a Latin-1 reading would give.
    EXPECT_EQ(toUnicode("\x80\x9F"), QStringLiteral("€Ÿ"));
    EXPECT_EQ(toWindows1252(u"Größe €"),
              "Gr\xF6\xDF"
              "e \x80");
    // Polish l with stroke, a CJK letter and an emoji (two UTF-16 units) are each one "?".
    EXPECT_EQ(toWindows1252(u"ł中😀a"), "???a");
}

// This reportText takes no folder and returns a QString, so fragments are compared as Unicode text
// without converting back.
TEST(FailureReport, NamesTheKindAndWhatItConcerns) {
    struct Case {
        Failure failure;
        QStringList expected;
    };
    const Case cases[] = {
        {Failure(FailureKind::FileNotFound, {.file = "options.cfg", .reason = "No such file"}),
         {"Datei nicht gefunden", "„options.cfg“"}},
        {Failure(FailureKind::PastEndOfFile, {.file = "hsave.hsl", .line = 2}),
         {"Dateiende", "„hsave.hsl“, Zeile 2"}},
        {Failure(FailureKind::InvalidArgument, {.file = "options.cfg", .line = 3, .position = 5}),
         {"Ungültiges Argument", "Zeile 3, Zeichen 5"}},
        {Failure(FailureKind::InvalidArgument, {.file = "options.cfg",
                                                .line = 2,
                                                .text = "Gr\xF6\xDF"
                                                        "e",
                                                .position = 3}),
         {"Zeile 2", "„Größe“, Zeichen 3"}},
        {Failure(FailureKind::Overflow, {.text = "1e40"}), {"Überlauf", "„1e40“"}},
        {Failure(FailureKind::CannotCreate, {.file = "options.cfg", .reason = "Read-only"}),
         {"nicht geschrieben", "(Read-only)"}},
        {Failure(FailureKind::NavigationRefused, {.text = "file:///x"}),
         {"Highscore-Adresse", "„file:///x“"}},
    };
    for (const Case& c : cases) {
        const QString text = reportText(c.failure);
        for (const QString& part : c.expected) {
            EXPECT_TRUE(text.contains(part))
                << text.toStdString() << " lacks " << part.toStdString();
        }
    }
    // Any other exception, here a failed allocation, starts with the German sentence for an
    // unexpected failure.
    EXPECT_TRUE(reportText(std::bad_alloc()).startsWith(QStringLiteral("Unerwarteter Fehler")));
}

}  // namespace
}  // namespace vandrel::toolkit
