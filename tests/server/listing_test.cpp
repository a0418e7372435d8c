#include "server/listing.h"

#include <gtest/gtest.h>

#include "server/store/highscore_store.h"

namespace vandrel {
namespace {

ListedEntry named(std::string name, std::string extra = "3") {
    return {.name = std::move(name),
            .scoreText = "250",
            .score = 250,
            .extra = std::move(extra),
            .submittedAt = 1700000000};
}

TEST(Listing, EscapesFreeTextForEachForm) {
    struct Case {
        std::string name;
        const char* html;
        const char* json;
        const char* csv;
    };
    const Case cases[] = {
        {"Ace", "<td>Ace</td>", "\"name\":\"Ace\"", "\"1\",\"Ace\","},
        {"<b>x</b>", "<td>&lt;b&gt;x&lt;/b&gt;</td>",
         "\"name\":\"\\u003cb\\u003ex\\u003c/b\\u003e\"", "\"1\",\"<b>x</b>\","},
        {"a\"b'&c", "<td>a&quot;b&#39;&amp;c</td>", "\"name\":\"a\\\"b'\\u0026c\"",
         "\"1\",\"a\"\"b'&c\","},
        {"M\xFCller\\", "<td>M\xC3\xBCller\\</td>", "\"name\":\"M\xC3\xBCller\\\\\"",
         "\"1\",\"M\xC3\xBCller\\\","},
        {"=1+2", "<td>=1+2</td>", "\"name\":\"=1+2\"", "\"1\",\"'=1+2\","},
        {"+SUM(A)", "<td>+SUM(A)</td>", "\"name\":\"+SUM(A)\"", "\"1\",\"'+SUM(A)\","},
        {"-2", "<td>-2</td>", "\"name\":\"-2\"", "\"1\",\"'-2\","},
        {"@cmd", "<td>@cmd</td>", "\"name\":\"@cmd\"", "\"1\",\"'@cmd\","},
        {"a=b", "<td>a=b</td>", "\"name\":\"a=b\"", "\"1\",\"a=b\","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ListedEntry> one{named(c.name)};
        EXPECT_NE(highscorePage(one).find(c.html), std::string::npos) << highscorePage(one);
        EXPECT_NE(highscoreJson(one).find(c.json), std::string::npos) << highscoreJson(one);
        EXPECT_EQ(csvRow(1, one[0]).rfind(c.csv, 0), 0u) << csvRow(1, one[0]);
    }
}

TEST(Listing, PageAndJsonRankInTheOrderGiven) {
    const std::vector<ListedEntry> ranked{named("Ace"), named("Bob", "=x")};
    const std::string page = highscorePage(ranked);
    EXPECT_NE(page.find("<title>Highscoreliste</title>"), std::string::npos);
    EXPECT_LT(page.find("<td class=\"number\">1</td><td>Ace</td>"),
              page.find("<td class=\"number\">2</td><td>Bob</td>"));
    EXPECT_NE(page.find("2023-11-14 22:13 UTC"), std::string::npos);
    EXPECT_EQ(highscoreJson(ranked),
              "{\"entries\":[{\"rank\":1,\"name\":\"Ace\",\"score\":\"250\",\"value\":250,"
              "\"extra\":\"3\",\"submitted\":\"2023-11-14T22:13:20Z\"},{\"rank\":2,\"name\":"
              "\"Bob\",\"score\":\"250\",\"value\":250,\"extra\":\"=x\",\"submitted\":"
              "\"2023-11-14T22:13:20Z\"}]}\n");
    EXPECT_EQ(csvRow(2, ranked[1]), "\"2\",\"Bob\",\"250\",\"'=x\",\"2023-11-14T22:13:20Z\"\r\n");
    EXPECT_NE(highscorePage({}).find("Noch keine Eintr\xC3\xA4ge"), std::string::npos);
    EXPECT_EQ(highscoreJson({}), "{\"entries\":[]}\n");
}

TEST(Listing, DatabasesAreShownWithoutTheirPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"sqlite:highscores.db", "sqlite:highscores.db"},
        {"postgresql://list:s3cret@db.example/hs", "postgresql://list:***@db.example/hs"},
        {"postgres://list@db.example/hs", "postgres://list@db.example/hs"},
        {"postgresql://db.example/hs?user=list&password=s3cret&sslmode=require",
         "postgresql://db.example/hs?user=list&password=***&sslmode=require"},
        {"postgresql://", "postgresql://"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(shownDatabase(given), shown);
    }
}

}  // namespace
}  // namespace vandrel
