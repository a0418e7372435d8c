#include "server/listing.h"

#include <gtest/gtest.h>

#include "core/failure.h"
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
    useTimeZone("UTC");
    const std::vector<ListedEntry> ranked{named("Ace"), named("Bob", "=x")};
    const std::string page = highscorePage(ranked);
    EXPECT_NE(page.find("<title>Highscoreliste</title>"), std::string::npos);
    EXPECT_LT(page.find("<tr id=\"platz-1\"><td class=\"number\">1</td><td>Ace</td>"),
              page.find("<tr id=\"platz-2\"><td class=\"number\">2</td><td>Bob</td>"));
    EXPECT_NE(page.find("2023-11-14 22:13 UTC"), std::string::npos);
    EXPECT_EQ(highscoreJson(ranked),
              "{\"entries\":[{\"rank\":1,\"name\":\"Ace\",\"score\":\"250\",\"value\":250,"
              "\"extra\":\"3\",\"submitted\":\"2023-11-14T22:13:20Z\"},{\"rank\":2,\"name\":"
              "\"Bob\",\"score\":\"250\",\"value\":250,\"extra\":\"=x\",\"submitted\":"
              "\"2023-11-14T22:13:20Z\"}]}\n");
    EXPECT_EQ(csvRow(2, ranked[1]), "\"2\",\"Bob\",\"250\",\"'=x\",\"2023-11-14T22:13:20Z\"\r\n");
    EXPECT_NE(highscorePage(PageView{}).find("Noch keine Eintr\xC3\xA4ge"), std::string::npos);
    EXPECT_EQ(highscoreJson({}), "{\"entries\":[]}\n");
}

TEST(Listing, DatesAreShownInTheListsZoneWithItsName) {
    const struct {
        const char* zone;
        const char* shown;
    } cases[] = {
        {"UTC", "2023-11-14 22:13 UTC"},
        {"Europe/Berlin", "2023-11-14 23:13 CET"},
        {"America/New_York", "2023-11-14 17:13 EST"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(useTimeZone(c.zone), c.zone);
        EXPECT_EQ(localTime(1700000000), c.shown);
        const std::string page = highscorePage(PageView{.entries = {named("Ace")}, .zone = c.zone});
        EXPECT_NE(page.find(c.shown), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("Zeitzone ") + c.zone), std::string::npos);
    }
    EXPECT_EQ(useTimeZone("Europe/Berlin"), "Europe/Berlin");
    EXPECT_EQ(localTime(1720000000), "2024-07-03 11:46 CEST");
    for (const char* bad : {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", "Europe/../UTC",
                            "Europe/Berlin\n"}) {
        EXPECT_THROW(useTimeZone(bad), Failure) << bad;
    }
    useTimeZone("UTC");
}

TEST(Listing, PagesLinkToTheirNeighboursAndANameFoundIsMarked) {
    std::vector<ListedEntry> hundred(pageLength, named("X"));
    const struct {
        std::size_t page, pages;
        bool previous, next;
    } cases[] = {
        {1, 3, false, true}, {2, 3, true, true}, {3, 3, true, false}, {1, 1, false, false}};
    for (const auto& c : cases) {
        const std::string page = highscorePage(PageView{.entries = hundred,
                                                        .firstRank = (c.page - 1) * pageLength + 1,
                                                        .page = c.page,
                                                        .pages = c.pages});
        SCOPED_TRACE(c.page);
        EXPECT_EQ(page.find("<a href=\"/?page=" + std::to_string(c.page - 1) +
                            "\" rel=\"prev\">") != std::string::npos,
                  c.previous);
        EXPECT_EQ(page.find("<a href=\"/?page=" + std::to_string(c.page + 1) +
                            "\" rel=\"next\">") != std::string::npos,
                  c.next);
        EXPECT_NE(
            page.find("<td class=\"number\">" + std::to_string(c.page * pageLength) + "</td>"),
            std::string::npos);
        EXPECT_EQ(page.find("class=\"found\""), std::string::npos);
    }
    // Around a name: its row marked, the page it is on linked; the form holds the name, escaped.
    const std::string around =
        highscorePage(PageView{.entries = {named("A"), named("<b>"), named("C")},
                               .firstRank = 149,
                               .page = 0,
                               .pages = 3,
                               .searched = "<b>",
                               .marked = 150});
    EXPECT_NE(around.find("<tr id=\"platz-150\" class=\"found\"><td class=\"number\">150</td>"
                          "<td>&lt;b&gt;</td>"),
              std::string::npos)
        << around;
    EXPECT_NE(around.find("value=\"&lt;b&gt;\""), std::string::npos);
    EXPECT_NE(around.find("steht auf Platz 150 (<a href=\"/?page=2#platz-150\">Seite 2</a>)"),
              std::string::npos);
    EXPECT_EQ(around.find("<nav>"), std::string::npos);
    EXPECT_NE(around.find("<button type=\"submit\">Name suchen</button>"), std::string::npos);
    const std::string missing = highscorePage(PageView{.searched = "Zed"});
    EXPECT_NE(missing.find("Kein Eintrag unter dem Namen \xE2\x80\x9EZed\xE2\x80\x9C"),
              std::string::npos);
    EXPECT_EQ(rankJson("Ace", 2, {named("B"), named("Ace")}, 1),
              "{\"name\":\"Ace\",\"rank\":2,\"entries\":[{\"rank\":1,\"name\":\"B\",\"score\":"
              "\"250\",\"value\":250,\"extra\":\"3\",\"submitted\":\"2023-11-14T22:13:20Z\"},"
              "{\"rank\":2,\"name\":\"Ace\",\"score\":\"250\",\"value\":250,\"extra\":\"3\","
              "\"submitted\":\"2023-11-14T22:13:20Z\"}]}\n");
}

TEST(Listing, DatabasesAreShownWithoutTheirPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"sqlite:highscores.db", "sqlite:highscores.db"},
        {"postgresql://list:s3cret@db.example/hs", "postgresql://list:***@db.example/hs"},
        {"postgres://list@db.example/hs", "postgres://list@db.example/hs"},
        {"postgresql://db.example/hs?user=list&password=s3cret&sslmode=require",
         "postgresql://db.example/hs?user=list&password=***&sslmode=require"},
        {"postgresql://", "postgresql://"},
        {"pg://list:s3cret@db.example/hs", "pg://list:***@db.example/hs"},  // a mistyped scheme
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(shownDatabase(given), shown);
    }
}

}  // namespace
}  // namespace vandrel
