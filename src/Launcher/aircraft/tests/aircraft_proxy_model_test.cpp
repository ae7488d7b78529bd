// The filtered and sorted aircraft views over a plain model holding the item model's roles,
// and over the real item model for the URI look-ups; one catalogue package, written here,
// for the word search of packages.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "src/Launcher/aircraft/package_ref.hpp"

#include "src/Launcher/aircraft/aircraft_proxy_model.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>

namespace {

namespace pkg = keelson::pkg;
using R = AircraftItemModel::Roles;

// Feeds AircraftProxyModel from a QStandardItemModel whose items carry the item model's roles, so
// each filter and sort result follows from a few literal rows. A Row passes through makeItem into
// the fixture's source model; a test then switches filters on one or more proxies and checks what
// remains through names, rowCount or the change signals. The defaults describe an unpackaged
// aircraft rated 5 throughout, which the installed and ratings filters both let through, so a test
// sets just the fields it is about. Settings go to a temporary folder and are cleared before each
// test.
struct Row {
    QString name;
    QString uri;
    int status = LocalAircraftCache::NotPackaged;
    // Needs four entries, because makeItem reads indices 0 to 3 whatever the length.
    QList<int> ratings{5, 5, 5, 5};
    QString description;
    QStringList variants;
    bool favourite = false;
};

// The caller owns the item until it appends it to a model, which then deletes it.
QStandardItem* makeItem(const Row& row)
{
    auto* item = new QStandardItem(row.name);
    item->setData(row.name, R::VariantNameRole);
    item->setData(row.uri, R::UriRole);
    item->setData(row.status, R::PackageStatusRole);
    item->setData(row.description, R::DescriptionRole);
    item->setData(row.favourite, R::FavouriteRole);
    item->setData(row.variants.size(), R::VariantCountRole);
    // Variant names sit in the roles straight after the row's own name: with the one variant
    // "Petrel Float" the count is 1 and the text is at VariantNameRole + 1. The row's own name is
    // not part of the count.
    for (int k = 0; k < row.variants.size(); ++k)
        item->setData(row.variants[k], R::VariantNameRole + 1 + k);
    // The four ratings use consecutive roles, so {5, 2, 5, 5} puts the 2 at RatingFDMRole + 1.
    for (int i = 0; i < 4; ++i)
        item->setData(row.ratings[i], R::RatingFDMRole + i);
    return item;
}

// Keeps the model's row order, so comparing the whole list checks sorting as well as filtering.
QStringList names(const QAbstractItemModel& model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, 0).data(R::VariantNameRole).toString();
    return out;
}

class AircraftProxyModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows one application object per process, so one is made here only if the test
        // runner has none.
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("AircraftProxyModelTest");
        // Format, path and names have to be in place before the first default-constructed
        // QSettings, which finds its file from them.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
    }
    void add(const Row& row) { source.appendRow(makeItem(row)); }

    // QCoreApplication keeps a reference to argc, so argc is declared before app and is destroyed
    // after it.
    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir settingsDir, dir;
    QStandardItemModel source;
};

TEST_F(AircraftProxyModelTest, RatingsFilterCountsAndSummary)
{
    for (int i = 0; i < 450; ++i) {
        // Padding to three digits matters for the search below: "Aircraft 3" matches 300 to 399,
        // exactly 100 rows. Unpadded names would add 3 and 30 to 39, giving 111.
        Row row{QStringLiteral("Aircraft %1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("file:///a/%1").arg(i)};
        if (i >= 120)
            row.ratings = {5, 2, 5, 5}; // one rating below the default minimum of 3
        add(row);
    }
    AircraftProxyModel browse(nullptr, &source);
    EXPECT_EQ(browse.rowCount(), 450); // the ratings filter starts off
    EXPECT_EQ(browse.summaryText(), "(450 aircraft)");
    // The spies start after construction, so they count just the signals caused by the calls that
    // follow.
    QSignalSpy count(&browse, &AircraftProxyModel::countChanged), summary(&browse, &AircraftProxyModel::summaryTextChanged);
    browse.setRatingFilterEnabled(true);
    EXPECT_EQ(browse.count(), 120);
    EXPECT_EQ(browse.summaryText(), "(120 of 450 aircraft)");
    EXPECT_GE(count.size(), 1);
    EXPECT_EQ(summary.size(), 1);

    // A search text lifts the minimums, and so does an installed-only view.
    browse.setAircraftFilterString("Aircraft 3");
    // Rows 300 to 399 all hold the rating 2, so none of them would show if the minimums still
    // applied.
    EXPECT_EQ(browse.rowCount(), 100);
    browse.setAircraftFilterString("");
    EXPECT_EQ(browse.rowCount(), 120);
    browse.setInstalledFilterEnabled(true);
    // Every row is NotPackaged, which counts as installed, so all 450 come back despite the 330
    // low ratings.
    EXPECT_EQ(browse.rowCount(), 450);
    browse.setInstalledFilterEnabled(false);

    // The ratings filter is still on here; a minimum of 0 lets the rating 2 pass.
    browse.setRatings({0, 0, 0, 0});
    EXPECT_EQ(browse.rowCount(), 450);

    // Settings: four minimums are stored; a stored list of three leaves them.
    browse.setRatings({1, 2, 3, 4});
    browse.saveRatingsSettings();
    AircraftProxyModel other(nullptr, &source);
    other.loadRatingsSettings();
    // The on/off state is stored along with the minimums: a new proxy starts with the filter off,
    // and browse had it on when it saved.
    EXPECT_TRUE(other.ratingsFilterEnabled());
    EXPECT_EQ(other.ratings(), QList<int>({1, 2, 3, 4}));
    // This overwrites the stored list, so the 1, 2, 3, 4 expected next can come only from what the
    // proxy already held.
    QSettings().setValue("ratings-filter", QVariantList{4, 4, 4});
    other.loadRatingsSettings();
    EXPECT_EQ(other.ratings(), QList<int>({1, 2, 3, 4}));
}

TEST_F(AircraftProxyModelTest, StatusAndFavouriteViews)
{
    struct Case {
        int status;
        bool installed, updates;
    } cases[] = {
        {LocalAircraftCache::PackageNotInstalled, false, false},   {LocalAircraftCache::PackageInstalled, true, false},
        {LocalAircraftCache::PackageUpdateAvailable, true, true}, {LocalAircraftCache::PackageQueued, true, true},
        {LocalAircraftCache::PackageDownloading, true, true},     {LocalAircraftCache::NotPackaged, true, false},
        {LocalAircraftCache::PackageInstallFailed, true, true},
    };
    for (const Case& c : cases) {
        // The status number makes each name unique, and the list look-up below compares whole
        // names.
        Row row{QStringLiteral("s%1").arg(c.status), QStringLiteral("package:cat.s%1").arg(c.status), c.status};
        row.favourite = c.status == LocalAircraftCache::PackageQueued;
        add(row);
    }
    AircraftProxyModel installed(nullptr, &source), updates(nullptr, &source), favourites(nullptr, &source);
    installed.setInstalledFilterEnabled(true);
    updates.setInstalledFilterEnabled(true);
    // Both filters are on in this view. PackageInstalled and NotPackaged are the rows that tell it
    // apart from the installed view.
    updates.setHaveUpdateFilterEnabled(true);
    favourites.setShowFavourites(true);
    for (const Case& c : cases) {
        const QString name = QStringLiteral("s%1").arg(c.status);
        EXPECT_EQ(names(installed).contains(name), c.installed) << c.status;
        EXPECT_EQ(names(updates).contains(name), c.updates) << c.status;
    }
    // The favourite is the PackageQueued row, so this literal relies on that enumerator having the
    // value 3.
    EXPECT_EQ(names(favourites), QStringList{"s3"});

    // Favourites arriving later (a scan, a catalogue) still sort by name.
    Row early{"b-late", "file:///b", LocalAircraftCache::NotPackaged};
    early.favourite = true;
    add(early);
    Row later{"a-late", "file:///a", LocalAircraftCache::NotPackaged};
    later.favourite = true;
    add(later);
    // The rows were appended as b-late, then a-late, after the proxy was built, so this order
    // shows that it sorts insertions without a new call.
    EXPECT_EQ(names(favourites), QStringList({"a-late", "b-late", "s3"}));
}

TEST_F(AircraftProxyModelTest, SortsWithoutCaseAndBreaksTiesByUri)
{
    // The three spellings of alpha tie, leaving the URIs to order them a, m, z. Beta goes last
    // although its URI would come second, and a case-sensitive sort would give a, z, m, b.
    add({"beta", "file:///b"});
    add({"Alpha", "file:///z"});
    add({"alpha", "file:///m"});
    add({"ALPHA", "file:///a"});
    AircraftProxyModel model(nullptr, &source);
    QStringList uris;
    for (int r = 0; r < model.rowCount(); ++r)
        uris << model.index(r, 0).data(R::UriRole).toString();
    EXPECT_EQ(uris, QStringList({"file:///a", "file:///m", "file:///z", "file:///b"}));
}

TEST_F(AircraftProxyModelTest, LocalSearchNeedsTheWholeText)
{
    Row petrel{"Petrel", "file:///p", LocalAircraftCache::NotPackaged, {5, 5, 5, 5}, "A small sea bird", {"Petrel Float"}};
    add(petrel);
    add({"Heron", "file:///h"});
    AircraftProxyModel search(nullptr, &source);
    QSignalSpy count(&search, &AircraftProxyModel::countChanged);
    struct Case {
        const char* text;
        // The text must occur as one run within a single field, ignoring case. "l F" is found
        // across the space in "Petrel Float", "t f" is nowhere, and "bird sea" has both words of
        // the description in the wrong order.
        bool petrel;
    } cases[] = {{"petrel", true},       {"SEA BIRD", true}, {"bird sea", false}, {"float", true},
                 {"petrel float", true}, {"t f", false},     {"l F", true},       {"!!", false}};
    for (const Case& c : cases) {
        search.setAircraftFilterString(c.text);
        EXPECT_EQ(names(search).contains("Petrel"), c.petrel) << c.text;
        EXPECT_FALSE(names(search).contains("Heron")) << c.text;
    }
    // The loop ended on "!!", so the next call repeats the current text.
    const int before = count.size();
    search.setAircraftFilterString("!!");
    EXPECT_EQ(count.size(), before + 1); // the same text again still re-filters
}

TEST_F(AircraftProxyModelTest, PackageSearchNeedsEveryWord)
{
    QDir().mkpath(dir.path() + "/packages/cat");
    QFile file(dir.path() + "/packages/cat/catalog.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<PropertyList><id>cat</id><version>" VANESIM_VERSION "</version>"
               "<package><id>skua</id><name>Skua</name><dir>Skua</dir><description>Sea bird</description>"
               "<variant><id>skua-tow</id><name>Skua Tug</name></variant></package></PropertyList>\n");
    // Closing flushes the buffered text, so the Root created next reads a complete catalogue.
    file.close();
    pkg::RootRef root(new pkg::Root(KSPath((dir.path() + "/packages").toStdString()), VANESIM_VERSION));
    root->setLocale("");
    // The look-up id joins the catalogue's id and the package's id with a dot.
    const pkg::PackageRef skua = root->getPackageById("cat.skua");
    ASSERT_TRUE(skua);
    // The item itself has no description and no variants, so "bird" and "tug" can be found only
    // through the package stored under PackageRefRole.
    auto* item = makeItem({"Skua", "package:cat.skua", LocalAircraftCache::PackageNotInstalled});
    item->setData(QVariant::fromValue(skua), R::PackageRefRole);
    source.appendRow(item);
    AircraftProxyModel search(nullptr, &source);
    // Word order does not matter here, unlike in the local search: "tug SKUA" matches the variant
    // name "Skua Tug". One missing word, as in "skua gull", rejects the package, while an empty
    // text lets it through.
    struct Case {
        const char* text;
        bool found;
    } cases[] = {{"bird sea", true}, {"tug SKUA", true}, {"skua gull", false}, {"!!", false}, {"", true}};
    for (const Case& c : cases) {
        search.setAircraftFilterString(c.text);
        EXPECT_EQ(search.rowCount(), c.found ? 1 : 0) << c.text;
    }
}

TEST_F(AircraftProxyModelTest, LooksUpUrisThroughTheItemModel)
{
    // Declared before the proxy so that it outlives it.
    AircraftItemModel model;
    AircraftProxyModel proxy(nullptr, &model);
    EXPECT_EQ(proxy.indexForURI(QUrl("file:///nowhere/none-set.xml")), -1);
    EXPECT_EQ(proxy.indexForURI(QUrl("package:cat.none")), -1);
    EXPECT_EQ(proxy.indexForURI(QUrl()), -1);
    proxy.selectVariantForAircraftURI(QUrl("package:cat.none")); // a stale URI is dropped
    // The fixture's source is a plain model, and empty in this test; the look-up has to answer -1
    // there instead of relying on an AircraftItemModel.
    AircraftProxyModel plain(nullptr, &source);
    EXPECT_EQ(plain.indexForURI(QUrl("file:///p")), -1);
}

} // namespace
