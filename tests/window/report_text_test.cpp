#include "window/report_text.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "cipher/windows1252.h"
#include "core/failure.h"

namespace vandrel {
namespace {

TEST(ReportText, NamesTheKindAndWhatItConcerns) {
    struct Case {
        Failure failure;
        std::vector<std::string> expected;  // UTF-8 parts of the report
    };
    const Case cases[] = {
        {Failure(FailureKind::FileNotFound, {.file = "options.cfg", .reason = "No such file"}),
         {"Datei nicht gefunden", "„options.cfg“", "(No such file)"}},
        {Failure(FailureKind::AccessDenied, {.file = "options.cfg", .reason = "Permission denied"}),
         {"Zugriff verweigert", "„options.cfg“", "(Permission denied)"}},
        {Failure(FailureKind::NotRegularFile, {.file = "high.hsl", .reason = "a folder"}),
         {"Keine gewöhnliche Datei", "„high.hsl“"}},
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
        {Failure(FailureKind::Overflow, {.file = "hsave.hsl", .line = 1, .text = "1e40"}),
         {"Überlauf", "„hsave.hsl“, Zeile 1", "„1e40“"}},
        {Failure(FailureKind::CannotWrite, {.file = "options.cfg", .reason = "Read-only"}),
         {"nicht geschrieben", "(Read-only)"}},
        {Failure(FailureKind::NavigationRefused, {.text = "file:///x", .reason = "only http"}),
         {"Highscore-Adresse", "„file:///x“", "(only http)"}},
        {Failure(FailureKind::IncompleteInstallation, {.file = "/usr/lib/vandrel/x.so"}),
         {"Installation ist unvollständig", "„/usr/lib/vandrel/x.so“"}},
    };
    for (const Case& c : cases) {
        const std::string text = utf8FromWindows1252(reportText(c.failure));
        const std::string line = reportLine(c.failure);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_TRUE(line.starts_with("Vandrel: ")) << line;
        for (const std::string& part : c.expected) {
            EXPECT_NE(text.find(part), std::string::npos) << text << " lacks " << part;
            EXPECT_NE(line.find(part), std::string::npos) << line << " lacks " << part;
        }
    }
    EXPECT_TRUE(reportText(std::bad_alloc()).starts_with("Unerwarteter Fehler"));
}

TEST(ReportText, AFileNameInUtf8IsShownWithItsUmlauts) {
    const Failure failure(FailureKind::FileNotFound, {.file = "Spiele für Jürgen/options.cfg"});
    EXPECT_NE(reportText(failure).find("Spiele f\xFCr J\xFCrgen/options.cfg"), std::string::npos);
}

}  // namespace
}  // namespace vandrel
