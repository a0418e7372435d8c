/*
 * Renders ranked highscore entries as an HTML page, as JSON, as CSV rows and as terminal rows.
 * Each Windows-1252 name, score and extra text is converted to UTF-8 and escaped in the way its
 * target form needs. JSON, CSV and terminal dates go through formatTime in UTC. Page dates go
 * through localTime, which reads the process-wide zone that useTimeZone validates, installs with
 * TZ and tzset, and counts in zoneChanges, so that each thread's cache of formatted minutes drops
 * stale text after a change. rankJson splices highscoreJson's output into its own object instead
 * of building the entry list again.
 */
#include "server/listing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cipher/windows1252.h"
#include "core/failure.h"

namespace vandrel {
namespace {

// gmtime_r fills the caller's struct rather than a shared static one, so threads do not overwrite
// each other; strftime returns 0 when the text does not fit 40 bytes, which would yield an empty
// string, but both formats used here stay far below that.
std::string formatTime(std::int64_t seconds, const char* format) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, length);
}

// Escapes the five characters that matter in HTML text and in single- or double-quoted attributes,
// so the result fits both a table cell and the search field's value="..."; all other bytes,
// including UTF-8 sequences, pass through unchanged.
std::string htmlEscaped(std::string_view utf8) {
    std::string html;
    for (const char c : utf8) {
        switch (c) {
            case '&':
                html += "&amp;";
                break;
            case '<':
                html += "&lt;";
                break;
            case '>':
                html += "&gt;";
                break;
            case '"':
                html += "&quot;";
                break;
            case '\'':
                html += "&#39;";
                break;
            default:
                html += c;
        }
    }
    return html;
}

// Example: "Anna" is returned as given without conversion, while "Jörg" holds a byte of 0x80 or
// above and so is converted to UTF-8 before it is escaped.
std::string htmlText(std::string_view windows1252) {
    // Most names and scores are plain ASCII with nothing to escape: as they are.
    if (std::ranges::all_of(windows1252, [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && c != '&' && c != '<' && c != '>' &&
                   c != '"' && c != '\'';
        })) {
        return std::string(windows1252);
    }
    return htmlEscaped(utf8FromWindows1252(windows1252));
}

std::string jsonEscaped(std::string_view utf8) {
    std::string json = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            // Controls must be escaped; <, > and & too, so that the text is inert in any page.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string jsonText(std::string_view windows1252) {
    return jsonEscaped(utf8FromWindows1252(windows1252));
}

// With %.9g, 250 becomes "250", a valid JSON number with no trailing zeros; values past nine
// digits switch to exponent form, such as 1.23456789e+12.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Example: "-5" becomes "'-5" before quoting, and a"b becomes "a""b"; csvRow also passes the rank
// through here, so every cell, numbers included, is quoted.
std::string csvCell(std::string_view windows1252) {
    std::string text = utf8FromWindows1252(windows1252);
    if (!text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        text.insert(text.begin(), '\'');
    }
    std::string cell = "\"";
    for (const char c : text) {
        cell += c;
        if (c == '"') {
            cell += '"';
        }
    }
    return cell + "\"";
}

}  // namespace

std::string shownTime(std::int64_t seconds) {
    return formatTime(seconds, "%Y-%m-%d %H:%M UTC");
}

std::string isoTime(std::int64_t seconds) {
    return formatTime(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

namespace {
// zoneMutex guards zoneName; zoneChanges is read by localTime without the lock, as a tag on its
// cached entries.
std::mutex zoneMutex;
std::string zoneName = "UTC";
std::atomic<std::uint64_t> zoneChanges{0};  // dates written before a change are written anew

// Bumping the counter makes every thread's cached minutes, which are tagged with the old count,
// miss on their next lookup.
std::string remembered(std::string name) {
    std::lock_guard lock(zoneMutex);
    zoneName = name;
    ++zoneChanges;
    return name;
}
}  // namespace

// Returns a copy under the lock, since useTimeZone may replace the string at the same time.
std::string timeZoneName() {
    std::lock_guard lock(zoneMutex);
    return zoneName;
}

namespace {

const std::filesystem::path zoneFolder = "/usr/share/zoneinfo";

// Whether the file holds a zone's rules: the zone database's zones begin "TZif"; its other files
// (leapseconds, zone.tab, tzdata.zi) are none.
bool isZoneFile(const std::filesystem::path& file) {
    // A missing file, or one shorter than four bytes, fails the read, and the function yields
    // false.
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// A name of the zone database only: letters, digits and "/_+-", never a path of its own.
bool isZoneName(const std::string& name) {
    // Rejecting "..", a leading '/' and any character outside the set keeps the lookup inside
    // zoneFolder before the file is opened; "Europe/Berlin" opens
    // /usr/share/zoneinfo/Europe/Berlin.
    return !name.empty() && name.find("..") == std::string::npos && name.front() != '/' &&
           name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789/_+-") == std::string::npos &&
           isZoneFile(zoneFolder / name);
}

// The zone's name in the database when `file` is one of its files, or links to one as
// /etc/localtime does; else the file.
std::string zoneNameOf(const std::filesystem::path& file) {
    // read_symlink sets `error` when `file` is not a link, and then the file's own path is
    // searched instead.
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(file, error);
    const std::string path = (error ? file : link).string();
    const std::size_t at = path.find("zoneinfo/");
    // Nine is the length of "zoneinfo/": a link to /usr/share/zoneinfo/Europe/Berlin yields
    // "Europe/Berlin", and a path without that part is returned whole.
    return at != std::string::npos ? path.substr(at + 9) : file.string();
}

}  // namespace

// Three sources are tried in order: an explicit `zone`, then a non-empty TZ, then the system's
// configuration, which falls back to the name "UTC".
std::string useTimeZone(std::string_view zone) {
    std::string name(zone);
    if (name.empty()) {
        if (const char* tz = std::getenv("TZ"); tz && *tz) {
            // The environment's zone wins, as for every program. It must be one: the C library
            // takes a name it cannot find for UTC, and shows it under that name.
            const std::string given = *tz == ':' ? tz + 1 : tz;
            // TZ without its optional leading ':' is either an absolute path, which only has to be
            // a TZif file, or a name, which must pass isZoneName.
            const bool file = given.starts_with('/');
            if (file ? !isZoneFile(given) : !isZoneName(given)) {
                throw Failure(FailureKind::InvalidArgument,
                              {.text = "TZ=" + std::string(tz),
                               .reason = "no such time zone in " + zoneFolder.string()});
            }
            // tzset is called explicitly because localtime_r is not required to read TZ again by
            // itself.
            tzset();
            return remembered(file ? zoneNameOf(given) : given);
        }
        // The system's: /etc/localtime links to its file, /etc/timezone names it on Debian.
        std::error_code error;
        // The symlink is used only when it points into a zoneinfo folder; otherwise the first line
        // of /etc/timezone is used, and when that fails too the name is cleared so that "UTC" is
        // shown.
        const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", error);
        if (!error && link.string().find("zoneinfo/") != std::string::npos) {
            name = zoneNameOf("/etc/localtime");
        } else if (std::ifstream file("/etc/timezone"); !std::getline(file, name)) {
            name.clear();
        }
        tzset();
        return remembered(name.empty() ? "UTC" : name);
    }
    if (!isZoneName(name)) {
        throw Failure(FailureKind::InvalidArgument,
                      {.text = name, .reason = "no such time zone in " + zoneFolder.string()});
    }
    ::setenv("TZ", (":" + name).c_str(), 1);
    // The ':' prefix makes the C library read the name as a file of the zone database rather than
    // as a POSIX rule string; setting TZ changes the zone for the whole process.
    tzset();
    return remembered(name);
}

std::string localTime(std::int64_t seconds) {
    // A page shows a hundred dates, each to the minute: each thread remembers the minutes it
    // wrote lately, since the C library converts under one lock of the whole process. (A zone's
    // offset changes on whole minutes.)
    struct Written {
        std::int64_t minute = INT64_MIN;
        std::uint64_t zone = 0;
        std::string text;
    };
    thread_local std::vector<Written> written(1024);
    // This is floor division, so -1 seconds maps to minute -1 rather than 0: (-1 - 59) / 60 = -1.
    const std::int64_t minute = seconds >= 0 ? seconds / 60 : (seconds - 59) / 60;
    const std::uint64_t zone = zoneChanges.load(std::memory_order_relaxed);
    // The cache is direct-mapped: 90061 seconds is minute 1501, which lands in slot 477 (1501 %
    // 1024); a hit needs both the same minute and the same zone count.
    Written& slot = written[static_cast<std::size_t>(minute) % written.size()];
    if (slot.minute == minute && slot.zone == zone) {
        return slot.text;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[48];
    // %Z appends the zone's abbreviation in effect at that moment, such as CET or CEST.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
    slot = {minute, zone, std::string(text, length)};
    return slot.text;
}

std::string highscorePage(const PageView& view) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Highscoreliste</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em auto; max-width: 40em; padding: 0 1em; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        "th, td { padding: 0.25em 0.75em; border-bottom: 1px solid #ccc; text-align: left; }\n"
        "td.number { text-align: right; }\n"
        "tr.found td { background: #fde68a; font-weight: bold; }\n"
        "form { margin: 1em 0; }\n"
        "nav { display: flex; justify-content: space-between; margin: 1em 0; }\n"
        "p.zone { color: #555; font-size: 0.9em; }\n"
        "</style>\n</head>\n<body>\n<h1>Highscoreliste</h1>\n"
        "<form method=\"get\" action=\"/\"><label for=\"name\">Name</label> "
        "<input id=\"name\" name=\"name\" type=\"search\" required value=\"" +
        htmlEscaped(view.searched) + "\"> <button type=\"submit\">Name suchen</button></form>\n";
    // Reserves about 128 bytes per row plus a margin, so appending the rows rarely reallocates.
    page.reserve(page.size() + 128 * (view.entries.size() + 8));
    if (!view.searched.empty()) {
        const std::string quotedName = "\xE2\x80\x9E" + htmlEscaped(view.searched) + "\xE2\x80\x9C";
        if (view.marked) {
            // Rank 250 with 100 per page gives (249 / 100) + 1 = 3, so the link is
            // /?page=3#platz-250, matching the row id written below.
            const std::size_t onPage = (*view.marked - 1) / pageLength + 1;
            page += "<p>" + quotedName + " steht auf Platz " + std::to_string(*view.marked) +
                    " (<a href=\"/?page=" + std::to_string(onPage) + "#platz-" +
                    std::to_string(*view.marked) + "\">Seite " + std::to_string(onPage) +
                    "</a>).</p>\n";
        } else {
            page += "<p>Kein Eintrag unter dem Namen " + quotedName + ".</p>\n";
        }
    }
    // Links to the neighbouring pages, above the table and below it.
    std::string navigation;
    const bool next = view.page < view.pages;
    // Navigation appears only on a numbered page (0 shows a name's place) that has a neighbour; on
    // page 1 of 3 it is an empty span, "Seite 1 von 3" and a link to page 2, and the empty spans
    // keep the three flex positions.
    if (view.page > 0 && (view.page > 1 || next)) {
        navigation = "<nav>";
        navigation += view.page > 1 ? "<a href=\"/?page=" + std::to_string(view.page - 1) +
                                          "\" rel=\"prev\">&larr; Seite " +
                                          std::to_string(view.page - 1) + "</a>"
                                    : "<span></span>";
        navigation += "<span>Seite " + std::to_string(view.page) + " von " +
                      std::to_string(view.pages) + "</span>";
        navigation += next ? "<a href=\"/?page=" + std::to_string(view.page + 1) +
                                 "\" rel=\"next\">Seite " + std::to_string(view.page + 1) +
                                 " &rarr;</a>"
                           : "<span></span>";
        navigation += "</nav>\n";
    }
    page += navigation;
    if (view.entries.empty()) {
        page += "<p>Noch keine Eintr\xC3\xA4ge.</p>\n";
    } else {
        page +=
            "<table>\n<thead><tr><th>Platz</th><th>Name</th><th>Punkte</th><th>Datum</th></tr>"
            "</thead>\n<tbody>\n";
        for (std::size_t i = 0; i < view.entries.size(); ++i) {
            const ListedEntry& e = view.entries[i];
            // Numbering starts at firstRank, so the entries around a name at rank 45 are numbered
            // from 40 instead of from 1.
            const std::size_t rank = view.firstRank + i;
            const std::string shownRank = std::to_string(rank);
            page.append("<tr id=\"platz-").append(shownRank).append("\"");
            // Comparing an empty optional with a rank is false, so a row is marked only when a
            // name was found.
            if (view.marked == rank) {
                page += " class=\"found\"";
            }
            page.append("><td class=\"number\">")
                .append(shownRank)
                .append("</td><td>")
                .append(htmlText(e.name))
                .append("</td><td class=\"number\">")
                .append(htmlText(e.scoreText))
                .append("</td><td>")
                .append(localTime(e.submittedAt))
                .append("</td></tr>\n");
        }
        page += "</tbody>\n</table>\n";
    }
    page += navigation;
    return page + "<p class=\"zone\">Datum in der Zeitzone " +
           htmlText(view.zone.empty() ? timeZoneName() : view.zone) + ".</p>\n</body>\n</html>\n";
}

// The default PageView is page 1 of 1 with no search, so the page has no navigation and no result
// line.
std::string highscorePage(const std::vector<ListedEntry>& ranked) {
    return highscorePage(PageView{.entries = ranked});
}

std::string highscoreJson(const std::vector<ListedEntry>& ranked, std::size_t firstRank) {
    std::string json = "{\"entries\":[";
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const ListedEntry& e = ranked[i];
        json += (i == 0 ? "" : ",");
        // "score" is the entry's text as stored, and "value" is its number, so a client can both
        // show and sort.
        json += "{\"rank\":" + std::to_string(firstRank + i) + ",\"name\":" + jsonText(e.name) +
                ",\"score\":" + jsonText(e.scoreText) + ",\"value\":" + number(e.score) +
                ",\"extra\":" + jsonText(e.extra) + ",\"submitted\":\"" + isoTime(e.submittedAt) +
                "\"}";
    }
    return json + "]}\n";
}

std::string rankJson(std::string_view name, std::size_t rank,
                     const std::vector<ListedEntry>& around, std::size_t firstRank) {
    std::string json = "{\"name\":" + jsonEscaped(name) + ",\"rank\":" + std::to_string(rank) + ",";
    // substr(1) drops highscoreJson's opening '{', so its "entries" member continues the object
    // opened here; `name` is already UTF-8, so it is escaped without conversion.
    return json + highscoreJson(around, firstRank).substr(1);
}

std::string csvHeader() {
    return "\"rank\",\"name\",\"score\",\"extra\",\"submitted\"\r\n";
}

std::string csvRow(std::size_t rank, const ListedEntry& e) {
    return csvCell(std::to_string(rank)) + "," + csvCell(e.name) + "," + csvCell(e.scoreText) +
           "," + csvCell(e.extra) + "," + csvCell(isoTime(e.submittedAt)) + "\r\n";
}

std::string shownName(std::string_view windows1252) {
    std::string shown = "\"";
    for (const char c : windows1252) {
        const auto code = static_cast<unsigned char>(c);
        const char32_t unicode = unicodeOf(code);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (unicode < 0x20 || (unicode >= 0x7F && unicode <= 0xA0) || unicode == 0xAD) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unicode));
            shown += escaped;
        } else {
            shown += utf8FromWindows1252(std::string_view(&c, 1));
        }
    }
    return shown + "\"";
}

std::string terminalRow(std::size_t rank, const ListedEntry& e) {
    char head[16];
    // %4zu right-aligns ranks up to 9999 in four columns, followed by two spaces.
    std::snprintf(head, sizeof head, "%4zu  ", rank);
    std::string name = shownName(e.name);
    // Pad by characters, not bytes: a name has at most ten, and its quotes.
    std::size_t characters = 0;
    // Only UTF-8 lead bytes are counted (those not of the form 10xxxxxx): "Jörg" in quotes counts
    // 6 characters and gets 8 spaces to reach 14, while a longer name gets a single space.
    for (const char c : name) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    name.append(characters < 14 ? 14 - characters : 1, ' ');
    return head + name + utf8FromWindows1252(e.scoreText) + "  " + shownTime(e.submittedAt) +
           "  (" + utf8FromWindows1252(e.extra) + ")";
}

}  // namespace vandrel
