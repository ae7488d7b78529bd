// The background name search: matches inside names in any case, the airports-only filter,
// results taken once, a busy database waited for, a search destroyed while it runs, and the
// connection kept between searches reading what the cache file holds now.
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class NameSearch : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
        heathrow = insert(AVPositioned::AIRPORT, "EGLL", "London Heathrow", -0.45, 51.47);
        heliport = insert(AVPositioned::HELIPORT, "EGHE", "HEATHFIELD Heliport", -0.3, 51.2);
        vor = insert(AVPositioned::VOR, "HTH", "heath vor", -0.2, 51.0);
        fixRow = insert(AVPositioned::FIX, "HEATH", "Fix Heathside", -0.1, 51.0);
        ils = insert(AVPositioned::ILS, "IHTH", "Heath ILS", -0.4, 51.4);
        insert(AVPositioned::AIRPORT, "EGKK", "London Gatwick", -0.19, 51.15);
        insert(AVPositioned::AIRPORT, "HEAT", "No match here", 0.0, 50.0); // ident only
    }

    // Runs the search to its end, polling as a dialog would.
    std::set<PositionedID> runToEnd(NavDataCache::ThreadedGUISearch& search)
    {
        std::set<PositionedID> found;
        while (true) {
            const bool done = search.isComplete();
            for (PositionedID id : search.getResults())
                EXPECT_TRUE(found.insert(id).second) << "each id once";
            if (done)
                break;
            std::this_thread::yield();
        }
        return found;
    }

    PositionedID heathrow = 0, heliport = 0, vor = 0, fixRow = 0, ils = 0;
};

TEST_F(NameSearch, FindsTheTextInsideNamesInAnyCase)
{
    NavDataCache::ThreadedGUISearch airports("heath", true);
    EXPECT_EQ(runToEnd(airports), (std::set<PositionedID>{heathrow, heliport}));
    EXPECT_TRUE(airports.getResults().empty()) << "nothing is delivered twice";

    NavDataCache::ThreadedGUISearch all("HEATH", false);
    EXPECT_EQ(runToEnd(all), (std::set<PositionedID>{heathrow, heliport, vor, fixRow})) << "never the ILS";
}

TEST_F(NameSearch, TheTextIsBoundNotPastedIntoTheQuery)
{
    NavDataCache::ThreadedGUISearch quote("' OR 1=1 --", false);
    EXPECT_TRUE(runToEnd(quote).empty());
}

TEST_F(NameSearch, ABusyDatabaseIsWaitedForInMillisecondSteps)
{
    navtest::Sql writer(cacheFile().utf8Str());
    ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE"));
    // The first wait ends the writer's transaction (the test thread is idle meanwhile).
    navtest::onWait() = [&writer] {
        if (navtest::recordedWaits().size() == 1)
            writer.exec("COMMIT");
    };
    navtest::LogCapture log;
    NavDataCache::ThreadedGUISearch search("Heath", true);
    EXPECT_EQ(runToEnd(search).size(), 2u);
    ASSERT_FALSE(navtest::recordedWaits().empty());
    EXPECT_TRUE(std::all_of(navtest::recordedWaits().begin(), navtest::recordedWaits().end(),
                            [](int ms) { return ms == 1; }));
    EXPECT_FALSE(log.saw("Sqlite error"));
    navtest::onWait() = nullptr;
}

TEST_F(NameSearch, ADestroyedSearchStopsAndJoins)
{
    {
        NavDataCache::Transaction t(cache.get());
        for (int i = 0; i < 20000; ++i)
            cache->insertFix("F" + std::to_string(i), KSGeod::fromDeg(0.001 * i, 10.0));
        t.commit();
    }
    navtest::Sql sql(cacheFile().utf8Str());
    sql.exec("UPDATE positioned SET name = 'Heath ' || ident WHERE type = 9");
    for (int round = 0; round < 5; ++round) {
        NavDataCache::ThreadedGUISearch search("heath", false);
        search.getResults();
    } // each destructor stops the thread after the step in progress and joins it
    NavDataCache::ThreadedGUISearch whole("heath", false);
    EXPECT_GE(runToEnd(whole).size(), 20000u);
}

TEST_F(NameSearch, EachSearchReadsWhatTheCacheFileHoldsNow)
{
    {
        NavDataCache::ThreadedGUISearch first("heath", true);
        EXPECT_EQ(runToEnd(first), (std::set<PositionedID>{heathrow, heliport}));
    }
    // Rows written since the last search are found, and a search ended half way leaves
    // nothing behind for the next.
    const PositionedID added = insert(AVPositioned::SEAPORT, "EGHS", "Heath Sound Seaplane Base", -0.2, 51.1);
    {
        NavDataCache::ThreadedGUISearch stopped("heath", true);
    }
    {
        NavDataCache::ThreadedGUISearch again("HEATH", true);
        EXPECT_EQ(runToEnd(again), (std::set<PositionedID>{heathrow, heliport, added}));
    }
    // A new file put in place under the same name (as a rebuild does) is the one read.
    close();
    std::filesystem::remove(cacheFile().utf8Str());
    open();
    const PositionedID fresh = insert(AVPositioned::AIRPORT, "EGHN", "Heath New Field", 0.1, 51.3);
    NavDataCache::ThreadedGUISearch rebuilt("heath", true);
    EXPECT_EQ(runToEnd(rebuilt), (std::set<PositionedID>{fresh}));
}

// "%" and "_" typed are looked for as they stand, never as wildcards: whether the text is
// plain ASCII or not, and in all the cases of the letters around them.
TEST_F(NameSearch, WildcardsTypedMatchOnlyThemselves)
{
    const PositionedID underscore = insert(AVPositioned::AIRPORT, "EGU1", "Lake_View Strip", 0.1, 51.0);
    insert(AVPositioned::AIRPORT, "EGU2", "LakeXView Strip", 0.2, 51.0);
    const PositionedID percent = insert(AVPositioned::AIRPORT, "EGU3", "100% Field", 0.3, 51.0);
    insert(AVPositioned::AIRPORT, "EGU4", "1000 Field", 0.4, 51.0);
    const PositionedID accented = insert(AVPositioned::AIRPORT, "EGU5", "Caf\xc3\xa9_Strip", 0.5, 51.0);
    insert(AVPositioned::AIRPORT, "EGU6", "Caf\xc3\xa9XStrip", 0.6, 51.0);
    const struct {
        const char* text;
        std::set<PositionedID> found;
    } cases[] = {
        {"e_v", {underscore}},
        {"_", {underscore, accented}},
        {"0%", {percent}},
        {"%", {percent}},
        {"\xc3\xa9_s", {accented}},
        {"\xc3\xa9%", {}},
    };
    for (const auto& c : cases) {
        NavDataCache::ThreadedGUISearch search(c.text, true);
        EXPECT_EQ(runToEnd(search), c.found) << "text \"" << c.text << "\"";
    }
}

// Whatever the text and whatever a name holds, the search finds the rows that the LIKE query
// (its wildcards escaped) finds, in the same order: the same table of names is searched for
// every text.
TEST_F(NameSearch, FindsWhatTheLikeQueryFindsForEveryText)
{
    navtest::Sql sql(cacheFile().utf8Str());
    const std::vector<std::string> names = {
        "HEATHROW", "xheath", "hheaTH", "heat h", "Heat", "th", "", "a_b%c", "A_B%C x", "caf\xc3\xa9 Heath",
        "CAF\xc3\x89", "\xe9heath\xff", "\xc3heath", "h\xc3\xa9" "ath", "ab'c", "Heath' OR 1=1 --",
        "abcdefgHEATHxyz", "abcdefghijklmnoheath", "abcdefghHeAtH", "12345678901234567hEat", "caf\xc3\xa9_bar",
        "back\\slash"};
    for (size_t i = 0; i < names.size(); ++i)
        insert(i % 2 ? AVPositioned::FIX : AVPositioned::AIRPORT, "N", names[i], 0.5, 50.5);
    // Names no text row above can give: NULL, a blob, a NUL inside, a number.
    ASSERT_TRUE(sql.exec("INSERT INTO positioned (type, ident, name) VALUES (1, 'A', NULL), (1, 'B', X'6865617468'), "
                         "(9, 'C', CAST(X'6865006174680068656174' AS TEXT)), (9, 'D', 12.5), (10, 'E', 'HE\xc3' || 'ATH')"));

    auto liked = [&](const std::string& text, bool onlyAirports) {
        const std::string query = std::string("SELECT rowid FROM positioned WHERE name LIKE ?1 ESCAPE '\\' AND ")
                                  + (onlyAirports ? "type >= 1 AND type <= 3"
                                                  : "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11))");
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(sql.db(), query.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        std::string pattern = "%";
        for (const char c : text) {
            if (c == '%' || c == '_' || c == '\\')
                pattern += '\\';
            pattern += c;
        }
        pattern += "%";
        sqlite3_bind_text(stmt, 1, pattern.data(), int(pattern.size()), SQLITE_TRANSIENT);
        PositionedIDVec ids;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        return ids;
    };
    auto searched = [](const std::string& text, bool onlyAirports) {
        NavDataCache::ThreadedGUISearch search(text, onlyAirports);
        PositionedIDVec ids;
        while (true) {
            const bool done = search.isComplete();
            const PositionedIDVec part = search.getResults();
            ids.insert(ids.end(), part.begin(), part.end());
            if (done)
                return ids;
            std::this_thread::yield();
        }
    };
    const std::vector<std::string> texts = {"heath", "HEATH", "hEaT", "h", "th", " h", "", "a", "e", "heathrowx",
                                            "_", "%", "a_b", "b%c", "\\", "caf\xc3\xa9", "\xc3\xa9_", "\xc3" "a",
                                            "'", "' OR 1=1 --", std::string("he\0at", 5), "12", "2.5"};
    size_t matches = 0;
    for (const std::string& text : texts)
        for (const bool onlyAirports : {false, true}) {
            const PositionedIDVec expected = liked(text, onlyAirports);
            EXPECT_EQ(searched(text, onlyAirports), expected) << "text \"" << text << "\", airports only " << onlyAirports;
            matches += expected.size();
        }
    EXPECT_GT(matches, 100u) << "the table matches something";
}

TEST_F(NameSearch, ASearchWithoutACacheEndsEmpty)
{
    close();
    navtest::LogCapture log;
    NavDataCache::ThreadedGUISearch search("heath", true);
    EXPECT_TRUE(runToEnd(search).empty());
}

} // namespace
