// The list as a page, as JSON, as CSV and as terminal lines. Names and extra values are free
// text: each form escapes them its own way, and all show them as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/entry.h"

namespace vandrel {

inline constexpr std::size_t pageLength = 100;

// Entries around a name: this many above and below it.
inline constexpr std::size_t entriesAroundName = 5;

// "YYYY-MM-DD HH:MM UTC" for the terminal; "YYYY-MM-DDTHH:MM:SSZ" for JSON and CSV.
std::string shownTime(std::int64_t secondsSince1970);
std::string isoTime(std::int64_t secondsSince1970);

// Makes `zone` (an IANA name such as "Europe/Berlin"; empty: the system's) the zone of the
// page's dates, for the whole process: call it once, before any thread starts. Returns the
// zone's name as the page shows it. Fails with InvalidArgument for a zone the system lacks.
std::string useTimeZone(std::string_view zone);
// The name useTimeZone returned last; "UTC" before.
std::string timeZoneName();
// "YYYY-MM-DD HH:MM CET": a date in that zone, with its abbreviation.
std::string localTime(std::int64_t secondsSince1970);

// What one page of the list shows.
struct PageView {
    std::vector<ListedEntry> entries{};   // in rank order
    std::size_t firstRank = 1;            // the rank of entries[0]
    std::size_t page = 1;                 // 1-based; 0 when the page shows a name's place
    std::size_t pages = 1;                // pages of pageLength in the whole list
    std::string searched{};               // the name asked for (UTF-8, as asked), or empty
    std::optional<std::size_t> marked{};  // the rank of the name found
    std::string zone{};                   // the name of the dates' zone; empty: timeZoneName()
};

// The page "Highscoreliste": a search form, rank, name, score and date of each entry, the row of
// a name found marked, links to the previous and next page.
std::string highscorePage(const PageView& view);
// The first page of a list of one page.
std::string highscorePage(const std::vector<ListedEntry>& ranked);

// {"entries":[{"rank":1,"name":...,"score":"250","value":250,"extra":...,"submitted":...}]}
std::string highscoreJson(const std::vector<ListedEntry>& ranked, std::size_t firstRank = 1);
// {"name":...,"rank":3,"entries":[...]}: a name's place with the entries around it; `name` is
// the name as asked, UTF-8.
std::string rankJson(std::string_view name, std::size_t rank,
                     const std::vector<ListedEntry>& around, std::size_t firstRank);

// One CSV record (RFC 4180, CR LF) per call; a cell that a spreadsheet would take for a formula
// (starting with = + - @, tab or CR) gets a leading "'".
std::string csvHeader();
std::string csvRow(std::size_t rank, const ListedEntry& entry);

// One line for `vandrel-highscores list`.
std::string terminalRow(std::size_t rank, const ListedEntry& entry);

// A name (Windows-1252) for a terminal, unambiguous: UTF-8 in double quotes, blanks at either
// end kept visible by the quotes; a quote or backslash escaped with a backslash, and an
// invisible character (control, no-break space, soft hyphen) as \u followed by its four hex
// digits.
std::string shownName(std::string_view windows1252);

}  // namespace vandrel
