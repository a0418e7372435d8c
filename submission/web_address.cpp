/*
 * Checks a highscore address and turns it into the parts of an HTTP request. A single parser does
 * all the work: it takes the scheme, refuses fragments and user info, splits the host from the
 * port, lower-cases the host, checks the port, encodes the path and query, and rebuilds the whole
 * address from those parts. The public functions differ only in the use they pass and in whether a
 * refusal comes back as text or as a NavigationRefused failure.
 */
#include "submission/web_address.h"

#include <algorithm>
#include <cctype>

#include "cipher/windows1252.h"
#include "core/failure.h"

namespace vandrel {
namespace {

constexpr std::size_t maxHostLength = 253;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// Bytes a request target carries as they are; everything else is percent-encoded.
bool keptInTarget(unsigned char c) {
    // Controls, space, DEL and every byte above ASCII are escaped, and so are the listed
    // characters.
    if (c <= 0x20 || c >= 0x7F) {
        return false;
    }
    return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string encodeTarget(std::string_view windows1252) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Encoding works on UTF-8, so a Windows-1252 "ä" becomes "%C3%A4".
    const std::string utf8 = utf8FromWindows1252(windows1252);
    std::string target;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // A "%" is kept only when two hex digits follow: "%41" stays as it is, while "%zz" or a
        // trailing "%" has its "%" written as "%25".
        const bool validEscape =
            c == '%' && i + 2 < utf8.size() && isHex(utf8[i + 1]) && isHex(utf8[i + 2]);
        if ((keptInTarget(c) && c != '%') || validEscape) {
            target.push_back(static_cast<char>(c));
        } else {
            target.push_back('%');
            target.push_back(hex[c >> 4]);
            target.push_back(hex[c & 0x0F]);
        }
    }
    // A target that is empty or starts with the query, such as "?a=1", gets a leading "/".
    return target.empty() || target.front() != '/' ? "/" + target : target;
}

struct Parsed {
    WebAddress address;
    std::string problem;  // empty when the address can be requested
    Cause cause = Cause::None;
};

// A base address is one to which the numbers of a submission are appended.
enum class Use { Whole, Base };

Parsed parse(std::string_view text, Use use) {
    Parsed result;
    WebAddress& a = result.address;
    // Records why the address is refused and returns the result so far; a nonempty problem is what
    // marks the refusal.
    const auto refuse = [&](Cause cause, std::string problem) {
        result.cause = cause;
        result.problem = std::move(problem);
        return result;
    };

    std::string_view rest;
    if (startsWithNoCase(text, "http://")) {
        rest = text.substr(7);
    } else if (startsWithNoCase(text, "https://")) {
        a.secure = true;
        rest = text.substr(8);
    } else {
        return refuse(Cause::SchemeNotAllowed, "only http and https addresses are requested");
    }
    // The whole text is searched, so a "#" anywhere after the scheme refuses the address.
    if (text.find('#') != std::string_view::npos) {
        return refuse(Cause::HasFragment,
                      "the address holds a \"#\": the numbers after it would not reach the list");
    }
    // npos is the largest size_t, so min picks whichever of "/" and "?" comes first, or npos when
    // neither appears.
    const std::size_t authorityEnd = std::min(rest.find('/'), rest.find('?'));
    std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view target =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) {
        return refuse(Cause::HasUserInfo,
                      "an address with a user name or password is not requested");
    }

    // The port follows the last colon that is not inside an IPv6 address's brackets.
    std::string_view port;
    const std::size_t bracketEnd = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // In "[::1]:8080" the last colon comes after the "]", so the port is "8080"; in "[::1]" every
    // colon lies inside the brackets and no port is split off.
    if (colon != std::string_view::npos &&
        (bracketEnd == std::string_view::npos || colon > bracketEnd)) {
        port = authority.substr(colon + 1);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) {
        return refuse(Cause::NoHost, "the address names no host");
    }
    if (authority.front() == '[') {
        // At least one character must stand between the brackets, and only hex digits, colons and
        // dots are allowed there.
        if (authority.size() < 3 || authority.back() != ']' ||
            !std::ranges::all_of(authority.substr(1, authority.size() - 2),
                                 [](char c) { return isHex(c) || c == ':' || c == '.'; })) {
            return refuse(Cause::BadIpv6, "the host is not a valid IPv6 address in brackets");
        }
        authority = authority.substr(1, authority.size() - 2);
    } else if (authority.size() > maxHostLength ||
               !std::ranges::all_of(authority, isHostCharacter)) {
        return refuse(Cause::BadHost, "the host is not a plain host name or address");
    }
    // Host names are case-insensitive; requests carry them in lower case, as browsers do.
    a.host = std::string(authority);
    std::ranges::transform(a.host, a.host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    a.port = a.secure ? 443 : 80;
    if (!port.empty()) {
        // Allowing five digits at most keeps stoi in range; "0" and "70000" then fail the range
        // test, while "08080" means 8080.
        if (port.size() > 5 ||
            !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse(Cause::PortNotNumber, "the port is not a number");
        }
        const int number = std::stoi(std::string(port));
        if (number < 1 || number > 65535) {
            return refuse(Cause::PortOutOfRange, "the port is not between 1 and 65535");
        }
        a.port = static_cast<std::uint16_t>(number);
    }

    // Without a "/" or "?" after the host, appended numbers would become part of the host or port.
    if (use == Use::Base && authorityEnd == std::string_view::npos) {
        return refuse(Cause::NoPath,
                      "the address ends at its host or port, which the numbers would join: it "
                      "needs a path, at least \"/\"");
    }

    a.target = encodeTarget(target);
    // The default port is left out of the rebuilt address, and an IPv6 host gets its brackets
    // back.
    const bool defaultPort = a.port == (a.secure ? 443 : 80);
    const bool ipv6 = a.host.find(':') != std::string::npos;
    a.encoded = a.secure ? "https://" : "http://";
    a.encoded += ipv6 ? '[' + a.host + ']' : a.host;
    if (!defaultPort) {
        a.encoded += ':';
        a.encoded += std::to_string(a.port);
    }
    a.encoded += a.target;
    return result;
}

std::optional<std::string> problemOf(std::string_view address, Use use) {
    Parsed parsed = parse(address, use);
    // Every refusal sets a nonempty problem, so an empty one means the address is accepted.
    if (parsed.problem.empty()) {
        return std::nullopt;
    }
    return std::move(parsed.problem);
}

WebAddress parsed(std::string_view address, Use use) {
    Parsed parsed = parse(address, use);
    if (!parsed.problem.empty()) {
        // Only the first 200 characters of the address go into the failure.
        throw Failure(FailureKind::NavigationRefused, {.text = std::string(address.substr(0, 200)),
                                                       .reason = parsed.problem,
                                                       .cause = parsed.cause});
    }
    return std::move(parsed.address);
}

}  // namespace

std::optional<std::string> webAddressProblem(std::string_view address) {
    return problemOf(address, Use::Whole);
}

std::optional<std::string> baseAddressProblem(std::string_view base) {
    return problemOf(base, Use::Base);
}

WebAddress parseWebAddress(std::string_view address) {
    return parsed(address, Use::Whole);
}

WebAddress parseBaseAddress(std::string_view base) {
    return parsed(base, Use::Base);
}

}  // namespace vandrel
