/*
 * Checks PathListModel as an editable list and as a stored one. Edits are followed through signal
 * spies and a text form of the rows, then saved and read back in two ways: by another model, and
 * by the static readEnabledPaths(), which needs no model. The two readers treat incomplete entries
 * differently, and the tests pin down both results.
 */
#include "addons_test_support.hpp"

#include "src/Launcher/addons/path_list_model.hpp"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

using addonstest::AddonsTest;

// Adds nothing to the base; it gives the suite its own name.
class PathListModelTest : public AddonsTest
{
};

// Goes through data() rather than enabledPaths(), so disabled rows show up as well, marked "
// (off)".
QStringList rows(const PathListModel& model)
{
    QStringList list;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        list.append(index.data(Qt::DisplayRole).toString() +
                    (index.data(PathListModel::EnabledRole).toBool() ? QString() : QStringLiteral(" (off)")));
    }
    return list;
}

TEST_F(PathListModelTest, EditsSignalAndPersistInOrder)
{
    PathListModel model;
    QSignalSpy enabled(&model, &PathListModel::enabledPathsChanged);
    QSignalSpy count(&model, &PathListModel::countChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QString a = folder("a"), b = folder("b");
    model.appendPath(a);
    model.appendPath(b);
    model.appendPath(a); // a duplicate is a row of its own
    EXPECT_EQ(rows(model), (QStringList{a, b, a}));
    // Each append gives one notice of either kind, the duplicate included.
    EXPECT_EQ(enabled.count(), 3);
    EXPECT_EQ(count.count(), 3);

    model.swapIndices(0, 1);
    EXPECT_EQ(rows(model), (QStringList{b, a, a}));
    // One dataChanged for each of the two rows.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(count.count(), 3) << "a swap keeps the count";
    // Swapping a row with itself is not skipped: it reports two more changes, making four.
    model.swapIndices(2, 2);
    EXPECT_EQ(changed.count(), 4);

    EXPECT_TRUE(model.setData(model.index(1), false, PathListModel::EnabledRole));
    // Only the flag can be edited; the path is refused.
    EXPECT_FALSE(model.setData(model.index(1), QStringLiteral("x"), Qt::DisplayRole));
    // The flag belongs to the row, not to the path: the second row is off, but the same folder in
    // the third still counts.
    EXPECT_EQ(model.enabledPaths(), (QStringList{b, a}));

    const int enabledBefore = enabled.count();
    // An expected warning has to be registered before the call that prints it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("removePath.*index invalid: -1"));
    model.removePath(-1);
    // With three rows, index 3 is the first one past the end.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("removePath.*index invalid: 3"));
    model.removePath(3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("swapIndices.*index invalid: 7"));
    model.swapIndices(0, 7);
    // Calls with a bad index emit nothing, even the swap whose other index was valid.
    EXPECT_EQ(enabled.count(), enabledBefore);
    EXPECT_EQ(model.count(), 3);

    model.saveToSettings(QStringLiteral("paths"));
    PathListModel loaded;
    loaded.loadFromSettings(QStringLiteral("paths"));
    // Order, duplicates and flags all survive the round trip.
    EXPECT_EQ(rows(loaded), (QStringList{b, a + " (off)", a}));
    EXPECT_EQ(PathListModel::readEnabledPaths(QStringLiteral("paths")), (QStringList{b, a}));

    loaded.removePath(0);
    EXPECT_EQ(rows(loaded), (QStringList{a + " (off)", a}));
}

TEST_F(PathListModelTest, StoredListsReadByTheModelAndByTheStartUp)
{
    // A map without "enabled" loads as enabled but is not handed on at start-up; an empty
    // path is dropped by the model but handed on when enabled.
    QSettings().setValue(QStringLiteral("stored"),
                         QVariantList{QVariantMap{{"path", "/x"}, {"enabled", true}},
                                      QVariantMap{{"path", "/y"}},
                                      QVariantMap{{"path", ""}, {"enabled", true}},
                                      QVariantMap{{"path", "/z"}, {"enabled", false}},
                                      QStringLiteral("not a map")});
    PathListModel model;
    QSignalSpy enabled(&model, &PathListModel::enabledPathsChanged);
    model.loadFromSettings(QStringLiteral("absent"));
    EXPECT_EQ(enabled.count(), 0) << "a key the settings lack changes nothing";
    model.loadFromSettings(QStringLiteral("stored"));
    // One notice for the whole load, not one per row.
    EXPECT_EQ(enabled.count(), 1);
    // Five stored entries give three rows: the empty path and the entry that is not a map are
    // dropped.
    EXPECT_EQ(rows(model), (QStringList{"/x", "/y", "/z (off)"}));
    // "/y" is missing because it has no flag, and the empty path stays because its flag is set.
    EXPECT_EQ(PathListModel::readEnabledPaths(QStringLiteral("stored")), (QStringList{"/x", ""}));
    EXPECT_TRUE(PathListModel::readEnabledPaths(QStringLiteral("absent")).isEmpty());

    // A key that holds an empty list clears the model, unlike an absent key, and the three rows go
    // with a single count notice.
    QSettings().setValue(QStringLiteral("empty"), QVariantList{});
    QSignalSpy count(&model, &PathListModel::countChanged);
    model.loadFromSettings(QStringLiteral("empty"));
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(count.count(), 1);
}

TEST_F(PathListModelTest, NamesItsRolesAndMarksMissingFolders)
{
    PathListModel model;
    const QString here = folder("here");
    model.appendPath(here);
    // The path is only composed, not created, so this row names a folder that does not exist.
    model.appendPath(QDir(homeFolder()).filePath("gone"));
    const auto names = model.roleNames();
    // The display role is published as "path", the name under which QML delegates reach it.
    EXPECT_EQ(names.value(Qt::DisplayRole), "path");
    EXPECT_EQ(names.value(PathListModel::EnabledRole), "enabled");
    EXPECT_EQ(model.index(0).data(PathListModel::PathRole).toString(), here);
    EXPECT_FALSE(model.index(0).data(PathListModel::MissingRole).toBool());
    EXPECT_TRUE(model.index(1).data(PathListModel::MissingRole).toBool());
    // A role the model does not serve gives an invalid value.
    EXPECT_FALSE(model.index(0).data(Qt::ToolTipRole).isValid());
}

} // namespace
