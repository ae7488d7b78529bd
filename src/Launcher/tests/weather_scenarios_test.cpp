// What the launcher reads of "defaults.xml": the default aircraft and airport of the project's
// data folder, the weather scenarios with their texts, and the messages of a defaults file that
// cannot be used.

#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"
#include "src/Launcher/weather_scenarios.hpp"

#include "src/Main/locale.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/weather/metar.hpp"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using aerovane::WeatherScenariosModel;

bool validMetar(const QString& text)
{
    try {
        // Building the parser is the whole check: a report it cannot read makes it throw.
        // Exceptions of another kind are not caught and fail the test.
        const KSMetar metar(text.toStdString());
        return true;
    } catch (const ks_exception&) {
        return false;
    }
}

// The locator and the model read the defaults file when they are built, so a test writes its files
// and sets the data root first.
class WeatherScenariosTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // Messages left in the shared log by earlier code would otherwise be counted by popups().
        while (ksLogStream().hasPopupMessages())
            ksLogStream().takePopupMessage();
    }
    // The simulator's texts of the default language, as the start-up loads them.
    void loadTexts()
    {
        // The defaults name the text files under /sim/intl, so they must be in the property tree
        // before the language is chosen.
        readProperties(globals->getDataRoot() / "defaults.xml", props());
        ASSERT_TRUE(globals->getLocale()->chooseLanguage("C"));
    }
    std::vector<std::string> popups()
    {
        // Reading empties the queue, so each call gives just the messages since the last one.
        std::vector<std::string> messages;
        while (ksLogStream().hasPopupMessages())
            messages.push_back(ksLogStream().takePopupMessage());
        return messages;
    }
};

TEST_F(WeatherScenariosTest, TheProjectsDefaultsGiveThePetrelAtCYVRAndNamedScenarios)
{
    const aerovane::DefaultAircraftLocator locator;
    EXPECT_EQ(locator.locatedSetFile(), globals->getDataRoot() / "Aircraft" / "petrel" / "petrel-set.xml");
    EXPECT_EQ(aerovane::defaultStartAirportIdent(), QStringLiteral("CYVR"));

    loadTexts();
    const WeatherScenariosModel model;
    // Stops here when rows are missing, since rows 0 and 1 are read next.
    ASSERT_GE(model.rowCount(), 3);
    EXPECT_EQ(model.nameForItem(0), QStringLiteral("Custom METAR"));
    EXPECT_TRUE(model.metarForItem(0).isEmpty()) << "row 0 is the report the user types in";
    EXPECT_EQ(model.data(model.index(1), WeatherScenariosModel::NameRole).toString(), QStringLiteral("Fair weather"));
    for (int row = 0; row < model.rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(model.nameForItem(row).isEmpty());
        EXPECT_FALSE(model.descriptionForItem(row).isEmpty());
        EXPECT_NE(model.nameForItem(row), QStringLiteral("Live weather")) << "live tiles are not offered";
        if (row > 0)
            EXPECT_TRUE(validMetar(model.metarForItem(row))) << model.metarForItem(row).toStdString();
    }
    EXPECT_EQ(model.roleNames().value(WeatherScenariosModel::MetarRole), QByteArray("metar"));
    EXPECT_TRUE(popups().empty());
}

TEST_F(WeatherScenariosTest, ScenariosTakeLocalisedOrOwnTextsAndSkipLiveTiles)
{
    // The test's own folder replaces the project's data. This has to come before loadTexts(),
    // which reads the defaults from the data root.
    globals->setDataRoot(data);
    avtest::writeFile(data / "Translations" / "default" / "weather-scenarios.xml",
                      "<PropertyList><calm-name>Calm</calm-name><calm-desc>No wind.</calm-desc></PropertyList>");
    // Five scenarios and one other element go in; the note and the live tiles drop out, so rows 0
    // to 3 are calm, untranslated, Own and Tiles.
    avtest::writeFile(data / "defaults.xml", R"(<PropertyList>
  <sim><intl><locale><strings>
    <weather-scenarios>Translations/default/weather-scenarios.xml</weather-scenarios>
  </strings></locale></intl></sim>
  <environment><weather-scenarios>
    <scenario><id>calm</id><name>Ignored</name><metar>XXXX 012345Z 00000KT CAVOK 15/05 Q1013</metar></scenario>
    <scenario><id>untranslated</id></scenario>
    <note>not a scenario</note>
    <scenario><name>Own</name><description>
        two   lines
        of text </description>
      <local-weather><tile-type>convective</tile-type></local-weather></scenario>
    <scenario><name>Tiles</name><local-weather><tile-management>single tile</tile-management>
      <tile-type>stratiform</tile-type></local-weather></scenario>
    <scenario><name>Live</name><local-weather><tile-type>live</tile-type></local-weather></scenario>
  </weather-scenarios></environment>
</PropertyList>)");
    loadTexts();
    const WeatherScenariosModel model;
    ASSERT_EQ(model.rowCount(), 4);
    // The id decides: "calm" finds calm-name among the loaded texts, and the scenario's own name,
    // Ignored, is not used.
    EXPECT_EQ(model.nameForItem(0), QStringLiteral("Calm"));
    EXPECT_EQ(model.descriptionForItem(0), QStringLiteral("No wind."));
    EXPECT_EQ(model.data(model.index(0), Qt::DisplayRole).toString(), QStringLiteral("Calm"));
    EXPECT_EQ(model.nameForItem(1), QString()) << "an id without texts has no name";
    EXPECT_EQ(model.nameForItem(2), QStringLiteral("Own"));
    // Line breaks and runs of blanks become one blank, and the ends are trimmed.
    EXPECT_EQ(model.descriptionForItem(2), QStringLiteral("two lines of text"));
    EXPECT_TRUE(model.localWeatherData(2).isEmpty()) << "a tile type alone";
    // Tile management comes first and tile type second. Row 2 has only a type and gives an empty
    // list.
    EXPECT_EQ(model.localWeatherData(3), (QVariantList{QStringLiteral("single tile"), QStringLiteral("stratiform")}));
    // With four rows, 4 is the first row past the end. It gives an empty name, as row 99 gives an
    // empty list.
    EXPECT_EQ(model.nameForItem(4), QString());
    EXPECT_TRUE(model.localWeatherData(99).isEmpty());
    EXPECT_FALSE(model.data(model.index(0), Qt::UserRole + 9).isValid());
}

TEST_F(WeatherScenariosTest, TheDefaultAircraftIsLookedForInAircraftAndOneLevelBelow)
{
    globals->setDataRoot(data);
    const KSPath aircraft = data / "Aircraft";
    struct Case {
        const char* name;
        std::vector<const char*> files; // below Aircraft
        const char* defaults;           // nullptr: no defaults file
        const char* found;              // below Aircraft; empty: nothing
    };
    const char* const jay = "<PropertyList><sim><aircraft>jay</aircraft></sim></PropertyList>";
    // Paths are below Aircraft. A loose set file there, even one with another name, stops the
    // search of the folders, so jay/jay-set.xml is not found. Without readable defaults the name
    // falls back to ufo.
    const Case cases[] = {
        {"in its own folder", {"kite/kite-set.xml", "jay/jay-set.xml"}, jay, "jay/jay-set.xml"},
        {"the name must match exactly", {"jay/jay2-set.xml", "jay/Jay-set.xml"}, jay, ""},
        {"a set file in Aircraft hides the folders", {"loose-set.xml", "jay/jay-set.xml"}, jay, ""},
        {"directly in Aircraft", {"jay-set.xml", "jay/jay-set.xml"}, jay, "jay-set.xml"},
        {"two levels down is too deep", {"group/jay/jay-set.xml"}, jay, ""},
        {"no defaults: the ufo", {"jay/jay-set.xml", "ufo/ufo-set.xml"}, nullptr, "ufo/ufo-set.xml"},
        {"broken defaults: the ufo", {"ufo/ufo-set.xml"}, "<PropertyList><sim>", "ufo/ufo-set.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from no Aircraft folder and no defaults; files of an earlier row could
        // otherwise be found by a later one.
        keelson::Dir(aircraft).remove(true);
        (data / "defaults.xml").remove();
        for (const char* file : c.files)
            avtest::writeFile(aircraft / file, "<PropertyList/>");
        if (c.defaults)
            avtest::writeFile(data / "defaults.xml", c.defaults);
        const aerovane::DefaultAircraftLocator locator;
        // An empty string in the table stands for an empty path; joining it to the folder would
        // name the folder itself.
        EXPECT_EQ(locator.locatedSetFile(), *c.found ? aircraft / c.found : KSPath());
        popups();
    }
    // The last row's cut-off defaults file is still in place and is what this line reads.
    EXPECT_EQ(aerovane::defaultStartAirportIdent(), QString()) << "broken defaults";
    // This file parses but names only an aircraft, so no airport is found.
    avtest::writeFile(data / "defaults.xml", jay);
    EXPECT_EQ(aerovane::defaultStartAirportIdent(), QString()) << "no preset";

    // The project's own data has the fallback craft.
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    // The fallback only helps if the ufo is really there, so the project's own folder is checked
    // for it.
    EXPECT_TRUE((globals->getDataRoot() / "Aircraft" / "ufo" / "ufo-set.xml").exists());
}

TEST_F(WeatherScenariosTest, ADefaultsFileThatCannotBeUsedIsShownAndGivesNoScenarios)
{
    globals->setDataRoot(data);
    struct Case {
        const char* contents; // nullptr: no file
        const char* message;
    };
    // The row without a file must stay first: the later rows write defaults.xml and nothing
    // removes it between rows.
    const Case cases[] = {
        {nullptr, "Failed to find required data file (defaults.xml)"},
        {"<PropertyList><sim>", "Failed to read required data file (defaults.xml)"},
        {"<PropertyList><environment/></PropertyList>", "Failed to find /sim node in defaults.xml, broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.contents)
            avtest::writeFile(data / "defaults.xml", c.contents);
        const WeatherScenariosModel model;
        EXPECT_EQ(model.rowCount(), 0);
        EXPECT_EQ(popups(), std::vector<std::string>{c.message});
    }
    // A /sim node is enough for a usable file. Having no scenarios is allowed and shows no
    // message, unlike the missing /sim above.
    avtest::writeFile(data / "defaults.xml", "<PropertyList><sim/></PropertyList>");
    EXPECT_EQ(WeatherScenariosModel().rowCount(), 0) << "no scenarios at all";
    EXPECT_TRUE(popups().empty());
}

} // namespace
