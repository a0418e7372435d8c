// The one comparison of names, and which names a person may ask for.

#include "server/name.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(NameKey, LooksPastBlanksInvisibleCharactersAndCase) {
    // Texts are Windows-1252.
    const std::pair<std::string, std::string> cases[] = {
        {"Ace", "ace"},
        {"Ace ", "ace"},
        {" Ace", "ace"},
        {"Ace\xA0", "ace"},  // a no-break space is a blank
        {"A\xA0"
         "ce",
         "a ce"},  // also between letters, where it stays a blank
        {"A\xAD"
         "ce",
         "ace"},  // a soft hyphen is dropped
        {"A\x01"
         "ce\x7F\x81",
         "ace"},  // so are control characters
        {"ACE", "ace"},
        {"Zw\xD6LF", "zw\xF6lf"},                  // Ö ö
        {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},  // Š Œ Ž Ÿ
        {"\xD7\xDF\xF7\xB5", "\xD7\xDF\xF7\xB5"},  // × ß ÷ µ have no other case
        {"a  b", "a  b"},                          // blanks inside stay as they are
        {"", ""},
        {"   ", ""},
        {"\xA0\xAD ", ""},
    };
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(nameKey(name), key) << name;
    }
}

TEST(PossibleName, RefusesWhatNoSubmissionCanCarryAndMakesNothingAQuestionMark) {
    const struct {
        std::string utf8;
        std::optional<std::string> windows1252;
        const char* why;
    } cases[] = {
        {"Ace", "Ace", ""},
        {" Ace\xC2\xA0", " Ace\xA0", ""},
        {"Zw\xC3\xB6lf", "Zw\xF6lf", ""},
        {"ABCDEFGHIJ", "ABCDEFGHIJ", ""},
        {"  ABCDEFGHIJ  ", "  ABCDEFGHIJ  ", ""},  // ten once the blanks are dropped
        {"", std::nullopt, "empty or blank"},
        {"   ", std::nullopt, "empty or blank"},
        {"\xC2\xAD", std::nullopt, "empty or blank"},
        {"ABCDEFGHIJKLMNOP", std::nullopt, "longer than the 10 characters"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", std::nullopt, "Windows-1252 lacks"},
        {"A\xFF", std::nullopt, "Windows-1252 lacks"},  // no UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string why;
        EXPECT_EQ(possibleName(c.utf8, &why), c.windows1252);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace vandrel
