/*
 * Checks how parseWebAddress splits an address into whether it is secure, host, port, request
 * target and a re-encoded form, and that webAddressProblem accepts and refuses the same addresses
 * without throwing. A base address passes baseAddressProblem and parseBaseAddress only if numbers
 * appended to it land in the target, leaving host and port as they were.
 */
#include "submission/web_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/failure.h"

namespace vandrel {
namespace {

TEST(WebAddress, SplitsAnAddressIntoWhatTheRequestCarries) {
    struct Case {
        const char* address;
        bool secure;
        const char* host;
        int port;
        const char* target;
        const char* encoded;
    };
    // Scheme and host come back lower case, a missing port becomes 80 or 443, an empty path
    // becomes "/", and IPv6 brackets are dropped from host but kept in encoded. Space, quote and
    // angle brackets are percent-encoded; a % not followed by two hex digits becomes %25, while
    // %41 stays as it is.
    const Case cases[] = {
        {"http://127.0.0.1:8642/highscore?eintrag=1,2,", false, "127.0.0.1", 8642,
         "/highscore?eintrag=1,2,", "http://127.0.0.1:8642/highscore?eintrag=1,2,"},
        {"HTTPS://Example.ORG/h.php?a=1&b=", true, "example.org", 443,
         "/h.php?a=1&b=", "https://example.org/h.php?a=1&b="},
        {"http://example.org", false, "example.org", 80, "/", "http://example.org/"},
        {"http://example.org?d=", false, "example.org", 80, "/?d=", "http://example.org/?d="},
        {"http://[::1]:81/x", false, "::1", 81, "/x", "http://[::1]:81/x"},
        {"http://h/a b\"<>%zz%41", false, "h", 80, "/a%20b%22%3C%3E%25zz%41",
         "http://h/a%20b%22%3C%3E%25zz%41"},
        // Windows-1252 "ü" travels as UTF-8, as browsers send it.
        {"http://h/gr\xFC\xDF?n=", false, "h", 80,
         "/gr%C3%BC%C3%9F?n=", "http://h/gr%C3%BC%C3%9F?n="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(webAddressProblem(c.address), std::nullopt);
        const WebAddress a = parseWebAddress(c.address);
        EXPECT_EQ(a.secure, c.secure);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.target, c.target);
        EXPECT_EQ(a.encoded, c.encoded);
    }
}

TEST(WebAddress, RefusesWhatCannotCarryTheNumbersToAList) {
    // Refused are any scheme other than http or https, an empty host or one with a blank, user
    // info, a fragment, a port of 0, above 65535 or with a letter, an unclosed bracket, a
    // non-ASCII host and an empty text.
    const char* refused[] = {
        "file:///etc/passwd",
        "ftp://127.0.0.1/x",
        "data:text/plain,1,",
        "javascript:alert(1)",
        "http://",
        "http:///x",
        "http://exa mple/",
        "leer",
        "http://h/h?x=1#e=",
        "http://h#",
        "http://user:pw@h/",
        "http://h:0/",
        "http://h:70000/",
        "http://h:8o/",
        "http://[::1/",
        "http://h\xFC/",
        "",
    };
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        EXPECT_NE(webAddressProblem(address), std::nullopt);
        try {
            parseWebAddress(address);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::NavigationRefused);
            // A refusal keeps the whole address and always gives a reason.
            EXPECT_EQ(failure.details().text, address);
            EXPECT_FALSE(failure.details().reason.empty());
        }
    }
    // The reason given for a fragment names the '#'.
    EXPECT_NE(webAddressProblem("http://h/h?x=1#e=")->find('#'), std::string::npos);
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

// The numbers of a submission follow the base address with nothing between: a base address that
// ends at its host or port would have them join the host or the port, and is refused before the
// player is asked for a name. Every base that is taken keeps its host and port with the numbers.
TEST(WebAddress, ABaseAddressKeepsItsHostAndPortWhenTheNumbersFollow) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080", false},  {"http://example.org", false},
        {"https://[::1]:8443", false},     {"http://h:", false},
        {"http://127.0.0.1:8080/", true},  {"http://example.org?d=", true},
        {"https://[::1]:8443/h?d=", true}, {"http://h/a:1", true},
    };
    const std::string numbers = "97,103,";
    for (const auto& [base, taken] : cases) {
        SCOPED_TRACE(base);
        EXPECT_EQ(baseAddressProblem(base) == std::nullopt, taken);
        if (taken) {
            const WebAddress alone = parseBaseAddress(base);
            const WebAddress sent = parseWebAddress(base + numbers);
            EXPECT_EQ(sent.host, alone.host);
            EXPECT_EQ(sent.port, alone.port);
            // The appended numbers must end the target instead of changing host or port.
            EXPECT_TRUE(sent.target.ends_with(numbers)) << sent.target;
            continue;
        }
        try {
            parseBaseAddress(base);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::NavigationRefused);
            EXPECT_EQ(failure.details().cause, Cause::NoPath);
            EXPECT_EQ(failure.details().text, base);
        }
    }
}

}  // namespace
}  // namespace vandrel
