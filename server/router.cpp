#include "server/router.h"

#include <algorithm>
#include <variant>

#include "cipher/windows1252.h"
#include "core/failure.h"
#include "server/listing.h"
#include "server/metrics.h"
#include "server/name.h"
#include "submission/web_address.h"

namespace vandrel {
namespace {

// The longest submission is a route of at most 84 characters and 84 numbers of up to four
// characters; anything much longer is no request of this list's.
constexpr std::size_t maxTarget = 2048;

[[noreturn]] void invalid(std::string_view text, std::string reason) {
    throw Failure(FailureKind::InvalidArgument,
                  {.text = std::string(text.substr(0, 200)), .reason = std::move(reason)});
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

// The paths that are the service's own, whatever the route: a route never takes them over.
bool isOwnPath(std::string_view path) {
    return path == "/healthz" || path == "/metrics" || path == "/api" || path.starts_with("/api/");
}

// The value of `name` in the target's query, as sent.
std::optional<std::string_view> queryValue(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

// Whether a target on the path "/" asks for the page: always, unless the route lies on "/" with
// a query of its own ("/?e=") and the target is that route's, without a query of the page's.
bool isPageOf(std::string_view route, std::string_view target) {
    return queryValue(target, "page") || queryValue(target, "name") || !target.starts_with(route) ||
           route.find('?') == std::string_view::npos;
}

// Whether a target is a submission: the route, then the numbers. A route whose numbers follow
// a query's "=" owns whatever follows it, so a broken submission is still one (and uses up the
// sender's rate). A route that ends in its path ("/", "/hs/") shares its start with other
// paths of the site (/favicon.ico, /robots.txt): only a digit right after it begins numbers.
bool isSubmission(std::string_view route, std::string_view target) {
    if (!target.starts_with(route) || isOwnPath(pathOf(target))) {
        return false;
    }
    const std::string_view numbers = target.substr(route.size());
    return route.find('?') != std::string_view::npos ||
           (!numbers.empty() && numbers.front() >= '0' && numbers.front() <= '9');
}

Answer submission(const Request& request, std::string_view numbers, RateLimit& rate,
                  std::int64_t now, RateLimit::Clock::time_point steadyNow) {
    if (request.method != "GET") {
        Answer answer = answerOf(AnswerKind::WrongMethod, "a submission is a GET");
        answer.headers.emplace_back("Allow", "GET");
        return answer;
    }
    // Before decoding: a sender of refused submissions uses up its rate like any other.
    if (const RateLimit::Admission admitted = rate.admit(std::string(request.sender), steadyNow);
        !admitted.allowed) {
        Answer answer = answerOf(AnswerKind::RateLimited);
        answer.headers.emplace_back("Retry-After", std::to_string(admitted.retryAfterSeconds));
        return answer;
    }
    try {
        Answer answer;
        answer.submission = acceptedEntry(numbers, now);
        return answer;
    } catch (const RefusedEntry& refused) {
        return answerOf(answerKindOf(refused.refusal()), refused.details().reason);
    }
}

// A query value decoded as a browser's form sends it: "+" is a blank, %XX a byte. Nothing when
// an escape is broken.
std::optional<std::string> decodedQueryValue(std::string_view value) {
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c != '%') {
            decoded += c;
        } else {
            const auto hex = [](char h) -> int {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            if (i + 2 >= value.size()) {
                return std::nullopt;
            }
            const int high = hex(value[i + 1]);
            const int low = hex(value[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return decoded;
}

// Whether every sequence of the text is well-formed UTF-8: no overlong form, no surrogate,
// nothing beyond U+10FFFF.
bool isUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) {
                return false;
            }
        }
        if (length > 2) {
            const unsigned char second = byte(i + 1);
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
                (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// The name that the page's search and /api/rank ask for, the same for both: nothing when none
// is asked (no name, or the empty one of the form), a refusal when it is no percent-encoded
// UTF-8, else the read of that name, which finds nothing when no entry can have the name.
std::variant<std::monostate, Answer, ListRead> nameAsked(std::string_view target,
                                                         ListRead::Kind kind) {
    const auto value = queryValue(target, "name");
    if (!value || value->empty()) {
        return std::monostate{};
    }
    const auto decoded = decodedQueryValue(*value);
    if (!decoded || !isUtf8(*decoded)) {
        return answerOf(AnswerKind::BadParameter,
                        "name is percent-encoded UTF-8, e.g. name=M%C3%BCller");
    }
    return ListRead{
        .kind = kind, .name = possibleName(*decoded).value_or(std::string()), .asked = *decoded};
}

Answer readOf(ListRead read) {
    Answer answer;
    answer.read = std::move(read);
    return answer;
}

Answer htmlPage(std::string page) {
    Answer answer;
    answer.contentType = "text/html; charset=utf-8";
    answer.headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'");
    answer.body = std::move(page);
    return answer;
}

std::size_t pagesOf(std::size_t entries) {
    return std::max<std::size_t>(1, (entries + pageLength - 1) / pageLength);
}

Answer pageOrRead(std::string_view target, const ListSnapshot& list) {
    auto asked = nameAsked(target, ListRead::Name);
    if (auto* refused = std::get_if<Answer>(&asked)) {
        return std::move(*refused);
    }
    if (auto* read = std::get_if<ListRead>(&asked)) {
        return readOf(std::move(*read));
    }
    if (const auto page = queryValue(target, "page")) {
        if (!isDigits(*page) || page->size() > 6 || std::stoul(std::string(*page)) < 1) {
            return answerOf(AnswerKind::BadParameter, "page is a whole number from 1");
        }
        const std::size_t number = std::stoul(std::string(*page));
        if (number > 1) {
            return readOf(ListRead{.kind = ListRead::Page, .page = number});
        }
    }
    return htmlPage(highscorePage(PageView{.entries = list.top, .pages = pagesOf(list.total)}));
}

Answer topAsJson(std::string_view target, const ListSnapshot& list) {
    std::size_t count = list.top.size();
    if (const auto limit = queryValue(target, "limit")) {
        if (!isDigits(*limit) || limit->size() > 3 || std::stoul(std::string(*limit)) < 1 ||
            std::stoul(std::string(*limit)) > pageLength) {
            return answerOf(AnswerKind::BadParameter, "limit is a whole number from 1 to 100");
        }
        count = std::min(count, std::stoul(std::string(*limit)));
    }
    Answer answer;
    answer.contentType = "application/json";
    answer.body = highscoreJson(
        std::vector(list.top.begin(), list.top.begin() + static_cast<std::ptrdiff_t>(count)));
    return answer;
}

}  // namespace

std::string routeFrom(std::string_view given) {
    if (given.empty() || (given.front() != '/' && given.find("://") == std::string_view::npos)) {
        invalid(given, "a route is a path and query such as /highscore?eintrag=, or an address");
    }
    bool exact = false;
    const std::string windows1252 = windows1252FromUtf8(given, &exact);
    if (!exact) {
        invalid(given, "the route holds a character that Windows-1252 lacks");
    }
    const std::string address =
        given.front() == '/' ? "http://localhost" + windows1252 : windows1252;
    std::string route;
    try {
        route = parseWebAddress(address).target;
    } catch (const Failure& failure) {
        invalid(given, failure.details().reason);
    }
    if (isOwnPath(pathOf(route))) {
        invalid(given,
                "/api/, /healthz and /metrics are the service's own; a route lies elsewhere");
    }
    if (pathOf(route) == "/" && (queryValue(route, "page") || queryValue(route, "name"))) {
        invalid(given, "page= and name= on / are the page's own; a route lies elsewhere");
    }
    return route;
}

Answer answerFor(const Router& router, const Request& request, const ListSnapshot& list,
                 const Health& health, RateLimit& rate, std::int64_t now,
                 RateLimit::Clock::time_point steadyNow) {
    if (request.method != "GET" && request.method != "HEAD") {
        Answer answer = answerOf(AnswerKind::WrongMethod, "only GET is answered");
        answer.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    if (router.bare) {
        return answerOf(AnswerKind::Stored);
    }
    if (request.target.size() > maxTarget) {
        return answerOf(AnswerKind::TargetTooLong, "the request target is longer than " +
                                                       std::to_string(maxTarget) + " bytes");
    }
    const std::string_view path = pathOf(request.target);
    if (path == "/" && isPageOf(router.route, request.target)) {
        return pageOrRead(request.target, list);
    }
    if (isSubmission(router.route, request.target)) {
        return submission(request, request.target.substr(router.route.size()), rate, now,
                          steadyNow);
    }
    if (path == "/") {
        return pageOrRead(request.target, list);
    }
    if (path == "/api/top") {
        return topAsJson(request.target, list);
    }
    if (path == "/api/rank") {
        auto asked = nameAsked(request.target, ListRead::Rank);
        if (auto* refused = std::get_if<Answer>(&asked)) {
            return std::move(*refused);
        }
        if (auto* read = std::get_if<ListRead>(&asked)) {
            return readOf(std::move(*read));
        }
        return answerOf(AnswerKind::BadParameter,
                        "name is the name to find, e.g. /api/rank?name=Ace");
    }
    if (path == "/metrics") {
        if (!metricsAllowed(std::string(request.sender), router.metricsFrom)) {
            return answerOf(AnswerKind::NotAllowed);
        }
        Answer answer;
        answer.metrics = true;
        answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
        return answer;
    }
    if (path == "/healthz") {
        if (health.ok) {
            Answer answer;
            answer.body = "ok\n";
            return answer;
        }
        return answerOf(AnswerKind::Unhealthy, health.reason);
    }
    return answerOf(AnswerKind::NotFound);
}

ReadRange pageRange(std::size_t page) {
    return {.offset = (page - 1) * pageLength, .limit = pageLength};
}

ReadRange aroundRank(std::size_t rank) {
    const std::size_t first = rank > entriesAroundName ? rank - entriesAroundName : 1;
    return {.offset = first - 1, .limit = rank - first + 1 + entriesAroundName};
}

Answer answerRead(const ListRead& read, const ListReadResult& found) {
    // The total comes from the snapshot, which may lag the entries just read by a moment. A
    // read past the end found nothing, so only the snapshot tells how long the list is.
    const std::size_t total =
        found.entries.empty() ? found.total
                              : std::max(found.total, found.firstRank - 1 + found.entries.size());
    const std::size_t pages = pagesOf(total);
    switch (read.kind) {
        case ListRead::Page:
            if (found.entries.empty() && read.page > 1) {
                return answerOf(AnswerKind::NotFound, "the list has " + std::to_string(pages) +
                                                          (pages == 1 ? " page" : " pages"));
            }
            return htmlPage(highscorePage(PageView{.entries = found.entries,
                                                   .firstRank = found.firstRank,
                                                   .page = read.page,
                                                   .pages = pages}));
        case ListRead::Name:
            if (found.rank) {
                return htmlPage(highscorePage(PageView{.entries = found.entries,
                                                       .firstRank = found.firstRank,
                                                       .page = 0,
                                                       .pages = pages,
                                                       .searched = read.asked,
                                                       .marked = found.rank}));
            }
            return htmlPage(highscorePage(PageView{.entries = found.entries,
                                                   .firstRank = found.firstRank,
                                                   .page = 1,
                                                   .pages = pages,
                                                   .searched = read.asked}));
        case ListRead::Rank:
            break;
    }
    Answer answer;
    answer.contentType = "application/json";
    if (!found.rank) {
        answer.kind = AnswerKind::NoSuchName;
        answer.body = "{\"error\":\"" + lineOf(answer.kind) + "\"}\n";
        return answer;
    }
    answer.body = rankJson(read.asked, *found.rank, found.entries, found.firstRank);
    return answer;
}

void settle(Answer& answer, std::optional<StoreOutcome> outcome, AnswerKind unsettled) {
    answer.submission.reset();
    answer.kind = outcome ? answerKindOf(*outcome) : unsettled;
    answer.body = lineOf(answer.kind) + "\n";
}

Answer answerOf(AnswerKind kind, std::string_view detail) {
    Answer answer;
    answer.kind = kind;
    answer.body = lineOf(kind, detail) + "\n";
    answer.note = std::string(detail);
    return answer;
}

std::string loggedOutcome(const Answer& answer) {
    std::string logged = answer.subject.empty() ? "" : answer.subject + " ";
    logged += labelOf(answer.kind);
    if (!answer.note.empty()) {
        logged += ' ';
        logged += answer.note;
    }
    return logged;
}

}  // namespace vandrel
