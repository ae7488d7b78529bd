// The cache fixture brings the property tree, which must come before Qt defines "slots".
#include "src/Navaids/tests/cache_fixture.hpp"

#include "src/Launcher/location/navaid_search_model.hpp"

#include "keelson/math/geodesy.hpp"

#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Opens a fresh navigation cache for each test, fills it through airport() and drives a search
// model by hand. Tests read the outcome through rowIds(), which sees the rows, or through
// guidAtIndex(), which sees the results behind them.
class NavaidSearchTest : public navtest::CacheTest
{
protected:
    void SetUp() override
    {
        CacheTest::SetUp();
        open();
    }

    PositionedID airport(AVPositioned::Type type, const std::string& ident, const std::string& name, double runwayM)
    {
        // The counter goes up before use, so the first airport lies at -123.17 and each later one
        // 0.01 degrees further east; no two share a position.
        const KSGeod pos = KSGeod::fromDeg(-123.18 + 0.01 * double(++made), 49.19);
        const PositionedID id = cache->insertAirport(type, ident, name, pos);
        // A length of 0 leaves the airport without a runway, as the sorting test needs for its
        // heliport.
        if (runwayM > 0.0) {
            NavDataCache::RunwayEnd a{"09", pos, 90.0, 0.0, 0.0};
            // The far end is computed from the length, so the two ends really lie runwayM apart.
            NavDataCache::RunwayEnd b{"27", KSGeodesy::direct(pos, 90.0, runwayM), 270.0, 0.0, 0.0};
            cache->insertRunwayPair(a, b, id, runwayM, 45.0, 1);
        }
        return id;
    }

    // The 100 ms polls, driven until the name search has completed; the number of polls.
    static int pollUntilComplete(NavaidSearchModel& model)
    {
        int polls = 0;
        // The bound turns a search that never completes into a failed expectation in the caller
        // instead of a hang.
        while (model.isSearchActive() && polls < 10000000) {
            EXPECT_TRUE(model.pollTimer()->isActive());
            EXPECT_EQ(model.pollTimer()->interval(), 100);
            // No event loop runs here, so the timer cannot fire by itself; the slot is called
            // directly by its name.
            QMetaObject::invokeMethod(&model, "onSearchResultsPoll");
            ++polls;
            // Gives the background name search a chance to run between polls.
            std::this_thread::yield();
        }
        return polls;
    }

    static std::vector<PositionedID> rowIds(const NavaidSearchModel& model)
    {
        std::vector<PositionedID> out;
        for (int r = 0; r < model.rowCount(); ++r)
            out.push_back(model.data(model.index(r), NavaidSearchModel::GuidRole).toLongLong());
        return out;
    }

    int made = 0;
};

// An exact ident is listed before the first poll; the name search then ends with the match.
TEST_F(NavaidSearchTest, AnExactIdentIsListedAtOnceAndBecomesTheExactMatch)
{
    const PositionedID cyvr = airport(AVPositioned::AIRPORT, "CYVR", "VANCOUVER INTL", 3500);
    // Shares the ident but is a VOR, so the single row expected below also proves the airport
    // filter.
    cache->insertNavaid(AVPositioned::VOR, "CYVR", "NOT AN AIRPORT", KSGeod::fromDeg(-123, 49), 11630, 130, 0, 0, 0);
    NavaidSearchModel model;
    model.setAirportsOnly(true);
    QSignalSpy complete(&model, &NavaidSearchModel::searchComplete);
    // Both spies exist before the search starts, so this one counts two changes: to active and
    // back to inactive.
    QSignalSpy active(&model, &NavaidSearchModel::searchActiveChanged);
    model.setSearch("cyvr", NavaidSearchModel::Airplane);
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex row = model.index(0);
    EXPECT_EQ(model.data(row, NavaidSearchModel::GuidRole).toLongLong(), cyvr);
    EXPECT_EQ(model.data(row, NavaidSearchModel::IdentRole).toString(), "CYVR");
    EXPECT_EQ(model.data(row, NavaidSearchModel::NameRole).toString(), "Vancouver International");
    EXPECT_EQ(model.data(row, NavaidSearchModel::TypeRole).toInt(), 1);
    EXPECT_EQ(model.data(row, NavaidSearchModel::NavFrequencyRole).toInt(), 0);
    EXPECT_FALSE(model.data(row, NavaidSearchModel::GeodRole).isValid());
    EXPECT_FALSE(model.data(row, NavaidSearchModel::IconRole).value<QPixmap>().isNull());
    EXPECT_FALSE(model.data(row, Qt::UserRole + 99).isValid());
    EXPECT_TRUE(model.isSearchActive());
    EXPECT_TRUE(model.haveExistingSearch());
    // The row is already listed, but the exact match stays 0 until the search has completed.
    EXPECT_EQ(model.exactMatch(), 0);
    // Qt::UserRole is 256, so 263 is the role seven above it, under the name that QML delegates
    // use.
    EXPECT_EQ(model.roleNames().value(263), "frequency");

    EXPECT_GE(pollUntilComplete(model), 1);
    EXPECT_EQ(complete.count(), 1);
    EXPECT_EQ(active.count(), 2);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.exactMatch(), cyvr);
    EXPECT_FALSE(model.pollTimer()->isActive());
}

// Names found in the background join the list once, even when the ident step found them;
// maxResults limits the rows, not the results.
TEST_F(NavaidSearchTest, NameResultsJoinOnceAndMaxResultsLimitsTheRows)
{
    std::set<PositionedID> fields;
    {
        NavDataCache::Transaction t(cache.get());
        // These 49 names and LOGAN itself make the 50 expected results; BOSTON does not match.
        for (int i = 0; i < 49; ++i)
            fields.insert(airport(AVPositioned::AIRPORT, "F" + std::to_string(i), "LOGAN FIELD " + std::to_string(i), 0));
        fields.insert(airport(AVPositioned::AIRPORT, "LOGAN", "LOGAN INTL", 2000));
        t.commit();
    }
    airport(AVPositioned::AIRPORT, "KBOS", "BOSTON", 3000);
    NavaidSearchModel model;
    model.setMaxResults(20);
    model.setSearch("Logan");
    EXPECT_EQ(model.rowCount(), 1); // the ident
    pollUntilComplete(model);
    // LOGAN is found by ident and again by name; listed twice, it would make 51.
    EXPECT_EQ(model.numResults(), 50);
    EXPECT_EQ(model.rowCount(), 20);
    // One ident equals the text, yet with 50 results there is no exact match.
    EXPECT_EQ(model.exactMatch(), 0);
    std::set<PositionedID> all;
    for (int i = 0; i < model.numResults(); ++i)
        all.insert(model.guidAtIndex(i));
    EXPECT_EQ(all, fields);
    // Index 30 lies beyond the 20 rows but within the 50 results, whose last index is 49.
    EXPECT_NE(model.guidAtIndex(30), 0);
    EXPECT_EQ(model.guidAtIndex(-1), 0);
    EXPECT_EQ(model.guidAtIndex(50), 0);
    // Zero lifts the limit, and the rows grow without a new search.
    model.setMaxResults(0);
    EXPECT_EQ(model.rowCount(), 50);
}

// A new search, setItems or clear() ends the running one: none of its rows appear later.
TEST_F(NavaidSearchTest, ANewSearchEndsTheOldOne)
{
    {
        NavDataCache::Transaction t(cache.get());
        // Many matches for the first search, none of them containing "boston", so a leftover row
        // would show in the comparison.
        for (int i = 0; i < 300; ++i)
            airport(AVPositioned::AIRPORT, "F" + std::to_string(i), "SOMEWHERE FIELD " + std::to_string(i), 0);
        t.commit();
    }
    const PositionedID boston = airport(AVPositioned::AIRPORT, "KBOS", "BOSTON LOGAN INTL", 3000);
    NavaidSearchModel model;
    model.setSearch("FIELD");
    model.setSearch("boston");
    pollUntilComplete(model);
    EXPECT_EQ(rowIds(model), std::vector<PositionedID>{boston});

    model.setSearch("FIELD");
    model.setItems({AVPositioned::loadById<AVPositioned>(boston)});
    EXPECT_FALSE(model.isSearchActive());
    // Acts as a timer tick that arrives after the search was ended; it must add nothing.
    QMetaObject::invokeMethod(&model, "onSearchResultsPoll");
    EXPECT_EQ(rowIds(model), std::vector<PositionedID>{boston});
    EXPECT_EQ(model.exactMatch(), boston);

    model.setSearch("FIELD");
    // Created after setSearch, so it shows that neither clear() nor the late poll reports a
    // completion.
    QSignalSpy complete(&model, &NavaidSearchModel::searchComplete);
    model.clear();
    EXPECT_FALSE(model.pollTimer()->isActive());
    QMetaObject::invokeMethod(&model, "onSearchResultsPoll");
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.haveExistingSearch());
    EXPECT_EQ(complete.count(), 0);

    // A list handed in (the history) is an existing search, and says so to bindings.
    QSignalSpy existing(&model, &NavaidSearchModel::haveExistingSearchChanged);
    model.setItems({AVPositioned::loadById<AVPositioned>(boston)});
    EXPECT_TRUE(model.haveExistingSearch());
    EXPECT_EQ(existing.count(), 1);
}

// With airports only, the longest runway comes first and a heliport without runways last.
TEST_F(NavaidSearchTest, AirportsOnlySortsByLongestRunway)
{
    // Inserted in the reverse of the expected order, so insertion order alone cannot pass.
    const PositionedID pad = airport(AVPositioned::HELIPORT, "H1", "HARBOUR HELIPORT", 0);
    const PositionedID shortField = airport(AVPositioned::AIRPORT, "S1", "HARBOUR STRIP", 800);
    const PositionedID longField = airport(AVPositioned::AIRPORT, "L1", "HARBOUR INTL", 3000);
    NavaidSearchModel model;
    model.setAirportsOnly(true);
    model.setSearch("harbour");
    pollUntilComplete(model);
    EXPECT_EQ(rowIds(model), (std::vector<PositionedID>{longField, shortField, pad}));
}

// Unknown, empty and huge texts list nothing and end quietly.
TEST_F(NavaidSearchTest, BadTextsListNothing)
{
    // Gives a text wrongly read as a wildcard or as SQL something to list.
    airport(AVPositioned::AIRPORT, "CYVR", "VANCOUVER INTL", 3500);
    NavaidSearchModel model;
    for (const QString& text : {QString("ZZZZ"), QString(), QString("   "), QString(100000, QChar('A')),
                                QString("%' OR 1=1 --")}) {
        model.setSearch(text);
        pollUntilComplete(model);
        // Cuts the 100000-character text to a readable failure message.
        EXPECT_EQ(model.rowCount(), 0) << text.left(20).toStdString();
        EXPECT_FALSE(model.isSearchActive());
    }
    // Without a cache nothing is found and nothing throws.
    close();
    // Built after the cache is closed, and asked for an ident that was stored in it.
    NavaidSearchModel alone;
    alone.setSearch("CYVR");
    pollUntilComplete(alone);
    EXPECT_EQ(alone.rowCount(), 0);
}

} // namespace
