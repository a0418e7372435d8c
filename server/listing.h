// The list as a page, as JSON, as CSV and as terminal lines. Names and extra values are free
// text: each form escapes them its own way, and all show them as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/entry.h"

namespace vandrel {

inline constexpr std::size_t pageLength = 100;

// "YYYY-MM-DD HH:MM UTC" for the page and the terminal; "YYYY-MM-DDTHH:MM:SSZ" for JSON and CSV.
std::string shownTime(std::int64_t secondsSince1970);
std::string isoTime(std::int64_t secondsSince1970);

// The page "Highscoreliste": rank, name, score and date of each entry, in the order given.
std::string highscorePage(const std::vector<ListedEntry>& ranked);

// {"entries":[{"rank":1,"name":...,"score":"250","value":250,"extra":...,"submitted":...}]}
std::string highscoreJson(const std::vector<ListedEntry>& ranked);

// One CSV record (RFC 4180, CR LF) per call; a cell that a spreadsheet would take for a formula
// (starting with = + - @, tab or CR) gets a leading "'".
std::string csvHeader();
std::string csvRow(std::size_t rank, const ListedEntry& entry);

// One line for `vandrel-highscores list`.
std::string terminalRow(std::size_t rank, const ListedEntry& entry);

}  // namespace vandrel
