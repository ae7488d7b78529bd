/*
 * Checks AddonsModel on module folders written to disk and read back through the real metadata
 * reader. append() joins a path, its record and a wish to enable it; the answers by role, the
 * version check and the enabled flag are then compared row by row. Whether a module can be on
 * depends on the static release version, which the fixture sets to 2020.3.4 for each test and
 * clears afterwards.
 */
#include "addons_test_support.hpp"

#include "src/Launcher/addons/addons_model.hpp"

#include <QSignalSpy>
#include <QUrl>

namespace {

using addonstest::AddonsTest;
using addonstest::writeAddon;

class AddonsModelTest : public AddonsTest
{
protected:
    void SetUp() override
    {
        AddonsTest::SetUp();
        AddonsModel::setReleaseVersion(QStringLiteral("2020.3.4"));
    }
    void TearDown() override
    {
        AddonsModel::setReleaseVersion({});
        AddonsTest::TearDown();
    }
    // Parses the folder's metadata into a shared record without touching the model; the caller
    // hands it to append() with the same path.
    aerovane::addons::AddonRef read(const QString& folder)
    {
        return aerovane::addons::Addon::makeShared(
            aerovane::addons::Addon::fromAddonDir(KSPath::fromUtf8(folder.toStdString())));
    }
};

TEST_F(AddonsModelTest, RowsAnswerTheMetadataByRoleAndByName)
{
    AddonsModel model;
    const QString path = writeAddon(folder("one"), "org.example.one", "2019.1.0", "none");
    ASSERT_TRUE(model.append(path, read(path), true));
    // Keeps the first row with its record and adds a path that has none, for the checks on rows
    // without metadata.
    model.resetData({path, QStringLiteral("/no/metadata")});

    // "display" joins the name and the short description with " - ". A maximum of "none" is
    // answered as "-", and an unknown role name falls back to the display text.
    const struct {
        const char* role;
        QVariant value;
    } cases[] = {
        {"display", "Name of org.example.one - Short org.example.one"},
        {"id", "org.example.one"},
        {"name", "Name of org.example.one"},
        {"path", path},
        {"version", "1.0.2"},
        {"authors", QStringList{"Ann", "Bo"}},
        {"maintainers", QStringList{"Cy"}},
        {"short_description", "Short org.example.one"},
        {"long_description", "Long org.example.one"},
        {"license_designation", "GPL-2.0-or-later"},
        {"license_url", QUrl("https://example.org/gpl")},
        {"tags", QStringList{"one", "two"}},
        {"minversion_av", "2019.1.0"},
        {"maxversion_av", "-"},
        {"homepage", QUrl("https://example.org/home")},
        {"enable", true},
        {"no-such-role", "Name of org.example.one - Short org.example.one"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.get(0, QString::fromLatin1(c.role)), c.value) << c.role;
    EXPECT_EQ(model.get(0, int(AddonsModel::IdRole)).toString(), "org.example.one");
    EXPECT_EQ(model.roleNames().value(AddonsModel::EnableRole), "enable");
    // The flag is not editable through setData(); enable() is what changes it in the next test.
    EXPECT_FALSE(model.setData(model.index(0), false, AddonsModel::EnableRole));

    // A folder whose metadata was never read answers its path only.
    EXPECT_EQ(model.get(1, QStringLiteral("display")).toString(), "/no/metadata");
    EXPECT_EQ(model.get(1, QStringLiteral("path")).toString(), "/no/metadata");
    EXPECT_FALSE(model.get(1, QStringLiteral("name")).isValid());
    // Row 5 is past the end of the two rows and gives an invalid value.
    EXPECT_FALSE(model.get(5, QStringLiteral("name")).isValid());
    EXPECT_FALSE(model.append(path, read(path), true)) << "a folder is listed once";
}

TEST_F(AddonsModelTest, ModulesAreEnabledOnlyWithinTheirVersionRange)
{
    // Measured against 2020.3.4, both bounds are inclusive: the first row meets its minimum
    // exactly, the second its maximum. The third misses by one patch step.
    const struct {
        const char* min;
        const char* max;
        bool fits;
    } cases[] = {
        {"2020.3.4", "none", true}, {"2019.1", "2020.3.4", true}, {"2020.3.5", "none", false},
        {"2017.4.0", "2020.2.9", false}, {"2021.1.0", "2022.1.0", false},
    };
    AddonsModel model;
    int row = 0;
    for (const auto& c : cases) {
        const QString path = writeAddon(folder(QString::number(row)), QStringLiteral("org.example.v%1").arg(row), c.min, c.max);
        ASSERT_TRUE(model.append(path, read(path), true));
        EXPECT_EQ(model.checkVersion(path), c.fits) << c.min << " " << c.max;
        // Every module was appended with `true`, yet the flag is only set where the version fits.
        EXPECT_EQ(model.get(row, QStringLiteral("enable")).toBool(), c.fits) << c.min << " " << c.max;
        ++row;
    }
    EXPECT_FALSE(model.checkVersion(QStringLiteral("/unknown")));

    // Created after the appends, so the counts start with the enable() calls below.
    QSignalSpy modules(&model, &AddonsModel::modulesChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.enable(2, true); // needs a newer release: stays off, no notice
    EXPECT_FALSE(model.isEnabled(model.paths().at(2)));
    EXPECT_EQ(modules.count(), 0);
    model.enable(0, false);
    model.enable(0, false);
    // Two identical calls, one notice: the second finds the flag already off.
    EXPECT_EQ(modules.count(), 1);
    // Fatal on failure, because the next line reads the first recorded signal.
    ASSERT_EQ(changed.count(), 1);
    // Argument 2 of dataChanged is the list of roles; only the flag is reported as changed.
    EXPECT_EQ(changed.front().at(2).value<QVector<int>>(), QVector<int>{AddonsModel::EnableRole});
    model.enable(-1, true);
    model.enable(99, true);
    // Rows outside the list are ignored without a notice.
    EXPECT_EQ(modules.count(), 1);

    // A new order keeps every module's record and flag; dropped folders lose theirs.
    const QStringList paths = model.paths();
    // Rows 0 and 1 trade places: v1 was on and v0 had been switched off, and both flags move with
    // their paths.
    model.resetData({paths.at(1), paths.at(0)});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.isEnabled(paths.at(1)));
    EXPECT_FALSE(model.isEnabled(paths.at(0)));
    EXPECT_EQ(model.get(0, QStringLiteral("id")).toString(), "org.example.v1");
    EXPECT_FALSE(model.hasEntry(paths.at(3)));
}

} // namespace
