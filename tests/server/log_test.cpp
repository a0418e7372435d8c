#include "server/log.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Log, JournaldReadsTheSeverityAndAddsTheTime) {
    EXPECT_EQ(logLine(Severity::Error, "database unavailable", true, 0), "<3>database unavailable");
    EXPECT_EQ(logLine(Severity::Info, "x", true, 0), "<6>x");
    EXPECT_EQ(logLine(Severity::Notice, "stopped", false, 86400 + 61),
              "1970-01-02T00:01:01Z notice: stopped");
    EXPECT_EQ(logLine(Severity::Warning, "w", false, 0), "1970-01-01T00:00:00Z warning: w");
}

TEST(Log, NamesInUtf8WithControlCharactersEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"J\xF6rg", "\"J\xC3\xB6rg\""},                // ö, as a search for it is typed
        {"\x80 5", "\"\xE2\x82\xAC 5\""},               // the euro sign of Windows-1252
        {"a\nb\tc", "\"a\\nb\\x09c\""},                  // a name cannot start a line of its own
        {"q\"\\", "\"q\\\"\\\\\""},                       // quotes and backslashes
        {"\x7F\x81\x9D", "\"\\x7f\\x81\\x9d\""},        // DEL and the codes Windows-1252 leaves unused
        {"", "\"\""},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(loggedText(name), shown) << name;
    }
    EXPECT_EQ(loggedText("abcdef", 3), "\"abc...\"");
}

TEST(Log, Plurals) {
    EXPECT_EQ(counted(1, "submission", "submissions"), "1 submission");
    EXPECT_EQ(counted(0, "submission", "submissions"), "0 submissions");
    EXPECT_EQ(counted(4, "log line", "log lines"), "4 log lines");
}

}  // namespace
}  // namespace vandrel
