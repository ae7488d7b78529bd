// The add-on module details view as the Add-ons page shows it: the module's metadata lines
// (left out when the module declares nothing), its links handed to the launcher's opener, its
// folder to the folder opener, and Back.

#include "addons_test_support.hpp"

#include "src/Launcher/addons/addons_model.hpp"
#include "src/Launcher/qml_module.hpp"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

using addonstest::AddonsTest;
using addonstest::writeAddon;

// What the view uses of `_addOns` and `_launcher`, recording what it was asked to open.
class AddOnsStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* modules READ modules CONSTANT)
public:
    explicit AddOnsStandIn(AddonsModel* model) : _model(model) {}
    QObject* modules() const { return _model; }
    Q_INVOKABLE void openDirectory(const QString& path) { opened << path; }
    QStringList opened;

private:
    // Not owned: the test declares the model before this object, so it lives longer.
    AddonsModel* _model;
};

class LauncherStandIn : public QObject
{
    Q_OBJECT
public:
    // Kept as text so that the test can compare with plain strings.
    Q_INVOKABLE void launchUrl(const QUrl& url) { launched << url.toString(); }
    QStringList launched;
};

class AddonsDetailsViewTest : public AddonsTest
{
protected:
    // Through the visual tree: a repeater's rows are not its QObject children.
    static QQuickItem* find(QQuickItem* at, const QString& name)
    {
        // Depth first, starting with the item itself; with equal names the first in child order
        // wins.
        if (at->objectName() == name)
            return at;
        for (QQuickItem* child : at->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    // A miss is recorded as a failure but does not end the test, so the result can be null; the
    // loop over the lines asserts on it before reading properties.
    QQuickItem* item(QQuickItem* root, const char* name)
    {
        QQuickItem* found = find(root, QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    static void click(QQuickView& view, QQuickItem* target)
    {
        // Eight pixels in from the left and halfway down, so the point does not depend on the
        // row's width: a row 20 high is hit at (8, 10) in its own coordinates. Mapping to the
        // scene gives the window coordinates that mouseClick() expects.
        const QPointF centre = target->mapToScene(QPointF(8, target->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
};

TEST_F(AddonsDetailsViewTest, TheModulesDeclaredDetailsShowAndItsLinksOpen)
{
    // Qt takes the backend only before the first Quick window is created. Software rendering lets
    // the test run without a GPU.
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    aerovane::launcher::registerQmlModule();
    AddonsModel::setReleaseVersion(QStringLiteral("2020.3.4"));
    AddonsModel model;
    // The minimum version appears in a line below. The metadata names a home page but no support
    // or download address, which is why those two lines are expected hidden.
    const QString path = writeAddon(folder("one"), "org.example.one", "2019.1.0");
    // Fatal on failure, because the view is told to show row 0 and would have no module to show.
    ASSERT_TRUE(model.append(path,
                             aerovane::addons::Addon::makeShared(
                                 aerovane::addons::Addon::fromAddonDir(KSPath::fromUtf8(path.toStdString()))),
                             true));
    // Declared before the view: locals are destroyed in reverse order, so the objects the QML
    // refers to outlive it.
    AddOnsStandIn addOns(&model);
    LauncherStandIn launcher;

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.engine()->addImportPath(QStringLiteral("qrc:///"));
    // Both names have to be in the context before setSource(), since the bindings are first
    // evaluated while the view loads.
    view.rootContext()->setContextProperty(QStringLiteral("_addOns"), &addOns);
    view.rootContext()->setContextProperty(QStringLiteral("_launcher"), &launcher);
    // Initial properties are applied as the root object is created, so they too must come before
    // setSource().
    view.setInitialProperties({{QStringLiteral("modelIndex"), 0}});
    view.setSource(QUrl(QStringLiteral("qrc:///qml/AddonsDetailsView.qml")));
    // A qrc source loads synchronously, so the status is final here. On failure the first QML
    // error becomes the message.
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.resize(700, 600);
    view.show();
    // The clicks and the frame grab below need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A drawn frame: the column has placed its lines.
    view.grabWindow();
    QQuickItem* root = view.rootObject();
    // goBack is declared in QML and has no C++ member to point at, hence the string form.
    QSignalSpy back(root, SIGNAL(goBack()));

    const struct {
        const char* name;
        const char* text; // nullptr: not shown
    } lines[] = {
        {"details-header", "Module: Name of org.example.one"},
        {"details-long_description", "Description: Long org.example.one"},
        {"details-id", "Id: org.example.one"},
        {"details-version", "Version: 1.0.2"},
        {"details-minversion_av", "Minimum Aerovane version: 2019.1.0"},
        {"details-authors", "Authors: Ann, Bo"},
        {"details-maintainers", "Maintainers: Cy"},
        {"details-homepage", "Website: https://example.org/home"},
        {"details-support_url", nullptr},
        {"details-download_url", nullptr},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.name);
        QQuickItem* shown = item(root, line.name);
        ASSERT_TRUE(shown);
        // A line without a value must still exist in the tree but be invisible; its text is then
        // not compared.
        EXPECT_EQ(shown->isVisible(), line.text != nullptr);
        if (line.text)
            EXPECT_EQ(shown->property("text").toString(), QString::fromUtf8(line.text));
    }
    EXPECT_EQ(item(root, "details-path")->property("text").toString(), QStringLiteral("Local file location: ") + path);

    click(view, item(root, "details-homepage"));
    EXPECT_EQ(launcher.launched, QStringList{QStringLiteral("https://example.org/home")});
    click(view, item(root, "details-path"));
    EXPECT_EQ(addOns.opened, QStringList{path});
    // Neither the link nor the folder click may leave the page; only the Back item emits the
    // signal.
    EXPECT_EQ(back.count(), 0);
    click(view, item(root, "details-back"));
    EXPECT_EQ(back.count(), 1);
    AddonsModel::setReleaseVersion({});
}

} // namespace

#include "addons_details_view_test.moc"
