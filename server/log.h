// The service's log on standard error: one line per event, each with its severity. Under journald
// (JOURNAL_STREAM names standard error) a line starts with the "<N>" that journald takes as its
// priority and carries no time, since journald adds its own; elsewhere a line starts with the
// time (UTC) and the severity's name: "2026-05-20T12:00:00Z notice: stopped".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel {

// syslog's numbers, as journald reads them.
enum class Severity { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether standard error is journald's stream: JOURNAL_STREAM holds the device and inode of the
// stream that systemd connected, and it must be the one standard error still is.
bool logsToJournal();

// One line of the log: "<5>text" for journald, else "TIME notice: text".
std::string logLine(Severity severity, std::string_view text, bool journal,
                    std::int64_t secondsSince1970);

// Writes the line of `text` to standard error, whole, now. A line that cannot be written (a
// closed or full log) is counted and lost; the service goes on.
void writeLog(Severity severity, std::string_view text);

// Lines that writeLog could not write.
std::uint64_t logLinesLost();

// "<3>" when standard error is journald's, else nothing: for the one line of a command that ends
// on an error.
std::string journalPrefix(Severity severity);

// A text of the list (Windows-1252: a name, a score) as the log shows it: in double quotes, in
// UTF-8 so that a search for the name finds it, with control characters, quotes and backslashes
// escaped (\n, \x7f, \"), cut after `limit` characters.
std::string loggedText(std::string_view windows1252, std::size_t limit = 300);

// "1 submission", "4 submissions".
std::string counted(std::size_t count, std::string_view one, std::string_view many);

}  // namespace vandrel
