#include "window/report_text.h"

#include <cerrno>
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

// The errno values the program meets with its files, in German; nothing for any other.
std::string_view posixErrorText(int code) {
    switch (code) {
        case ENOENT:
            return "Datei oder Ordner nicht vorhanden";
        case ENOTDIR:
            return "Ein Teil des Pfades ist kein Ordner";
        case EACCES:
            return "Keine Berechtigung";
        case EPERM:
            return "Vorgang nicht erlaubt";
        case EISDIR:
            return "Ist ein Ordner";
        case EROFS:
            return "Das Dateisystem ist nur lesbar";
        case ENOSPC:
            return "Kein Platz mehr auf dem Datenträger";
        case EIO:
            return "Ein-/Ausgabefehler";
        case ENAMETOOLONG:
            return "Der Dateiname ist zu lang";
        case EMFILE:
        case ENFILE:
            return "Zu viele offene Dateien";
        case EBUSY:
            return "Das Gerät oder die Datei ist belegt";
        case EEXIST:
            return "Die Datei existiert bereits";
        case EINVAL:
            return "Ungültiges Argument";
        case ENOMEM:
            return "Nicht genügend Speicher";
#ifdef ELOOP
        case ELOOP:
            return "Zu viele Ebenen symbolischer Verknüpfungen";
#endif
#ifdef EDQUOT
        case EDQUOT:
            return "Das Speicherkontingent ist erschöpft";
#endif
#ifdef ETXTBSY
        case ETXTBSY:
            return "Die Datei wird gerade ausgeführt";
#endif
        default:
            return {};
    }
}

// The Windows error codes the program meets with its files and WinHTTP, in German; nothing for
// any other. The codes are numbers of the Windows API, so that this text is the same everywhere.
std::string_view windowsErrorText(int code) {
    switch (code) {
        case 2:  // ERROR_FILE_NOT_FOUND
            return "Die Datei wurde nicht gefunden";
        case 3:  // ERROR_PATH_NOT_FOUND
            return "Der Pfad wurde nicht gefunden";
        case 5:  // ERROR_ACCESS_DENIED
            return "Zugriff verweigert";
        case 15:  // ERROR_INVALID_DRIVE
            return "Das Laufwerk wurde nicht gefunden";
        case 19:  // ERROR_WRITE_PROTECT
            return "Der Datenträger ist schreibgeschützt";
        case 32:  // ERROR_SHARING_VIOLATION
            return "Die Datei wird von einem anderen Programm verwendet";
        case 33:  // ERROR_LOCK_VIOLATION
            return "Ein Teil der Datei ist von einem anderen Programm gesperrt";
        case 39:   // ERROR_HANDLE_DISK_FULL
        case 112:  // ERROR_DISK_FULL
            return "Nicht genügend Speicherplatz auf dem Datenträger";
        case 53:  // ERROR_BAD_NETPATH
        case 67:  // ERROR_BAD_NET_NAME
            return "Der Netzwerkpfad wurde nicht gefunden";
        case 80:   // ERROR_FILE_EXISTS
        case 183:  // ERROR_ALREADY_EXISTS
            return "Die Datei existiert bereits";
        case 123:  // ERROR_INVALID_NAME
            return "Der Dateiname ist ungültig";
        case 126:  // ERROR_MOD_NOT_FOUND
            return "Das Modul wurde nicht gefunden";
        case 206:  // ERROR_FILENAME_EXCED_RANGE
            return "Der Dateiname ist zu lang";
        case 1314:  // ERROR_PRIVILEGE_NOT_HELD
            return "Ein erforderliches Recht fehlt";
        case 12002:  // ERROR_WINHTTP_TIMEOUT
            return "Zeitüberschreitung der Verbindung";
        case 12004:  // ERROR_WINHTTP_INTERNAL_ERROR
            return "Interner Fehler des Netzwerkdienstes";
        case 12005:  // ERROR_WINHTTP_INVALID_URL
            return "Die Adresse ist ungültig";
        case 12006:  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
            return "Das Adressschema wird nicht unterstützt";
        case 12007:  // ERROR_WINHTTP_NAME_NOT_RESOLVED
            return "Der Servername konnte nicht aufgelöst werden";
        case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
            return "Keine Verbindung zum Server möglich";
        case 12030:  // ERROR_WINHTTP_CONNECTION_ERROR
            return "Die Verbindung zum Server wurde unterbrochen";
        default:
            return {};
    }
}

// The cause of a failure in German, without the brackets; empty when there is none to tell.
std::string causeText(const Failure::Details& d) {
    std::string_view text;
    switch (d.cause) {
        case Cause::None:
            return {};
        case Cause::PosixError:
            text = posixErrorText(d.code);
            break;
        case Cause::WindowsError:
            text = windowsErrorText(d.code);
            break;
        case Cause::Folder:
            return "ein Ordner";
        case Cause::NotRegular:
            return "eine Pipe, ein Gerät oder eine andere besondere Datei";
        case Cause::MarkedReadOnly:
            return "die Datei ist als schreibgeschützt markiert";
        case Cause::ModuleNotLoaded:
            return "das Netzwerkmodul kann nicht geladen werden";
        case Cause::SchemeNotAllowed:
            return "nur http- und https-Adressen werden aufgerufen";
        case Cause::HasFragment:
            return "die Adresse enthält ein „#“: Die Zahlen dahinter erreichten die Liste nicht";
        case Cause::HasUserInfo:
            return "eine Adresse mit Benutzername oder Passwort wird nicht aufgerufen";
        case Cause::NoHost:
            return "die Adresse nennt keinen Server";
        case Cause::BadHost:
            return "der Server ist kein einfacher Name und keine Adresse";
        case Cause::BadIpv6:
            return "der Server in eckigen Klammern ist keine gültige IPv6-Adresse";
        case Cause::PortNotNumber:
            return "der Port ist keine Zahl";
        case Cause::PortOutOfRange:
            return "der Port liegt nicht zwischen 1 und 65535";
        case Cause::NoPath:
            return "nach dem Server fehlt ein Pfad, mindestens „/“: Die Zahlen würden sonst an den "
                   "Server oder den Port angehängt";
    }
    // A system error the program does not expect is shown by its number.
    return text.empty() ? "Systemfehler " + std::to_string(d.code) : std::string(text);
}

// A system's reason that only says again what the headline says.
bool restatesHeadline(FailureKind kind, const Failure::Details& d) {
    const bool posix = d.cause == Cause::PosixError;
    const bool windows = d.cause == Cause::WindowsError;
    switch (kind) {
        case FailureKind::FileNotFound:
            return (posix && d.code == ENOENT) || (windows && d.code == 2);  // ERROR_FILE_NOT_FOUND
        case FailureKind::AccessDenied:
            return (posix && d.code == EACCES) || (windows && d.code == 5);  // ERROR_ACCESS_DENIED
        default:
            return false;
    }
}

// The folder as the player would look for it: whole, without a trailing separator, in UTF-8.
std::string folderName(const FilePath& folder) {
    FilePath shown = absolutePath(folder).lexically_normal();
    if (shown.has_relative_path() && !shown.has_filename()) {
        shown = shown.parent_path();
    }
    const std::u8string name = shown.u8string();
    return {name.begin(), name.end()};
}

// Whether a file named in a failure is one of the window's own, named relative to its folder.
bool isInFolder(const std::string& utf8File) {
    return FilePath(std::u8string(utf8File.begin(), utf8File.end())).is_relative();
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
std::vector<std::string> reportLines(const std::exception& failure, const FilePath& folder) {
    const auto* known = dynamic_cast<const Failure*>(&failure);
    if (known == nullptr) {
        return {"Unerwarteter Fehler."};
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
    // One of the game's files named by itself was looked for in the window's folder: the player
    // sees which. (A part of the program is named as the system found it.)
    const bool gameFile = known->kind() != FailureKind::IncompleteInstallation && !d.file.empty() &&
                          isInFolder(d.file);
    if (gameFile) {
        lines.push_back("Ordner: " + quoted(folderName(folder)));
    }
    if (!d.text.empty()) {
        std::string what = "Text: " + quoted(utf8FromWindows1252(d.text.substr(0, 100)));
        if (d.position != 0) {
            what += ", Zeichen " + std::to_string(d.position);
        }
        lines.push_back(std::move(what));
    }
    // The English reason is for logs; the report words the cause itself.
    if ((isFileSystemKind(known->kind()) || known->kind() == FailureKind::NavigationRefused) &&
        !restatesHeadline(known->kind(), d)) {
        if (const std::string cause = causeText(d); !cause.empty()) {
            lines.push_back("(" + cause + ")");
        }
    }
    // The files are read from the folder the program was started in: started elsewhere, as from a
    // shortcut without a working folder, it finds none of them.
    if (known->kind() == FailureKind::FileNotFound) {
        lines.push_back("Vandrel muss im Ordner des Spiels gestartet werden.");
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

std::string reportText(const std::exception& failure, const FilePath& folder) {
    return windows1252FromUtf8(joined(reportLines(failure, folder), "\n"));
}

std::string reportLine(const std::exception& failure, const FilePath& folder) {
    std::string line = joined(reportLines(failure, folder), " ");
    // What an unexpected failure says of itself is for whoever reads the log, in its own words.
    if (dynamic_cast<const Failure*>(&failure) == nullptr) {
        line += std::string(" (") + failure.what() + ")";
    }
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return std::string(programTitle) + ": " + line;
}

}  // namespace vandrel
