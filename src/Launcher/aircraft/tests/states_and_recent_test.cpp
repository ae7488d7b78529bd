// The start states read from an aircraft's properties and the list of aircraft flown lately.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/recent_aircraft_model.hpp"
#include "src/Launcher/aircraft/states_model.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sstream>

namespace {

// Parses a sim fragment into a property tree. The returned pointer owns the tree, so a caller
// using .get() on the temporary may use the raw pointer only within that same full expression.
KSPropertyNode_ptr parse(const std::string& xml)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    std::istringstream in("<PropertyList><sim>" + xml + "</sim></PropertyList>");
    readProperties(in, root.get());
    return root;
}

// Reads one role down all rows as text, so that content and order are compared together.
QStringList column(const StatesModel& model, int role)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r).data(role).toString();
    return out;
}

TEST(StatesModel, AddsAutomaticFirstAndSortsByTag)
{
    std::vector<StateInfo> states;
    ASSERT_TRUE(readAircraftStates(parse("<state><name>taxi</name></state>"
                                         "<state><name>approach</name><description>Final</description></state>"
                                         "<state><readable-name>Nothing</readable-name></state>"
                                         "<state><name>cruise</name><readable-name>Level at FL350</readable-name></state>")
                                       .get(),
                                   states));
    // A readable-name alone does not count as a name, so four state elements give three states.
    ASSERT_EQ(states.size(), 3u); // the state without names is skipped
    StatesModel model;
    model.initialise(states);
    // The added "auto" row stands outside the sorting: by tag alone, "approach" would come before
    // it.
    EXPECT_EQ(column(model, StatesModel::TagRole), QStringList({"auto", "approach", "cruise", "taxi"}));
    // "taxi" and "approach" bring no readable-name, so their text is derived from the tag; the one
    // given for "cruise" wins over that. A description, such as "Final", is not used here.
    EXPECT_EQ(column(model, Qt::DisplayRole),
              QStringList({"Automatic", "On approach", "Level at FL350", "Ready to taxi"}));
    EXPECT_EQ(model.descriptionForState(0), "Select state based on startup position.");
    EXPECT_FALSE(model.index(0).data(StatesModel::IsAutoRole).toBool());
    EXPECT_TRUE(model.index(1).data(StatesModel::IsAutoRole).toBool());
    EXPECT_FALSE(model.hasExplicitAuto());
    EXPECT_EQ(model.indexForTag("cruise"), 2);
    // Tags are matched with their case.
    EXPECT_EQ(model.indexForTag("Cruise"), -1);
    // The rows are 0 to 3; a row outside them gives empty text or an invalid value, not an error.
    EXPECT_EQ(model.tagForState(9), "");
    EXPECT_EQ(model.descriptionForState(-1), "");
    EXPECT_FALSE(model.index(9).data(Qt::DisplayRole).isValid());
}

TEST(StatesModel, KeepsTheAircraftsOwnAutoStateAndAliases)
{
    std::vector<StateInfo> states;
    ASSERT_TRUE(readAircraftStates(
        parse("<state><name>parked</name><name>cold-and-dark</name></state><state><name>auto</name></state>").get(),
        states));
    StatesModel model;
    model.initialise(states);
    // No second "auto" row is added when the aircraft has its own. Of several names, the first is
    // the tag and the later ones are aliases.
    EXPECT_EQ(column(model, StatesModel::TagRole), QStringList({"auto", "parked"}));
    EXPECT_TRUE(model.hasExplicitAuto());
    EXPECT_TRUE(model.index(0).data(StatesModel::IsAutoRole).toBool());
    // The alias finds the row of "parked", though the tag column does not show it.
    EXPECT_EQ(model.indexForTag("cold-and-dark"), 1);
    EXPECT_EQ(model.index(1).data(Qt::DisplayRole).toString(), "Parked, cold & dark");
    // A tag with no known wording is returned unchanged.
    EXPECT_EQ(humanNameFromStateTag("hover"), "hover");

    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.hasExplicitAuto());
    // With no states the read returns false and leaves the vector empty. The model then stays
    // empty too: "auto" is added only beside real states.
    EXPECT_FALSE(readAircraftStates(parse("<description>No states</description>").get(), states));
    EXPECT_TRUE(states.empty());
    model.initialise(states);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.indexForTag("auto"), -1);
}

// Points the settings at a temporary folder and clears them, so the list a test finds is the one
// it stored.
class RecentAircraftTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("RecentAircraftTest");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
    }
    static QUrl uri(int i) { return QUrl(QStringLiteral("package:cat.plane-%1").arg(i)); }

    // QCoreApplication refers to argc for its whole life, so these stand before app and are
    // destroyed after it.
    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir settingsDir;
};

TEST_F(RecentAircraftTest, KeepsTwentyNewestFirst)
{
    {
        // This model lives in its own block, so the one built later can get its list only from the
        // settings. No load call is needed: the constructor reads it.
        RecentAircraftModel recent(nullptr, nullptr);
        EXPECT_TRUE(recent.isEmpty());
        EXPECT_EQ(recent.mostRecent(), QUrl());
        for (int i = 0; i < 21; ++i)
            recent.insert(uri(i));
        // Of the planes 0 to 20, the oldest, 0, has dropped out; 20 is at the front and 1 at the
        // back.
        EXPECT_EQ(recent.rowCount(), 20);
        recent.saveToSettings();
    }
    const QStringList stored = QSettings().value("recent-aircraft-2020").toStringList();
    ASSERT_EQ(stored.size(), 20);
    EXPECT_EQ(stored.front(), uri(20).toString());
    EXPECT_EQ(stored.back(), uri(1).toString());

    RecentAircraftModel recent(nullptr, nullptr);
    EXPECT_EQ(recent.mostRecent(), uri(20));
    EXPECT_EQ(recent.uriAt(19), uri(1));
    EXPECT_EQ(recent.uriAt(20), QUrl());
    EXPECT_EQ(recent.index(0).data(RecentAircraftModel::UriRole).toUrl(), uri(20));

    QSignalSpy removed(&recent, &QAbstractItemModel::rowsRemoved), inserted(&recent, &QAbstractItemModel::rowsInserted),
        empty(&recent, &RecentAircraftModel::isEmptyChanged);
    recent.insert(uri(20)); // already first: nothing at all
    EXPECT_EQ(removed.size() + inserted.size() + empty.size(), 0);
    // The list runs 20, 19, 18, 17 and so on, so plane 17 is at row 3. The move is seen as a
    // removal and an insertion, not as rowsMoved; the removal's second argument is its first row.
    recent.insert(uri(17)); // row 3 moves to the front
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 3);
    EXPECT_EQ(inserted.size(), 1);
    // The signal comes with the move even though the list is not empty before or after it.
    EXPECT_EQ(empty.size(), 1);
    EXPECT_EQ(recent.rowCount(), 20);
    EXPECT_EQ(recent.uriAt(0), uri(17));
    EXPECT_EQ(recent.uriAt(1), uri(20));
}

TEST_F(RecentAircraftTest, StoredListIsShownAsItIsUntilTheNextFlight)
{
    QStringList stored;
    for (int i = 0; i < 25; ++i)
        stored << uri(i % 24).toString(); // the first entry twice
    // The list holds planes 0 to 23 and then 0 again.
    QSettings().setValue("recent-aircraft-2020", stored);
    AircraftItemModel model;
    RecentAircraftModel recent(&model, nullptr);
    // Loading neither trims to 20 nor drops the repeated entry.
    EXPECT_EQ(recent.rowCount(), 25);
    EXPECT_EQ(recent.index(0).data(Qt::DisplayRole).toString(), ""); // unknown aircraft: empty name
    recent.insert(uri(0));
    EXPECT_EQ(recent.rowCount(), 25); // already first
    // A real insertion applies the limit: plane 99 goes in front, 0 to 18 follow, and the rest,
    // with the second 0, falls off the end.
    recent.insert(uri(99));
    EXPECT_EQ(recent.rowCount(), 20);
    EXPECT_EQ(recent.uriAt(1), uri(0));
}

} // namespace
