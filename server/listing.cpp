#include "server/listing.h"

#include <cstdio>
#include <ctime>

#include "cipher/windows1252.h"

namespace vandrel {
namespace {

std::string formatTime(std::int64_t seconds, const char* format) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, format, &utc);
    return std::string(text, length);
}

std::string htmlText(std::string_view windows1252) {
    std::string html;
    for (const char c : utf8FromWindows1252(windows1252)) {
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

std::string jsonText(std::string_view windows1252) {
    std::string json = "\"";
    for (const char c : utf8FromWindows1252(windows1252)) {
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

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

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

std::string highscorePage(const std::vector<ListedEntry>& ranked) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Highscoreliste</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em auto; max-width: 40em; }\n"
        "table { border-collapse: collapse; width: 100%; }\n"
        "th, td { padding: 0.25em 0.75em; border-bottom: 1px solid #ccc; text-align: left; }\n"
        "td.number { text-align: right; }\n</style>\n</head>\n<body>\n<h1>Highscoreliste</h1>\n";
    if (ranked.empty()) {
        return page + "<p>Noch keine Eintr\xC3\xA4ge.</p>\n</body>\n</html>\n";
    }
    page +=
        "<table>\n<thead><tr><th>Platz</th><th>Name</th><th>Punkte</th><th>Datum</th></tr>"
        "</thead>\n<tbody>\n";
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const ListedEntry& e = ranked[i];
        page += "<tr><td class=\"number\">" + std::to_string(i + 1) + "</td><td>" +
                htmlText(e.name) + "</td><td class=\"number\">" + htmlText(e.scoreText) +
                "</td><td>" + shownTime(e.submittedAt) + "</td></tr>\n";
    }
    return page + "</tbody>\n</table>\n</body>\n</html>\n";
}

std::string highscoreJson(const std::vector<ListedEntry>& ranked) {
    std::string json = "{\"entries\":[";
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const ListedEntry& e = ranked[i];
        json += (i == 0 ? "" : ",");
        json += "{\"rank\":" + std::to_string(i + 1) + ",\"name\":" + jsonText(e.name) +
                ",\"score\":" + jsonText(e.scoreText) + ",\"value\":" + number(e.score) +
                ",\"extra\":" + jsonText(e.extra) + ",\"submitted\":\"" + isoTime(e.submittedAt) +
                "\"}";
    }
    return json + "]}\n";
}

std::string csvHeader() {
    return "\"rank\",\"name\",\"score\",\"extra\",\"submitted\"\r\n";
}

std::string csvRow(std::size_t rank, const ListedEntry& e) {
    return csvCell(std::to_string(rank)) + "," + csvCell(e.name) + "," + csvCell(e.scoreText) +
           "," + csvCell(e.extra) + "," + csvCell(isoTime(e.submittedAt)) + "\r\n";
}

std::string terminalRow(std::size_t rank, const ListedEntry& e) {
    char head[16];
    std::snprintf(head, sizeof head, "%4zu  ", rank);
    std::string name = utf8FromWindows1252(e.name);
    // Pad by characters, not bytes: a name has at most ten.
    std::size_t characters = 0;
    for (const char c : name) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    name.append(characters < 12 ? 12 - characters : 1, ' ');
    return head + name + utf8FromWindows1252(e.scoreText) + "  " + shownTime(e.submittedAt) +
           "  (" + utf8FromWindows1252(e.extra) + ")";
}

}  // namespace vandrel
