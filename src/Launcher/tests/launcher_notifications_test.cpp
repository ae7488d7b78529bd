// The launcher's notification queue: rows in posting order with their roles, dismissal by row,
// and dismissal for good that outlives the controller (a later launcher start) until the
// settings group is cleared.

#include "src/Launcher/launcher_notifications.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"

#include <QJSEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Arguments are QJSValues of one engine. The controllers are locals of the tests and so are
// destroyed before TearDown() resets that engine.
class LauncherNotificationsTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        jsEngine = std::make_unique<QJSEngine>();
    }
    void TearDown() override
    {
        // The engine goes before the base tear-down, in the reverse order of the set-up.
        jsEngine.reset();
        LauncherTest::TearDown();
    }
    // Builds the script object a notification carries. The tag tells apart posts that share an id;
    // persistent-dismiss is left out rather than set to false, so the controller must treat a
    // missing property as not persistent.
    QJSValue args(const char* tag, bool persistent)
    {
        QJSValue object = engine().newObject();
        object.setProperty(QStringLiteral("tag"), QString::fromLatin1(tag));
        if (persistent)
            object.setProperty(QStringLiteral("persistent-dismiss"), true);
        return object;
    }
    // Writes the queue as "id=tag;" per row. The id comes from the model and the tag from
    // argsForIndex(), so a mismatch between the two views of a row shows in the text.
    static std::string rows(const LauncherNotificationsController& controller)
    {
        std::string text;
        QAbstractItemModel* model = controller.active();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            text += model->data(index, 257).toString().toStdString() + "=" + controller.argsForIndex(row)
                                                                                .property(QStringLiteral("tag"))
                                                                                .toString()
                                                                                .toStdString()
                    + ";";
        }
        return text;
    }

    // Made once the test's Qt application exists.
    std::unique_ptr<QJSEngine> jsEngine;
    QJSEngine& engine() { return *jsEngine; }
    const QUrl warning{QStringLiteral("qrc:///qml/DownloadsInDocumentsWarning.qml")};
};

TEST_F(LauncherNotificationsTest, RowsKeepPostingOrderAndDismissingOneMovesTheRestUp)
{
    // The constructor registers the instance and the destructor clears it again, as the next test
    // checks after its first controller has gone.
    EXPECT_EQ(LauncherNotificationsController::instance(), nullptr);
    LauncherNotificationsController controller(nullptr, &engine());
    EXPECT_EQ(LauncherNotificationsController::instance(), &controller);
    EXPECT_EQ(controller.jsEngine(), &engine());
    QAbstractItemModel* model = controller.active();
    // Both spies are attached before the first post, so their counts cover the whole test.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);

    controller.postNotification(QStringLiteral("a"), warning, args("first", false));
    controller.postNotification(QStringLiteral("same"), warning, args("second", false));
    // Ids need not be unique: a second post with the same id gets its own row instead of replacing
    // the first.
    controller.postNotification(QStringLiteral("same"), warning, args("third", false));
    EXPECT_EQ(rows(controller), "a=first;same=second;same=third;");
    ASSERT_EQ(inserted.count(), 3);
    // rowsInserted carries parent, first row and last row. For the third post both rows are 2, so
    // it was appended alone at the end.
    EXPECT_EQ(inserted.at(2).at(1).toInt(), 2);
    EXPECT_EQ(inserted.at(2).at(2).toInt(), 2);

    const QHash<int, QByteArray> roles = model->roleNames();
    EXPECT_EQ(roles.value(257), "id");
    EXPECT_EQ(roles.value(258), "source");
    EXPECT_EQ(roles.value(259), "args");
    EXPECT_EQ(roles.value(Qt::DisplayRole), "display");
    EXPECT_EQ(model->data(model->index(0, 0), 258).toUrl(), warning);
    EXPECT_TRUE(model->data(model->index(0, 0), 259).value<QJSValue>().isObject());
    // The display role has a name but no value; the QML side has to use the three roles of the
    // notification.
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    // Row 5 of a three-row model must give an invalid value, not data from elsewhere.
    EXPECT_FALSE(model->data(model->index(5, 0), 257).isValid());

    controller.dismissIndex(0);
    EXPECT_EQ(rows(controller), "same=second;same=third;");
    // After row 0 is dismissed, "third" moves from row 2 to row 1, and its arguments have to move
    // with it.
    EXPECT_EQ(controller.argsForIndex(1).property(QStringLiteral("tag")).toString(), QStringLiteral("third"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    // Out of range: nothing happens, and no arguments.
    for (int index : {-1, 2, 100})
        controller.dismissIndex(index);
    EXPECT_EQ(rows(controller), "same=second;same=third;");
    EXPECT_TRUE(controller.argsForIndex(2).isUndefined());
    EXPECT_TRUE(controller.argsForIndex(-1).isUndefined());
    // The two-argument post has no arguments, so never persistent: dismissing it writes nothing.
    controller.postNotification(QStringLiteral("bare"), warning);
    EXPECT_TRUE(controller.argsForIndex(2).isUndefined());
    controller.dismissIndex(2);
    // Also covers the dismissal of "a" above, whose arguments did not ask for persistence.
    EXPECT_TRUE(QSettings().childGroups().isEmpty());
}

TEST_F(LauncherNotificationsTest, ANotificationDismissedForGoodStaysDismissedAfterARestart)
{
    const QString id = QStringLiteral("have-old-downloads-location");
    {
        LauncherNotificationsController controller(nullptr, &engine());
        controller.postNotification(id, warning, args("old", true));
        controller.postNotification(QStringLiteral("other"), warning, args("plain", false));
        // The later row is dismissed first, so the persistent notification is still at row 0 for
        // the next call.
        controller.dismissIndex(1);
        controller.dismissIndex(0);
        EXPECT_EQ(controller.active()->rowCount(), 0);
    }
    EXPECT_EQ(LauncherNotificationsController::instance(), nullptr);
    // Writes the dismissal out, so the second controller depends on what was stored and not on the
    // first one's memory.
    QSettings().sync();
    // The next start reads the settings file anew.
    {
        LauncherNotificationsController controller(nullptr, &engine());
        // The capture has to exist before the repeated post, since the warning is logged while
        // posting.
        avtest::LogCapture log(KS_WARN);
        controller.postNotification(id, warning, args("again", true));
        controller.postNotification(QStringLiteral("other"), warning, args("plain", false));
        // "other" was dismissed too, but without persistence, so it comes back while the
        // persistent one is skipped.
        EXPECT_EQ(rows(controller), "other=plain;");
        bool warned = false;
        for (const avtest::LoggedMessage& m : log.take())
            warned |= m.text == "Skipping notification have-old-downloads-location, was previousl dimissed by user";
        EXPECT_TRUE(warned);
        // Posted without asking for persistence it shows.
        controller.postNotification(id, warning, args("plain", false));
        // The stored dismissal counts only when the new post asks for persistence as well; the
        // same id without it gets a row.
        EXPECT_EQ(rows(controller), "other=plain;have-old-downloads-location=plain;");
    }
    QSettings settings;
    // Removing a group name from QSettings removes the keys below it, and so the stored
    // dismissals.
    settings.remove(QStringLiteral("dismissed-notifications"));
    // A new controller is made after the removal, so the cleared settings are what it starts from.
    // The persistent post then shows again.
    LauncherNotificationsController controller(nullptr, &engine());
    controller.postNotification(id, warning, args("after-clear", true));
    EXPECT_EQ(rows(controller), "have-old-downloads-location=after-clear;");
}

} // namespace
