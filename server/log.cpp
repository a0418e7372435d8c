/*
 * Writes the service's log lines to standard error, each either as "<N>text" for journald or as
 * "TIME severity: text"; which one is decided by a check of JOURNAL_STREAM made once per process.
 * writeLog sends a line in as few write calls as it can, and it counts lines it could not finish
 * in lostLines, which logLinesLost reports. loggedText and counted prepare values that go into
 * such lines.
 */
#include "server/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "cipher/windows1252.h"
#include "server/listing.h"

namespace vandrel {
namespace {

std::atomic<std::uint64_t> lostLines{0};

// Info leaves the switch and reaches the final return, as does any value outside the enum.
const char* severityName(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return "error";
        case Severity::Warning:
            return "warning";
        case Severity::Notice:
            return "notice";
        case Severity::Info:
            break;
    }
    return "info";
}

// JOURNAL_STREAM holds "device:inode"; the trailing %c turns "1:2x" into three matches, which is
// rejected, and the numbers must equal fd 2's own, so a redirected standard error logs with times.
bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!stream || ::fstat(STDERR_FILENO, &status) != 0) {
        return false;
    }
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) == 2 &&
           device == static_cast<unsigned long long>(status.st_dev) &&
           inode == static_cast<unsigned long long>(status.st_ino);
}

}  // namespace

bool logsToJournal() {
    // A function-local static is initialized once and thread-safely; a later change to the
    // environment or to fd 2 is not seen.
    static const bool journal = standardErrorIsJournal();
    return journal;
}

std::string logLine(Severity severity, std::string_view text, bool journal,
                    std::int64_t secondsSince1970) {
    if (journal) {
        // The enum's value is syslog's number, so Notice gives "<5>".
        return "<" + std::to_string(static_cast<int>(severity)) + ">" + std::string(text);
    }
    return isoTime(secondsSince1970) + " " + severityName(severity) + ": " + std::string(text);
}

void writeLog(Severity severity, std::string_view text) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // One write per line, so that lines from several threads never interleave.
    const std::string whole = logLine(severity, text, logsToJournal(), now) + "\n";
    std::size_t written = 0;
    // A short write continues from where it stopped and EINTR retries; any other failure, or a
    // write of 0 bytes, abandons the rest of the line and counts it as lost.
    while (written < whole.size()) {
        const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ++lostLines;
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

std::uint64_t logLinesLost() {
    return lostLines.load();
}

std::string journalPrefix(Severity severity) {
    return logsToJournal() ? "<" + std::to_string(static_cast<int>(severity)) + ">" : "";
}

std::string loggedText(std::string_view windows1252, std::size_t limit) {
    std::string shown = "\"";
    // Windows-1252 uses one byte per character, so cutting `limit` bytes cuts `limit` characters.
    for (const char c : windows1252.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            const std::string character = utf8FromWindows1252(std::string_view(&c, 1));
            // The five codes that Windows-1252 leaves unused stand for C1 control characters.
            if (character.size() == 2 && character[0] == '\xC2' &&
                static_cast<unsigned char>(character[1]) < 0xA0) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                shown += escaped;
            } else {
                shown += character;
            }
        }
    }
    // "..." inside the closing quote marks a cut text.
    shown += windows1252.size() > limit ? "...\"" : "\"";
    return shown;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
    // Only a count of exactly 1 takes `one`, so 0 reads "0 submissions".
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace vandrel
