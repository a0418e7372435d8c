/*
 * Checks how a Failure becomes the German message box text of reportText and the single log line
 * of reportLine, both given the folder the program looked in. reportText comes back in the code
 * page that utf8FromWindows1252 reads, so it is converted before being compared with UTF-8
 * literals, while reportLine is compared as it stands. The table test only demands that given
 * pieces appear in both forms; the last test pins whole texts, including when the folder line and
 * the hint about where to start the program are added.
 */
#include "window/report_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/windows1252.h"
#include "core/failure.h"

namespace vandrel {
namespace {

// Each case pairs a failure with fragments that must occur in both forms; checking fragments
// rather than whole texts leaves the surrounding wording free while still pinning the kind, the
// quoted file or text, the line and position, and the German wording of the cause.
TEST(ReportText, NamesTheKindAndWhatItConcerns) {
    struct Case {
        Failure failure;
        std::vector<std::string> expected;  // UTF-8 parts of the report
    };
    // The system error cases show that the German parenthesis is chosen from cause and code, not
    // copied from the English reason: the EPERM case expects a wording of its own, and code 9999
    // expects the plain number.
    const Case cases[] = {
        {Failure(FailureKind::FileNotFound, {.file = "options.cfg",
                                             .reason = "No such file",
                                             .cause = Cause::PosixError,
                                             .code = ENOENT}),
         {"Datei nicht gefunden", "„options.cfg“"}},
        {Failure(FailureKind::AccessDenied, {.file = "options.cfg",
                                             .reason = "Permission denied",
                                             .cause = Cause::PosixError,
                                             .code = EACCES}),
         {"Zugriff verweigert", "„options.cfg“"}},
        {Failure(FailureKind::AccessDenied, {.file = "options.cfg",
                                             .reason = "Access is denied",
                                             .cause = Cause::WindowsError,
                                             .code = 5}),
         {"Zugriff verweigert", "„options.cfg“"}},
        {Failure(FailureKind::AccessDenied, {.file = "options.cfg",
                                             .reason = "Operation not permitted",
                                             .cause = Cause::PosixError,
                                             .code = EPERM}),
         {"Zugriff verweigert", "(Vorgang nicht erlaubt)"}},
        {Failure(FailureKind::CannotWrite, {.file = "options.cfg",
                                            .reason = "The process cannot access the file",
                                            .cause = Cause::WindowsError,
                                            .code = 32}),
         {"nicht geschrieben", "(Die Datei wird von einem anderen Programm verwendet)"}},
        // A system error the program does not expect is shown by its number.
        {Failure(FailureKind::CannotRead, {.file = "high.hsl",
                                           .reason = "Strange error",
                                           .cause = Cause::PosixError,
                                           .code = 9999}),
         {"nicht gelesen", "(Systemfehler 9999)"}},
        {Failure(FailureKind::NotRegularFile,
                 {.file = "high.hsl", .reason = "a folder", .cause = Cause::Folder}),
         {"Keine gewöhnliche Datei", "„high.hsl“", "(ein Ordner)"}},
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
        {Failure(FailureKind::NavigationRefused,
                 {.text = "file:///x", .reason = "only http", .cause = Cause::SchemeNotAllowed}),
         {"Highscore-Adresse", "„file:///x“", "(nur http- und https-Adressen"}},
        {Failure(FailureKind::NavigationRefused, {.text = "http://h/x#e=",
                                                  .reason = "the address holds a #",
                                                  .cause = Cause::HasFragment}),
         {"Highscore-Adresse", "(die Adresse enthält ein „#“"}},
        {Failure(FailureKind::NavigationRefused,
                 {.text = "http://h/x?e=",
                  .reason = "WinHttpConnect failed with error 12029",
                  .cause = Cause::WindowsError,
                  .code = 12029}),
         {"Highscore-Adresse", "(Keine Verbindung zum Server möglich)"}},
        {Failure(FailureKind::NavigationRefused, {.text = "http://h:8080",
                                                  .reason = "the address ends at its port",
                                                  .cause = Cause::NoPath}),
         {"Highscore-Adresse", "„http://h:8080“", "Pfad"}},
        {Failure(FailureKind::IncompleteInstallation,
                 {.file = "/usr/lib/vandrel/x.so",
                  .reason = "the network module cannot be loaded: x.so: cannot open",
                  .cause = Cause::ModuleNotLoaded}),
         {"Installation ist unvollständig", "„/usr/lib/vandrel/x.so“",
          "(das Netzwerkmodul kann nicht geladen werden)"}},
    };
    for (const Case& c : cases) {
        // Passes "." as the folder, and converts the text so the fragments, written as UTF-8
        // literals, can be searched in it.
        const std::string text = utf8FromWindows1252(reportText(c.failure, "."));
        const std::string line = reportLine(c.failure, ".");
        // reportText breaks its text over several lines, as the last test shows, but the log line
        // must stay on one so each report is a single log entry.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_TRUE(line.starts_with("Vandrel: ")) << line;
        for (const std::string& part : c.expected) {
            EXPECT_NE(text.find(part), std::string::npos) << text << " lacks " << part;
            EXPECT_NE(line.find(part), std::string::npos) << line << " lacks " << part;
        }
        // The English reason is for logs only: the report words the cause in German.
        if (!c.failure.details().reason.empty()) {
            // Runs only when a reason was given: an empty string is found at position 0 of any
            // text, so cases without a reason, such as the past-end-of-file one, would fail.
            EXPECT_EQ(text.find(c.failure.details().reason), std::string::npos) << text;
        }
    }
    // An unexpected failure: German in the report, its own words only in the log line.
    EXPECT_EQ(reportText(std::runtime_error("disk on fire"), "."), "Unerwarteter Fehler.");
    EXPECT_EQ(reportLine(std::runtime_error("disk on fire"), "."),
              "Vandrel: Unerwarteter Fehler. (disk on fire)");
}

// The file name is given in UTF-8, but the report is searched here without conversion, so the
// expected bytes are the name in the report's own single-byte code page; a byte-for-byte copy of
// the UTF-8 name would not match.
TEST(ReportText, AFileNameInUtf8IsShownWithItsUmlauts) {
    const Failure failure(FailureKind::FileNotFound, {.file = "Spiele für Jürgen/options.cfg"});
    EXPECT_NE(reportText(failure, ".").find("Spiele f\xFCr J\xFCrgen/options.cfg"),
              std::string::npos);
}

// Started outside the game's folder, the program finds none of its files: the report says which
// folder it looked in and where the program belongs, and says nothing twice.
TEST(ReportText, AMissingFileNamesTheFolderAndWhereToStart) {
    // The folder name carries non-ASCII letters so the test also covers how the folder line is
    // converted; the folder is never created, since only its name is reported.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / u8"Spiele für Jürgen";
    // Going through u8string and copying the char8_t units gives the UTF-8 bytes to expect,
    // whatever the platform's native path encoding.
    const std::u8string shown = folder.lexically_normal().u8string();
    const std::string utf8Folder(shown.begin(), shown.end());
    const Failure posix(FailureKind::FileNotFound, {.file = "options.cfg",
                                                    .reason = "No such file or directory",
                                                    .cause = Cause::PosixError,
                                                    .code = ENOENT});
    const Failure windows(FailureKind::FileNotFound, {.file = "options.cfg",
                                                      .reason = "The file was not found",
                                                      .cause = Cause::WindowsError,
                                                      .code = 2});
    // A missing file is reported the same whether the error came as a POSIX or a Windows code:
    // both lead to the folder line and the hint to start in the game's folder.
    for (const Failure& failure : {posix, windows}) {
        // The folder is passed as folder / ".", yet the expected folder line is the normalized
        // name without that trailing step, so the report shows the folder tidied rather than as
        // given.
        EXPECT_EQ(utf8FromWindows1252(reportText(failure, folder / ".")),
                  "Datei nicht gefunden.\n"
                  "Datei: „options.cfg“\n"
                  "Ordner: „" +
                      utf8Folder +
                      "“\n"
                      "Vandrel muss im Ordner des Spiels gestartet werden.");
        // The log line joins the same pieces with spaces in place of the line breaks, after the
        // "Vandrel: " prefix.
        EXPECT_EQ(reportLine(failure, folder),
                  "Vandrel: Datei nicht gefunden. Datei: „options.cfg“ Ordner: „" + utf8Folder +
                      "“ Vandrel muss im Ordner des Spiels gestartet werden.");
    }

    // A file named with its folder names it already, and one that is there but cannot be read
    // is no matter of where the program was started.
    const std::string whole = utf8Folder + "/options.cfg";
    // The file carries its full path and the folder passed differs, yet no folder line appears: a
    // file named with its own folder leaves out the folder line but keeps the start hint.
    const std::string named = utf8FromWindows1252(
        reportText(Failure(FailureKind::FileNotFound, {.file = whole}), folder / "elsewhere"));
    EXPECT_EQ(named, "Datei nicht gefunden.\nDatei: „" + whole +
                         "“\n"
                         "Vandrel muss im Ordner des Spiels gestartet werden.");
    // Reading past the end is a matter of the file's content, so the report keeps the folder line
    // but drops the start hint.
    const std::string unreadable = utf8FromWindows1252(
        reportText(Failure(FailureKind::PastEndOfFile, {.file = "hsave.hsl", .line = 2}), folder));
    EXPECT_EQ(unreadable,
              "Lesen hinter dem Dateiende: Die Datei ist zu kurz.\n"
              "Datei: „hsave.hsl“, Zeile 2\nOrdner: „" +
                  utf8Folder + "“");
}

}  // namespace
}  // namespace vandrel
