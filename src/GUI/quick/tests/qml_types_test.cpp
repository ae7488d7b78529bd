// The QML module's types offscreen: Property, DialogStateController, System and the module's
// registration point, each driven as QML drives it.
#include "src/GUI/quick/dialog_state_controller.hpp"
#include "src/GUI/quick/qml_instance.hpp"
#include "src/GUI/quick/qml_module.hpp"
#include "src/GUI/quick/qml_property_node.hpp"
#include "src/GUI/quick/tests/qt_test_app.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/command_mgr.hpp"

#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// The offscreen test program's one Qt application.
::testing::Environment* const offscreenQtApp = ::testing::AddGlobalTestEnvironment(new avtest::OffscreenQtApp);

// Gives each test its own QML engine and a registered module, so that the QML written inline in
// the tests can import Aerovane.
class QmlTypesTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // This runs before each test although the registration lasts for the whole process; a
        // repeated call must not run the registrars again, which the last test checks.
        avRegisterQmlModule();
    }
    /// The object QML makes of the text; null (and the errors in the failure) when it fails.
    std::unique_ptr<QObject> create(const QByteArray& qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        // create() hands over an object the caller owns, or null with the reasons left in the
        // component's errors.
        std::unique_ptr<QObject> made(component.create());
        EXPECT_TRUE(made) << component.errorString().toStdString();
        return made;
    }
    // A fixture member outlives the locals of a test body, so the engine is still there when the
    // objects made with it are destroyed.
    QQmlEngine engine;
};

// ---- Property ------------------------------------------------------------------------------

TEST_F(QmlTypesTest, PropertyBoundByPathReportsIndexedPathParentAndChildren)
{
    // The two children are made in this order, so childProps has length 2 and childProps[1] is b,
    // which reads "x".
    props()->getNode("/sim/gui/a", true)->setIntValue(1);
    props()->getNode("/sim/gui/b", true)->setStringValue("x");
    std::unique_ptr<QObject> item = create(R"(
        import QtQml 2.15
        import Aerovane 1.0
        Property {
            path: "/sim/gui"
            property string parentPath: parentProp ? parentProp.path : "none"
            property int children: childProps.length
            property string second: childProps.length > 1 ? childProps[1].value : ""
        })");
    ASSERT_TRUE(item);
    // The QML adds properties of its own to the type, yet the object is still an AVQmlPropertyNode
    // and the cast finds it. The added properties have no C++ accessor and are read by name
    // through property().
    auto* node = qobject_cast<AVQmlPropertyNode*>(item.get());
    ASSERT_NE(node, nullptr);
    // path() spells out the index of every step, so the path set as /sim/gui reads back as
    // /sim[0]/gui[0].
    EXPECT_EQ(node->path(), "/sim[0]/gui[0]");
    EXPECT_EQ(item->property("parentPath").toString(), "/sim[0]");
    EXPECT_EQ(item->property("children").toInt(), 2);
    EXPECT_EQ(item->property("second").toString(), "x");

    // The root has no parent; a path naming no node (or no node a name can have) unbinds.
    node->setNode(KSPropertyNode_ptr(props()));
    EXPECT_EQ(node->parentProp(), nullptr);
    for (const char* path : {"/sim/nothing", "/sim/bad name!"}) {
        // Each pass starts from a bound node. Without this the second path would be set on a node
        // the first had already unbound, and the one signal counted below would not stand for an
        // unbinding.
        node->setPath("/sim");
        QSignalSpy paths(node, &AVQmlPropertyNode::pathChanged);
        node->setPath(path);
        EXPECT_EQ(paths.count(), 1) << path;
        EXPECT_TRUE(node->path().isEmpty()) << path;
        EXPECT_FALSE(node->value().isValid()) << path;
    }
}

// Runs a table of writes: prepare gives a node its type and value, set() writes the QVariant, and
// the row holds the expected return value, number of change signals and number of warnings. The
// node's type wins over the written one, so 5 written to a string node is stored as "5".
TEST_F(QmlTypesTest, PropertySetWritesWithTheNodesOwnType)
{
    struct Case {
        const char* name;
        std::function<void(KSPropertyNode*)> prepare;
        QVariant written;
        bool result;
        int changes;
        int warnings;
        std::function<void(const KSPropertyNode*)> check;
    };
    // The return value and the signal are separate matters. Writing the value already there
    // succeeds without a signal. A node that has no value yet warns, stays empty and still returns
    // true, while a read-only node returns false, silently, and keeps its 1.
    const Case cases[] = {
        {"int", [](KSPropertyNode* n) { n->setIntValue(1); }, QVariant(5), true, 1, 0,
         [](const KSPropertyNode* n) { EXPECT_EQ(n->getType(), KSPropertyNode::INT); EXPECT_EQ(n->getIntValue(), 5); }},
        {"string", [](KSPropertyNode* n) { n->setStringValue("a"); }, QVariant(5), true, 1, 0,
         [](const KSPropertyNode* n) { EXPECT_EQ(n->getType(), KSPropertyNode::STRING); EXPECT_STREQ(n->getStringValue(), "5"); }},
        {"same value", [](KSPropertyNode* n) { n->setDoubleValue(2.5); }, QVariant(2.5), true, 0, 0,
         [](const KSPropertyNode* n) { EXPECT_EQ(n->getDoubleValue(), 2.5); }},
        {"untyped text", [](KSPropertyNode* n) { n->setUnspecifiedValue("petrel"); }, QVariant("ufo"), true, 1, 0,
         [](const KSPropertyNode* n) { EXPECT_EQ(n->getType(), KSPropertyNode::UNSPECIFIED); EXPECT_STREQ(n->getStringValue(), "ufo"); }},
        {"bool", [](KSPropertyNode* n) { n->setBoolValue(false); }, QVariant(true), true, 1, 0,
         [](const KSPropertyNode* n) { EXPECT_TRUE(n->getBoolValue()); }},
        {"none", [](KSPropertyNode*) {}, QVariant(5), true, 0, 1,
         [](const KSPropertyNode* n) { EXPECT_FALSE(n->hasValue()); }},
        {"read-only", [](KSPropertyNode* n) { n->setIntValue(1); n->setAttribute(KSPropertyNode::WRITE, false); },
         QVariant(5), false, 0, 0, [](const KSPropertyNode* n) { EXPECT_EQ(n->getIntValue(), 1); }},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each row takes the next index under /test/value, so no row sees the type or the
        // attributes an earlier one left behind.
        KSPropertyNode* n = props()->getNode("/test/value", i++, true);
        c.prepare(n);
        AVQmlPropertyNode node;
        node.setNode(KSPropertyNode_ptr(n));
        // The spy starts after the node is prepared and bound, so the count holds only what set()
        // emits.
        QSignalSpy changes(&node, &AVQmlPropertyNode::valueChangedNotify);
        avtest::QtMessages messages;
        EXPECT_EQ(node.set(c.written), c.result) << c.name;
        EXPECT_EQ(changes.count(), c.changes) << c.name;
        EXPECT_EQ(messages.count("handle untyped property writes"), c.warnings) << c.name;
        c.check(n);
    }
    // With no node bound there is nothing to write to, and set() reports false.
    AVQmlPropertyNode unbound;
    EXPECT_FALSE(unbound.set(QVariant(1)));
}

// The spies' counts run on through the whole test, so a count that stays the same shows that a
// change was not reported: children goes to 1 when the child is added, stays there for everything
// below it, and reaches 2 on the removal.
TEST_F(QmlTypesTest, PropertyHearsItsOwnValueAndChildrenOnly)
{
    KSPropertyNode* n = props()->getNode("/sim/gui", true);
    AVQmlPropertyNode node;
    node.setNode(KSPropertyNode_ptr(n));
    QSignalSpy children(&node, &AVQmlPropertyNode::childPropsChanged);
    QSignalSpy values(&node, &AVQmlPropertyNode::valueChangedNotify);
    KSPropertyNode* child = n->getChild("child", 0, true);
    EXPECT_EQ(children.count(), 1);
    child->getChild("grandchild", 0, true);
    EXPECT_EQ(children.count(), 1);
    // These values change two levels and one level below the bound node; neither may show up as a
    // change of its own value.
    child->getChild("grandchild")->setIntValue(3);
    child->setIntValue(4);
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(children.count(), 1);
    n->setStringValue("own");
    ASSERT_EQ(values.count(), 1);
    // The signal carries the new value as its first argument.
    EXPECT_EQ(values.at(0).at(0).toString(), "own");
    n->removeChild("child", 0);
    EXPECT_EQ(children.count(), 2);
}

// ---- DialogStateController -----------------------------------------------------------------

TEST_F(QmlTypesTest, StateControllerCollectsAppliesInKeyOrderAndCancels)
{
    // The callbacks are JavaScript functions that push their key into one array, which shows both
    // which of them ran and in what order. The engine is declared before the controller, so it is
    // destroyed after the controller that was given its functions.
    QJSEngine js;
    js.evaluate("var order = []");
    const QJSValue record = js.evaluate("(function (key) { order.push(key) })");
    DialogStateController controller;
    QSignalSpy canApply(&controller, &DialogStateController::canApplyChanged);

    // The keys go in as b, then a, and apply() below yields "a,b", so the order is that of the
    // keys and not of insertion. The second add() emits nothing, since canApply is already true.
    controller.add("b", record);
    controller.add("a", record);
    ASSERT_EQ(canApply.count(), 1);
    EXPECT_TRUE(canApply.at(0).at(0).toBool());
    EXPECT_TRUE(controller.canApply());

    {
        avtest::QtMessages messages;
        // A number cannot be called: add() warns and emits no further change of canApply.
        controller.add("c", QJSValue(42));
        EXPECT_EQ(messages.count("tried to insert non-callable into state key: \"c\""), 1);
    }
    EXPECT_EQ(canApply.count(), 1);

    // Applying does not use the callbacks up: canApply is still true afterwards, and it is
    // cancel() that drops them.
    controller.apply();
    EXPECT_EQ(js.evaluate("order.join(',')").toString(), "a,b");
    EXPECT_TRUE(controller.canApply());

    controller.cancel();
    // Nothing is left to run here; had the callbacks survived cancel(), the record would read
    // "a,b,a,b".
    controller.apply();
    EXPECT_EQ(js.evaluate("order.join(',')").toString(), "a,b");
    ASSERT_EQ(canApply.count(), 2);
    EXPECT_FALSE(canApply.at(1).at(0).toBool());

    DialogStateController empty;
    QSignalSpy emptyCanApply(&empty, &DialogStateController::canApplyChanged);
    avtest::QtMessages messages;
    empty.add("x", QJSValue());
    EXPECT_FALSE(empty.canApply());
    // cancel() emits canApplyChanged(false) even though the value was false already. The rejected
    // add() before it emitted nothing, so the count is 1.
    empty.cancel();
    ASSERT_EQ(emptyCanApply.count(), 1);
    EXPECT_FALSE(emptyCanApply.at(0).at(0).toBool());

    QSignalSpy defaults(&empty, &DialogStateController::canRestoreDefaultsChanged);
    // Unlike cancel() above, this setter signals only a change, so two calls with true give one
    // signal.
    empty.setCanRestoreDefaults(true);
    empty.setCanRestoreDefaults(true);
    EXPECT_EQ(defaults.count(), 1);
}

// ---- System --------------------------------------------------------------------------------

/// A command that keeps a copy of the argument node it ran with.
class RecordingCommand : public KSCommandMgr::Command
{
public:
    explicit RecordingCommand(KSPropertyNode_ptr* into) : _into(into) {}
    bool operator()(const KSPropertyNode* arg, KSPropertyNode* root) override
    {
        *_into = new KSPropertyNode;
        // A copy is kept because the test looks at the arguments after the command has returned.
        copyProperties(arg, _into->get());
        avSetString("/sim/gui/dialogs/current-dialog", arg->getStringValue("dialog-name", ""));
        // The result doubles as a check of the root the command is given: with any root but the
        // global one it is false, and the caller's expectation of true fails.
        return root == theGlobalState->getPropRoot();
    }

private:
    KSPropertyNode_ptr* _into;
};

// Each row's JavaScript value goes through system.command() to the recording command, and the
// row's check then inspects the node that arrived. A row may also name one warning that the
// conversion must give.
TEST_F(QmlTypesTest, SystemCommandTurnsJavaScriptArgumentsIntoANode)
{
    KSPropertyNode_ptr arg;
    KSCommandMgr::instance()->addCommandObject("qml-test-record", std::make_unique<RecordingCommand>(&arg));
    struct Case {
        const char* args;
        const char* warning;
        std::function<void(const KSPropertyNode*)> check;
    };
    // Numbers arrive as DOUBLE, 3 included. Array elements become children of one name with rising
    // indices, so [1, true, "x"] fills list[0] to list[2], each with its own type. A value that
    // cannot be converted still gets its node, only without a value, so that in [[1], 2] the 2
    // stays at list[1]. A name that no node can have gets no node at all, and an argument that is
    // not an object gives a node without children.
    const Case cases[] = {
        {R"({"dialog-name": "map"})", nullptr,
         [](const KSPropertyNode* a) {
             EXPECT_STREQ(a->getStringValue("dialog-name"), "map");
             EXPECT_EQ(avGetString("/sim/gui/dialogs/current-dialog", ""), "map");
         }},
        {"({n: 3})", nullptr,
         [](const KSPropertyNode* a) {
             EXPECT_EQ(a->getChild("n")->getType(), KSPropertyNode::DOUBLE);
             EXPECT_EQ(a->getDoubleValue("n"), 3.0);
         }},
        {R"({list: [1, true, "x"]})", nullptr,
         [](const KSPropertyNode* a) {
             EXPECT_EQ(a->getChild("list", 0)->getType(), KSPropertyNode::DOUBLE);
             EXPECT_EQ(a->getChild("list", 1)->getType(), KSPropertyNode::BOOL);
             EXPECT_TRUE(a->getChild("list", 1)->getBoolValue());
             EXPECT_STREQ(a->getChild("list", 2)->getStringValue(), "x");
         }},
        {"({list: [[1], 2]})", "arrays of array not possible",
         [](const KSPropertyNode* a) {
             ASSERT_NE(a->getChild("list", 0), nullptr);
             EXPECT_FALSE(a->getChild("list", 0)->hasValue());
             EXPECT_EQ(a->getChild("list", 0)->nChildren(), 0);
             EXPECT_EQ(a->getDoubleValue("list[1]"), 2.0);
         }},
        {"({pos: {x: 1, y: 2}, items: [{z: 3}]})", nullptr,
         [](const KSPropertyNode* a) {
             EXPECT_EQ(a->getDoubleValue("pos/x"), 1.0);
             EXPECT_EQ(a->getDoubleValue("pos/y"), 2.0);
             EXPECT_EQ(a->getDoubleValue("items[0]/z"), 3.0);
         }},
        {"({gone: null, kept: 1})", "unhandld JS type",
         [](const KSPropertyNode* a) {
             ASSERT_NE(a->getChild("gone"), nullptr);
             EXPECT_FALSE(a->getChild("gone")->hasValue());
             EXPECT_EQ(a->getDoubleValue("kept"), 1.0);
         }},
        {R"({"bad name!": 1, kept: 2})", "skipped member",
         [](const KSPropertyNode* a) {
             EXPECT_EQ(a->nChildren(), 1);
             EXPECT_EQ(a->getDoubleValue("kept"), 2.0);
         }},
        {R"("text")", nullptr, [](const KSPropertyNode* a) { EXPECT_EQ(a->nChildren(), 0); }},
        {"7", nullptr, [](const KSPropertyNode* a) { EXPECT_EQ(a->nChildren(), 0); }},
        {"undefined", nullptr, [](const KSPropertyNode* a) { EXPECT_EQ(a->nChildren(), 0); }},
    };
    AVQmlInstance system;
    for (const Case& c : cases) {
        // Cleared for each row, so that a command that did not run cannot pass on the copy left by
        // the row before.
        arg.reset();
        // The parentheses make the text an expression; a bare {...} at the start of a script would
        // be read as a block.
        const QJSValue args = engine.evaluate(QString("(") + c.args + ")");
        avtest::QtMessages messages;
        EXPECT_TRUE(system.command("qml-test-record", args)) << c.args;
        ASSERT_TRUE(arg) << c.args;
        c.check(arg.get());
        // A row that names no warning must be silent altogether.
        if (c.warning)
            EXPECT_EQ(messages.count(c.warning), 1) << c.args;
        else
            EXPECT_TRUE(messages.lines.isEmpty()) << c.args << messages.lines.join("\n").toStdString();
    }
    {
        avtest::QtMessages messages;
        // An unknown command name gives false and a warning that quotes the name.
        EXPECT_FALSE(system.command("qml-test-none", QJSValue()));
        EXPECT_EQ(messages.count("No such command \"qml-test-none\""), 1);
    }
    // The command holds a pointer to the local arg, so it has to leave the manager before this
    // function ends.
    KSCommandMgr::instance()->removeCommand("qml-test-record");
}

TEST_F(QmlTypesTest, SystemPropertyFindsOrMakesTheNode)
{
    AVQmlInstance system;
    // By default property() only looks for the node; with true as the second argument it makes a
    // missing one. A name that no node can have gives null even then.
    EXPECT_EQ(system.property("/sim/missing"), nullptr);
    EXPECT_EQ(system.property("/sim/bad name!", true), nullptr);
    // The wrapper is made by a direct C++ call, and the test holds and deletes it itself.
    std::unique_ptr<AVQmlPropertyNode> made(system.property("/sim/missing", true));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->path(), "/sim[0]/missing[0]");
    EXPECT_NE(props()->getNode("/sim/missing"), nullptr);

    // Through QML: the singleton runs the command and reads the node.
    KSCommandMgr::instance()->addCommand("qml-test-assign", [](const KSPropertyNode* arg, KSPropertyNode*) {
        avSetString("/sim/assigned", arg->getStringValue("value", ""));
        return true;
    });
    // The node's value and the command above must be in place before create(), because the
    // bindings are evaluated while the object is made.
    props()->getNode("/sim/answer", true)->setIntValue(42);
    std::unique_ptr<QObject> item = create(R"(
        import QtQml 2.15
        import Aerovane 1.0
        QtObject {
            property int answer: System.property("/sim/answer").value
            property bool ran: System.command("qml-test-assign", {value: "done"})
        })");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->property("answer").toInt(), 42);
    // The property holds what the command returned, passed on by System.command().
    EXPECT_TRUE(item->property("ran").toBool());
    EXPECT_EQ(avGetString("/sim/assigned", ""), "done");
    KSCommandMgr::instance()->removeCommand("qml-test-assign");
}

// ---- The module's registration point -------------------------------------------------------

// Added at program start, as another library's static registration object does.
int earlyCalls = 0;
// The comma expression makes the call part of a constant's initialisation, so it runs with the
// program's static objects, before a fixture has registered the module. The registrar therefore
// has to be kept until the registration; the value true only gives the constant something to hold.
const bool earlyAdded = (avAddQmlModuleTypes([](const char* uri, int major, int minor) {
                             ++earlyCalls;
                             qmlRegisterType<QObject>(uri, major, minor, "AddedEarly");
                         }),
                         true);

TEST_F(QmlTypesTest, TypesAddedBeforeAndAfterRegistrationJoinTheModule)
{
    // The count is 1 whether this test runs alone or after others whose SetUp() registered the
    // module too.
    EXPECT_EQ(earlyCalls, 1);
    // The fixture registered the module: a registrar added now runs at once.
    int calls = 0;
    avAddQmlModuleTypes([&calls](const char* uri, int major, int minor) {
        ++calls;
        qmlRegisterType<QObject>(uri, major, minor, "AddedLater");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(avQmlModuleRegistered());
    // Registering once more must not run the later registrar a second time.
    avRegisterQmlModule();
    EXPECT_EQ(calls, 1);
    // Making one object of each type from a single import shows that types added early, types
    // added later and the module's own stand side by side in it.
    std::unique_ptr<QObject> made = create(R"(
        import QtQml 2.15
        import Aerovane 1.0
        QtObject {
            property QtObject early: AddedEarly {}
            property QtObject later: AddedLater {}
            property QtObject controller: DialogStateController {}
            property QtObject node: Property {}
        })");
    ASSERT_TRUE(made);
    EXPECT_NE(made->property("early").value<QObject*>(), nullptr);
    EXPECT_NE(made->property("later").value<QObject*>(), nullptr);
    // The cast goes beyond the null checks above: the name in QML must lead to this very C++
    // class.
    EXPECT_NE(qobject_cast<DialogStateController*>(made->property("controller").value<QObject*>()), nullptr);
}

} // namespace
