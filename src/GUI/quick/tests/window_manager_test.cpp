// The QML window manager offscreen: definitions from the data folder's dialog list, rows
// opened and closed by id, geometry kept in the Qt settings file of the test.
#include "src/GUI/quick/qml_module.hpp"
#include "src/GUI/quick/tests/qt_test_app.hpp"
#include "src/GUI/quick/window_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

namespace {

// Every test writes its list with writeList before it builds a manager, because the manager reads
// dialogs.xml once, in its constructor. A list written afterwards would not be seen by that
// manager.
class WindowManagerTest : public avtest::GlobalsTest
{
protected:
    // The base SetUp comes first because globals is used right after it. The names, format and
    // path must all be in place before the first default-constructed QSettings, since the model
    // builds one on each opening and each geometry change and relies on these process-wide
    // defaults to find its file.
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        // The application's settings store: an INI file in the test's folder.
        QCoreApplication::setOrganizationName("AerovaneTests");
        QCoreApplication::setApplicationName("quick");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(root.utf8Str()));
        avtest::writeFile(data / "gui/quick/map.qml", "import QtQuick 2.15\nItem {}\n");
        avtest::writeFile(data / "gui/quick/about.qml", "import QtQuick 2.15\nItem {}\n");
    }
    // Qt lays a user-scope INI file out as path, organization, application plus ".ini", so this
    // has to follow the two names given in SetUp.
    KSPath settingsFile() const { return root / "AerovaneTests" / "quick.ini"; }
    void writeList(const std::string& body) { avtest::writeFile(data / "gui/quick/dialogs.xml", "<PropertyList>" + body + "</PropertyList>"); }
    // Rebuilds the rectangle from the two roles QML sees, so a test checks what a delegate would
    // read and not the model's stored QRectF.
    static QRectF geometry(const AVQQWindowManager& manager, int row)
    {
        const QModelIndex index = manager.windows()->index(row, 0);
        return {index.data(WindowsModel::PositionRole).toPointF(), index.data(WindowsModel::SizeRole).toSizeF()};
    }
};

// Six dialog elements, of which four become definitions: map, about, the second map and folder, at
// indexes 0 to 3. The two without a usable id are skipped, and the other element is passed over
// because of its name.
const char* const kTwoDialogs = R"(
    <dialog><id>map</id><title>Map</title><file>map.qml</file></dialog>
    <dialog><id>about</id><file>about.qml</file></dialog>
    <dialog><id>map</id><title>Second map</title><file>about.qml</file></dialog>
    <dialog><title>No id</title></dialog>
    <dialog><id></id></dialog>
    <other><id>ignored</id></other>
    <dialog><id>folder</id></dialog>)";

TEST_F(WindowManagerTest, DefinitionsComeFromTheListInFileOrder)
{
    writeList(kTwoDialogs);
    // Both captures start before the manager exists, as the messages under test are produced
    // inside its constructor.
    avtest::LogCapture log(KS_DEBUG);
    avtest::QtMessages qt;
    AVQQWindowManager manager(nullptr);
    const std::vector<WindowDefinition>& definitions = manager.definitions();
    ASSERT_EQ(definitions.size(), 4u);
    EXPECT_EQ(definitions[0].title, "Map");
    EXPECT_EQ(definitions[0].source, QUrl::fromLocalFile(QString::fromStdString((data / "gui/quick/map.qml").utf8Str())));
    EXPECT_TRUE(definitions[1].title.isEmpty());
    // Without a file the source is the list's own folder, which exists: no warning.
    EXPECT_EQ(definitions[3].source, QUrl::fromLocalFile(QString::fromStdString((data / "gui/quick").utf8Str())));
    int skipped = 0;
    for (const avtest::LoggedMessage& m : log.take())
        skipped += m.text == "Skipped bad QML dialog definition" ? 1 : 0;
    // A missing id and an empty one both read as "" and are refused alike. The element named other
    // is dropped without a log line, so it does not add to the count.
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(qt.lines.isEmpty()) << qt.lines.join("\n").toStdString();

    // A duplicate id opens the first; roles answer their values.
    ASSERT_TRUE(manager.show("map"));
    const QModelIndex row = manager.windows()->index(0, 0);
    EXPECT_EQ(row.data(WindowsModel::TitleRole).toString(), "Map");
    EXPECT_EQ(row.data(WindowsModel::IdRole).toString(), "map");
    EXPECT_EQ(row.data(WindowsModel::SourceRole).toUrl(), definitions[0].source);
    EXPECT_FALSE(row.data(Qt::DisplayRole).isValid());
    // Only one row is open, so index(1, 0) is already an invalid index and yields an empty
    // QVariant.
    EXPECT_FALSE(manager.windows()->index(1, 0).data(WindowsModel::IdRole).isValid());
    EXPECT_EQ(manager.windows()->roleNames().value(WindowsModel::PositionRole), "windowPosition");
}

TEST_F(WindowManagerTest, GeometrySetFromQmlIsKeptForTheNextOpening)
{
    writeList(kTwoDialogs);
    AVQQWindowManager manager(nullptr);
    QAbstractItemModel* windows = manager.windows();
    ASSERT_TRUE(manager.show("map"));
    EXPECT_EQ(geometry(manager, 0), QRectF(100, 100, 400, 400));
    // Opening only reads the settings. The file first appears once a geometry is set.
    EXPECT_FALSE(settingsFile().exists()) << "opening writes nothing";

    QSignalSpy changed(windows, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(windows->setData(windows->index(0, 0), QPointF(250, 80), WindowsModel::PositionRole));
    ASSERT_EQ(changed.count(), 1);
    // Argument 2 of dataChanged is the list of roles. A move must report the position alone, so
    // that size bindings are not refreshed.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{WindowsModel::PositionRole});
    for (int role : {int(WindowsModel::IdRole), int(WindowsModel::TitleRole), int(WindowsModel::SourceRole)})
        EXPECT_FALSE(windows->setData(windows->index(0, 0), QString("x"), role)) << role;
    // With one row open, index(5, 0) is invalid. The count staying at 1 shows that none of the
    // refused writes sent a signal.
    EXPECT_FALSE(windows->setData(windows->index(5, 0), QPointF(1, 1), WindowsModel::PositionRole));
    EXPECT_EQ(changed.count(), 1);

    EXPECT_TRUE(manager.requestClose("map"));
    EXPECT_EQ(windows->rowCount(), 0);
    ASSERT_TRUE(manager.show("map"));
    // Only the position was set, so the size is still the default 400 by 400 beside the stored
    // 250, 80.
    EXPECT_EQ(geometry(manager, 0), QRectF(250, 80, 400, 400));
    // Opened by file path and not through the application names, so this also pins where the file
    // lies and how the key is spelled.
    const QSettings stored(QString::fromStdString(settingsFile().utf8Str()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("map-geometry").toRectF(), QRectF(250, 80, 400, 400)) << avtest::readFile(settingsFile());

    // A stored geometry without width counts as none.
    QSettings().setValue("about-geometry", QRectF(5, 5, 0, 300));
    ASSERT_TRUE(manager.show("about"));
    // The map row is still open as row 0, which puts about in row 1.
    EXPECT_EQ(geometry(manager, 1), QRectF(100, 100, 400, 400));
    // A resize keeps the top left corner: 100, 100 stays while the size becomes 300 by 200.
    EXPECT_TRUE(windows->setData(windows->index(1, 0), QSizeF(300, 200), WindowsModel::SizeRole));
    EXPECT_EQ(geometry(manager, 1), QRectF(100, 100, 300, 200));
}

TEST_F(WindowManagerTest, RowsOpenPerShowAndCloseFirstFirst)
{
    writeList(kTwoDialogs);
    AVQQWindowManager manager(nullptr);
    QAbstractItemModel* windows = manager.windows();
    ASSERT_TRUE(manager.show("about"));
    ASSERT_TRUE(manager.show("map"));
    ASSERT_TRUE(manager.show("about"));
    EXPECT_EQ(windows->rowCount(), 3);
    QSignalSpy removed(windows, &QAbstractItemModel::rowsRemoved);
    // The rows are about, map, about. Closing about takes row 0 and leaves map, about, so the
    // later about moves from row 2 to row 1.
    EXPECT_TRUE(manager.requestClose("about"));
    ASSERT_EQ(removed.count(), 1);
    // Argument 1 of rowsRemoved is the first removed row.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(windows->index(0, 0).data(WindowsModel::IdRole).toString(), "map");
    EXPECT_EQ(windows->index(1, 0).data(WindowsModel::IdRole).toString(), "about");

    avtest::LogCapture log(KS_DEBUG);
    EXPECT_FALSE(manager.show("nothing"));
    // Closing an id that is not open still answers true; only the log tells the difference.
    EXPECT_TRUE(manager.requestClose("nothing"));
    EXPECT_FALSE(manager.requestPopout("map"));
    EXPECT_FALSE(manager.requestPopin("map"));
    EXPECT_EQ(windows->rowCount(), 2);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Unknown dialog ID:nothing"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "trying to close non-open window:nothing"));
}

TEST_F(WindowManagerTest, MissingOrBrokenListsLeaveNoDefinitions)
{
    struct Case {
        const char* list;  // null: no file
        const char* logged;
        const char* qtWarning;
        size_t definitions;
    };
    // The three cases are no list at all, a list cut off before its closing tags, and a sound list
    // naming a file that does not exist. The last still yields a definition, as a missing QML file
    // only warns. The two spaces before the quote in its text are the literal's own trailing space
    // plus the one QDebug puts between items; the quote is how QDebug prints a QString.
    const Case cases[] = {
        {nullptr, "No QML dialog definitions found", nullptr, 0},
        {"<PropertyList><dialog><id>x</id>", "Unreadable QML dialog definitions", nullptr, 0},
        {"<PropertyList><dialog><id>gone</id><file>gone.qml</file></dialog></PropertyList>", nullptr,
         "missing dialog QML file:  \"", 1},
    };
    for (const Case& c : cases) {
        // Clearing the folder keeps a case from reading the list of the one before. It also takes
        // away the QML files that SetUp wrote, so a case cannot count on them.
        keelson::Dir(data / "gui/quick").remove(true);
        if (c.list)
            avtest::writeFile(data / "gui/quick/dialogs.xml", c.list);
        avtest::LogCapture log(KS_DEBUG);
        avtest::QtMessages qt;
        AVQQWindowManager manager(nullptr);
        EXPECT_EQ(manager.definitions().size(), c.definitions) << c.list;
        if (c.logged)
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.logged)) << c.logged;
        if (c.qtWarning)
            EXPECT_EQ(qt.count(c.qtWarning), 1) << qt.lines.join("\n").toStdString();
    }
}

TEST_F(WindowManagerTest, QmlOpensThroughTheSingleton)
{
    writeList(kTwoDialogs);
    // The import in the component below resolves only once the module is registered, so this
    // precedes loading it.
    avRegisterQmlModule();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The value of rows depends on shown being evaluated first. rowCount() is a plain method call
    // without a change signal, so the binding is not run again when a row is added later.
    component.setData(R"(
        import QtQml 2.15
        import Aerovane 1.0
        QtObject {
            property bool shown: WindowManager.show("about")
            property int rows: WindowManager.windows.rowCount()
        })", QUrl());
    // create() hands the object to the caller and returns null on a QML error. Declared after the
    // engine, it is destroyed before it.
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    EXPECT_TRUE(made->property("shown").toBool());
    EXPECT_EQ(made->property("rows").toInt(), 1);
}

} // namespace
