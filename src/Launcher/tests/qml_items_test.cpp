/*
 * Exercises the launcher's small QML-facing types and its static tables. The first tests hand a
 * QML document to avtest::runQmlTest, which runs one document in this process and sends a later
 * one to a new process. The next ones drive the C++ objects directly and count their signals with
 * QSignalSpy, so each spy has to exist before the change it counts. The last two compare the key
 * and unit tables with rows written out here, and the key rows are looked up in the installed X11
 * and Qt headers through definesOf.
 */
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Launcher/qml_items.hpp"
#include "src/Launcher/static_tables.hpp"
#include "src/Launcher/qml_module.hpp"
#include "src/Launcher/tests/quick_test_runner.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QJSEngine>
#include <QLocale>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <map>

namespace {

using avtest::LauncherTest;

// Hover, model reading, radio group and page stack, through QML as the pages use them.
TEST_F(LauncherTest, SmallItemsBehaveInQml) { EXPECT_EQ(avtest::runQmlTest("tst_small_items.qml"), 0); }

// The Environment page's date and time field, typed, stepped and tabbed through.
TEST_F(LauncherTest, TheDateTimeFieldTakesSegmentsInTheirRanges) { EXPECT_EQ(avtest::runQmlTest("tst_date_time_edit.qml"), 0); }

// The number-with-unit field of the Location and flight-plan pages: stepped, typed, live and
// converted.
TEST_F(LauncherTest, TheNumericalFieldStepsTypesAndConvertsWithinItsUnit) { EXPECT_EQ(avtest::runQmlTest("tst_numerical_edit.qml"), 0); }

// The locale is swapped around the run, not inside the QML document. When runQmlTest has to use a
// new process, that process runs this whole test again and so sets the German locale for itself.
TEST_F(LauncherTest, TheNumericalFieldReadsTheLocalesDecimalComma)
{
    // A default-constructed QLocale is a copy of the current default, kept here for the restore
    // below.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(avtest::runQmlTest("tst_numerical_edit_locale.qml"), 0);
    // The default locale belongs to the whole process, so later tests would read numbers with a
    // comma without this. The check above is an EXPECT, which lets a failed document still reach
    // this line.
    QLocale::setDefault(before);
}

// A chooser function takes the place of the real dialog, so open() finishes at once and its
// outcome can be checked on the next line. The test takes one accepted path, one cancel and one
// path set from code, in that order, because each step relies on the path and the signal counts
// left by the one before.
TEST_F(LauncherTest, TheFileChooserReportsTheChosenPathOrTheCancel)
{
    FileDialogWrapper dialog;
    dialog.setTitle(QStringLiteral("Choose"));
    dialog.setFilter(QStringLiteral("*.avlaunch"));
    QSignalSpy accepted(&dialog, &FileDialogWrapper::accepted);
    QSignalSpy rejected(&dialog, &FileDialogWrapper::rejected);
    QSignalSpy urlChanged(&dialog, &FileDialogWrapper::fileUrlChanged);
    // Starts as true so that the later check for false also proves that the chooser ran.
    bool askedForFolders = true;
    // The chooser is static, shared by every FileDialogWrapper, and this one captures locals by
    // reference. It must therefore be replaced before the function ends.
    FileDialogWrapper::setChooser([&](const QString& title, const QUrl&, const QString& filter, bool folders) {
        EXPECT_EQ(title, "Choose");
        EXPECT_EQ(filter, "*.avlaunch");
        askedForFolders = folders;
        return QUrl::fromLocalFile(QStringLiteral("/tmp/flight.avlaunch"));
    });
    dialog.open();
    EXPECT_FALSE(askedForFolders);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.filePath(), "/tmp/flight.avlaunch");
    EXPECT_EQ(urlChanged.count(), 0); // stored quietly: the page reads it in onAccepted

    // An empty QUrl is the chooser's way to say that the user cancelled. The path chosen before
    // has to survive that.
    FileDialogWrapper::setChooser([](const QString&, const QUrl&, const QString&, bool) { return QUrl(); });
    dialog.open();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(dialog.filePath(), "/tmp/flight.avlaunch");
    // Takes the test's chooser away again so that no later test in this process meets it.
    FileDialogWrapper::setChooser({});

    // Unlike a choice made in the dialog, a path set from code is announced. The count was still 0
    // after both calls of open(), so it is exactly 1 here.
    dialog.setFilePath(QStringLiteral("/tmp/other"));
    EXPECT_EQ(urlChanged.count(), 1);
    EXPECT_EQ(dialog.fileUrl(), QUrl(QStringLiteral("file:///tmp/other")));
}

// The attached form: each object's isSelected follows the group's one selection.
TEST_F(LauncherTest, RadioButtonsOfAGroupHaveOneSelection)
{
    // Attached objects can be looked up only for a type that is registered with QML, so this comes
    // before the lookups below.
    aerovane::launcher::registerQmlModule();
    QmlRadioButtonGroup group;
    QObject first, second;
    // Gives the same object that QML reaches when an item uses the group's attached properties,
    // creating it on first use.
    auto* a = qobject_cast<QmlRadioButtonGroupAttached*>(qmlAttachedPropertiesObject<QmlRadioButtonGroup>(&first));
    auto* b = qobject_cast<QmlRadioButtonGroupAttached*>(qmlAttachedPropertiesObject<QmlRadioButtonGroup>(&second));
    ASSERT_TRUE(a && b);
    // Placed before setGroup() because joining the group counts as one of the three signals
    // expected below.
    QSignalSpy aSelected(a, &QmlRadioButtonGroupAttached::isSelectedChanged);
    a->setGroup(&group);
    b->setGroup(&group);
    group.setSelected(a);
    EXPECT_TRUE(a->isSelected());
    EXPECT_FALSE(b->isSelected());
    group.setSelected(b);
    EXPECT_FALSE(a->isSelected());
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(aSelected.count(), 3); // joining, selected, deselected
    // Leaving the group must also end the selection, although b was the selected member.
    b->setGroup(nullptr);
    EXPECT_FALSE(b->isSelected());
}

// A model reset and a destroyed model both tell the page to read again; the reading is empty
// once the model is gone.
TEST_F(LauncherTest, TheExtractorFollowsResetsAndForgetsADestroyedModel)
{
    QJSEngine engine;
    ModelDataExtractor extractor;
    // A bare pointer, because the test deletes the model itself halfway through.
    auto* model = new QStringListModel(QStringList{QStringLiteral("VFR"), QStringLiteral("IFR")});
    // An object without a parent that is passed to newQObject() would otherwise belong to the
    // JavaScript engine, whose garbage collector could delete it as well as the test.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    extractor.setModel(engine.newQObject(model));
    extractor.setIndex(1);
    EXPECT_EQ(extractor.data().toString(), "IFR");
    // Created after the model and index are set, so the counts below cover only the reset and the
    // deletion.
    QSignalSpy changed(&extractor, &ModelDataExtractor::dataChanged);
    // setStringList() resets the model, which gives one signal. The index stays at 1, so the
    // reading moves from "IFR" to "B".
    model->setStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(extractor.data().toString(), "B");
    delete model;
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(extractor.data().isValid());

    // A string list converted from a variant, read by index.
    extractor.setModel(engine.toScriptValue(QVariant(QStringList{QStringLiteral("x"), QStringLiteral("y")})));
    // The index is still 1 from the start of the test, hence the second entry.
    EXPECT_EQ(extractor.data().toString(), "y");
    // With two entries the last valid index is 1. An index past the end gives an invalid variant.
    extractor.setIndex(5);
    EXPECT_FALSE(extractor.data().isValid());
}

// The reference values are read from X11's and Qt's own headers.
std::map<std::string, long> definesOf(const char* path, const QRegularExpression& pattern)
{
    // Applies the pattern to the header line by line: the first capture becomes the name, the
    // second is read as hexadecimal digits. A captured 0027 is stored as 39. If a name appears
    // twice, the later line wins.
    QFile file(QString::fromLatin1(path));
    // An ASSERT cannot be used in a function that returns a value. A file that does not open
    // therefore records a failure and gives an empty map, and the caller stops at its first
    // lookup.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    std::map<std::string, long> values;
    for (const QString& line : QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = pattern.match(line);
        if (match.hasMatch())
            values[match.captured(1).toStdString()] = match.captured(2).toLong(nullptr, 16);
    }
    return values;
}

TEST(StaticTables, EverySpecialKeyMatchesX11AndQtHeaders)
{
    // The XK_ prefix stays outside the capture, so the map is keyed by the bare name, such as
    // "space".
    const auto keysyms = definesOf("/usr/include/X11/keysymdef.h",
                                   QRegularExpression(QStringLiteral("^#define XK_(\\w+)\\s+0x([0-9a-fA-F]+)")));
    // Only enumerators given as a hexadecimal number match; one defined through another name is
    // left out.
    const auto qtKeys = definesOf("/usr/include/x86_64-linux-gnu/qt5/QtCore/qnamespace.h",
                                  QRegularExpression(QStringLiteral("^\\s+Key_(\\w+)\\s*=\\s*0x([0-9a-fA-F]+)")));
    // The two names are kept apart because the headers spell some keys differently ("BackSpace"
    // and "Backspace"), and because the left and right modifiers share one Qt key.
    struct Row {
        const char* keysym;
        const char* qtKey;
        const char16_t* text;
    };
    // Rows are compared with the table by position, so a key inserted into specialKeyTable needs
    // its row at the same place here. Arrows and modifiers type nothing and have an empty text.
    const Row rows[] = {
        {"space", "Space", u" "},         {"Escape", "Escape", u"\x1b"},      {"Return", "Return", u"\r"},
        {"Tab", "Tab", u"\t"},            {"BackSpace", "Backspace", u"\b"},  {"Delete", "Delete", u"\x7f"},
        {"period", "Period", u"."},       {"comma", "Comma", u","},           {"colon", "Colon", u":"},
        {"apostrophe", "Apostrophe", u"'"}, {"quotedbl", "QuoteDbl", u"\""}, {"underscore", "Underscore", u"_"},
        {"plus", "Plus", u"+"},           {"minus", "Minus", u"-"},           {"asterisk", "Asterisk", u"*"},
        {"equal", "Equal", u"="},         {"slash", "Slash", u"/"},           {"Left", "Left", u""},
        {"Right", "Right", u""},          {"Up", "Up", u""},                  {"Down", "Down", u""},
        {"Shift_L", "Shift", u""},        {"Shift_R", "Shift", u""},          {"Control_L", "Control", u""},
        {"Control_R", "Control", u""},    {"Meta_L", "Meta", u""},            {"Meta_R", "Meta", u""},
    };
    const auto& table = aerovane::launcher::specialKeyTable;
    // Has to stop the test on a mismatch, since the loop runs over the table's size and would read
    // past the end of rows.
    ASSERT_EQ(std::size(rows), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(rows[i].keysym);
        // Checked first because at() throws for a missing name, which would hide which key is
        // absent. The trace above adds the key's name to the failure.
        ASSERT_TRUE(keysyms.count(rows[i].keysym));
        ASSERT_TRUE(qtKeys.count(rows[i].qtKey));
        EXPECT_EQ(table[i].osgKey, keysyms.at(rows[i].keysym));
        EXPECT_EQ(table[i].qtKey, qtKeys.at(rows[i].qtKey));
        EXPECT_EQ(QString::fromUtf16(table[i].text), QString::fromUtf16(rows[i].text));
    }
    // Fixed numbers for three positions, independent of how the headers were parsed.
    EXPECT_EQ(table[1].qtKey, 0x01000000);  // Escape
    EXPECT_EQ(table[9].qtKey, 0x27);        // the apostrophe, not the backquote
    EXPECT_EQ(table[17].qtKey, 0x01000012); // Left
}

TEST(StaticTables, UnitsHaveTheirNamesAndEachKindOfFieldItsUnits)
{
    using aerovane::launcher::modeUnits;
    using aerovane::launcher::unitInfo;
    // The expected values for one unit. In these rows prefix is true just for FlightLevel and
    // Mach, and wraps just for the two degree units, whose range is 0 to 359.
    struct Row {
        Units::Type type;
        const char* shortText;
        const char* longText;
        bool prefix, wraps;
        double min, max, step;
        int decimals;
    };
    // The degree sign is written as its two UTF-8 bytes. A hexadecimal escape runs on until a
    // character that is no hexadecimal digit, so "\xb0True" and "\xb0Mag" are read as intended,
    // while a name starting with A to F would need a split literal.
    const Row rows[] = {
        {Units::NoUnits, "", "", false, false, 0, 9999999, 1, 0},
        {Units::FeetMSL, "ft", "feet above sea-level (MSL)", false, false, -2000, 180000, 50, 0},
        {Units::FeetAGL, "ft AGL", "feet above ground level (AGL)", false, false, 0, 180000, 50, 0},
        {Units::FeetAboveFieldElevation, "ft above field", "feet above airfield", false, false, 0, 180000, 50, 0},
        {Units::FlightLevel, "FL", "Flight-level", true, false, 0, 500, 5, 0},
        {Units::MetersMSL, "m", "meters above sea-level (MSL)", false, false, -500, 100000, 50, 0},
        {Units::Knots, "kts", "Knots", false, false, 0, 999999, 10, 0},
        {Units::Mach, "M", "Mach", true, false, 0, 99, 0.05, 3},
        {Units::KilometersPerHour, "KM/H", "Kilometers/hour", false, false, 0, 999999, 10, 0},
        {Units::DegreesTrue, "\xc2\xb0True", "degrees true", false, true, 0, 359, 5, 0},
        {Units::DegreesMagnetic, "\xc2\xb0Mag", "degrees magnetic", false, true, 0, 359, 5, 0},
        {Units::TimeUTC, "UTC", "Universal coordinated time", false, false, 0, 9999999, 1, 0},
        {Units::TimeLocal, "Local", "Local time", false, false, 0, 9999999, 1, 0},
        {Units::NauticalMiles, "Nm", "Nautical miles", false, false, 0, 999999, 1, 1},
        {Units::Kilometers, "Km", "Kilometers", false, false, 0, 999999, 1, 1},
        {Units::FreqMHz, "MHz", "MHz", false, false, 105, 140, 0.025, 3},
        {Units::FreqKHz, "kHz", "kHz", false, false, 200, 400, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.longText);
        const auto& info = unitInfo(row.type);
        EXPECT_STREQ(info.shortName, row.shortText);
        EXPECT_STREQ(info.longName, row.longText);
        EXPECT_EQ(info.prefix, row.prefix);
        EXPECT_EQ(info.wraps, row.wraps);
        EXPECT_EQ(info.min, row.min);
        EXPECT_EQ(info.max, row.max);
        // Exact comparison of doubles works here as long as the table holds the same literals,
        // such as 0.05 and 0.025, without calculating them.
        EXPECT_EQ(info.step, row.step);
        EXPECT_EQ(info.decimals, row.decimals);
    }
    // The order inside each list is part of the check, since two QVectors are equal only when
    // their elements match in sequence.
    const std::pair<Units::Mode, QVector<Units::Type>> modes[] = {
        {Units::Altitude, {Units::FeetMSL, Units::FlightLevel}},
        {Units::AltitudeIncludingAGL, {Units::FeetMSL, Units::FeetAGL, Units::FlightLevel}},
        {Units::AltitudeIncludingMeters, {Units::FeetMSL, Units::MetersMSL, Units::FlightLevel}},
        {Units::Speed, {Units::Knots, Units::Mach, Units::KilometersPerHour}},
        {Units::SpeedWithoutMach, {Units::Knots, Units::KilometersPerHour}},
        {Units::Heading, {Units::DegreesMagnetic, Units::DegreesTrue}},
        {Units::Timezone, {Units::TimeLocal, Units::TimeUTC}},
        {Units::Distance, {Units::NauticalMiles, Units::Kilometers}},
        {Units::AltitudeIncludingMetersAndAboveField, {Units::FeetMSL, Units::MetersMSL, Units::FeetAboveFieldElevation}},
        {Units::HeadingOnlyTrue, {Units::DegreesTrue}},
    };
    for (const auto& [mode, units] : modes)
        EXPECT_EQ(modeUnits(mode), units) << int(mode);
    // Compared as text, because EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(aerovane::launcher::recentAircraftKey, "recent-aircraft-2020");
    EXPECT_STREQ(aerovane::launcher::recentLocationsKey, "recent-locations-2020");
}

} // namespace
