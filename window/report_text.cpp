#include "window/report_text.h"

#include <string_view>
#include <vector>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "window/form1.h"

namespace vandrel {
namespace {

// The texts are written here in UTF-8 and turned into the program's Windows-1252 on the way out.
std::string_view headline(FailureKind kind) {
    switch (kind) {
        case FailureKind::FileNotFound:
            return "Datei nicht gefunden.";
        case FailureKind::AccessDenied:
            return "Zugriff verweigert: Die Datei darf nicht gelesen oder geschrieben werden.";
        case FailureKind::NotRegularFile:
            return "Keine gewöhnliche Datei: An ihrer Stelle liegt ein Ordner, eine Pipe oder ein "
                   "Gerät.";
        case FailureKind::CannotRead:
            return "Die Datei kann nicht gelesen werden.";
        case FailureKind::PastEndOfFile:
            return "Lesen hinter dem Dateiende: Die Datei ist zu kurz.";
        case FailureKind::InvalidArgument:
            return "Ungültiges Argument: Der Text lässt sich nicht umwandeln.";
        case FailureKind::Overflow:
            return "Überlauf: Die Zahl ist zu groß.";
        case FailureKind::CannotWrite:
            return "Die Datei kann nicht geschrieben werden.";
        case FailureKind::NavigationRefused:
            return "Die Highscore-Adresse kann nicht aufgerufen werden.";
        case FailureKind::IncompleteInstallation:
            return "Die Installation ist unvollständig: Ein Teil des Programms fehlt.";
        case FailureKind::CannotListen:
        case FailureKind::DatabaseUnavailable:
        case FailureKind::DatabaseReadOnly:
            break;  // the highscore list's own, never met by the window
    }
    return "Fehler.";
}

bool isFileSystemKind(FailureKind kind) {
    switch (kind) {
        case FailureKind::FileNotFound:
        case FailureKind::AccessDenied:
        case FailureKind::NotRegularFile:
        case FailureKind::CannotRead:
        case FailureKind::CannotWrite:
        case FailureKind::IncompleteInstallation:
            return true;
        default:
            return false;
    }
}

// The report's lines in UTF-8.
std::vector<std::string> reportLines(const std::exception& failure) {
    const auto* known = dynamic_cast<const Failure*>(&failure);
    if (known == nullptr) {
        return {std::string("Unerwarteter Fehler: ") + failure.what()};
    }
    const auto quoted = [](const std::string& utf8) { return "„" + utf8 + "“"; };
    const Failure::Details& d = known->details();
    std::vector<std::string> lines{std::string(headline(known->kind()))};
    if (!d.file.empty()) {
        std::string where = "Datei: " + quoted(d.file);
        if (d.line != 0) {
            where += ", Zeile " + std::to_string(d.line);
        }
        if (d.position != 0 && d.text.empty()) {
            where += ", Zeichen " + std::to_string(d.position);
        }
        lines.push_back(std::move(where));
    }
    if (!d.text.empty()) {
        std::string what = "Text: " + quoted(utf8FromWindows1252(d.text.substr(0, 100)));
        if (d.position != 0) {
            what += ", Zeichen " + std::to_string(d.position);
        }
        lines.push_back(std::move(what));
    }
    if (!d.reason.empty() &&
        (isFileSystemKind(known->kind()) || known->kind() == FailureKind::NavigationRefused)) {
        lines.push_back("(" + d.reason + ")");
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += separator;
        }
        text += line;
    }
    return text;
}

}  // namespace

std::string reportText(const std::exception& failure) {
    return windows1252FromUtf8(joined(reportLines(failure), "\n"));
}

std::string reportLine(const std::exception& failure) {
    std::string line = joined(reportLines(failure), " ");
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return std::string(programTitle) + ": " + line;
}

}  // namespace vandrel
