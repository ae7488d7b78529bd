// Scripts carried by model files: a model's load script runs once, on the main thread, with
// the model's branch and its own properties; its unload script runs when the model's hook
// goes; a broken script is logged and the model and the next models still load.

#include "ember_test_support.hpp"

#include "src/Main/av_props.hpp"
#include "src/Scripting/ember_model_data.hpp"

#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/util/local_frame.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/MatrixTransform>

#include <cmath>
#include <set>
#include <thread>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;
using avtest::writeFile;

std::string modelFile(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n<title>Wing</title>\n" + body + "</PropertyList>\n";
}

// Counts the load runs on the branch, copies the model's own title and the module id.
const char* kLoadScript = "<load><![CDATA["
                          "var n = props._getValue(arg[0], [\"loads\"]);"
                          "props._setValue(arg[0], [\"loads\", (n == nil ? 0 : n) + 1]);"
                          "props._setValue(arg[0], [\"title\", props._getValue(arg[1], [\"title\"])]);"
                          "props._setValue(_cmdarg(), [\"module-id\", _module_id]);"
                          "]]></load>";
const char* kUnloadScript = "<unload>props._setValue(_cmdarg(), [\"unloaded\", 1]);</unload>";

class ModelScripts : public avtest::EmberTest
{
protected:
    // Loads the model file under the branch with the hook; the node the loader returned.
    osg::ref_ptr<osg::Node> load(const std::string& name, const std::string& text, KSPropertyNode* branch,
                                 keelson::KSModelData* hook)
    {
        const KSPath file = home / name;
        writeFile(file, text);
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
        options->setPropertyRoot(branch);
        options->setModelData(hook);
        return ksLoad3DModel(file, options.get()).second;
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            sys->update(0.1);
    }

    static bool anyContains(const std::vector<LoggedMessage>& messages, const std::string& text)
    {
        for (const LoggedMessage& m : messages)
            if (m.text.find(text) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(ModelScripts, LoadRunsOnceWithTheBranchAndUnloadRunsWhenTheModelGoes)
{
    start();
    KSPropertyNode_ptr branch = avGetNode("/ai/models/aircraft", true);
    osg::ref_ptr<keelson::KSModelData> hook = KSModelLib::makeModelData(branch.get());
    ASSERT_TRUE(hook) << "the script system installs the model hook";
    osg::ref_ptr<osg::Node> node =
        load("wing.xml", modelFile(std::string("<ember>") + kLoadScript + kUnloadScript + "</ember>"), branch.get(),
             hook.get());
    ASSERT_TRUE(node);
    auto* proxy = dynamic_cast<AVEmberModelDataProxy*>(hook.get());
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->data(), nullptr);
    const std::string module = proxy->data()->moduleName();
    const unsigned id = proxy->data()->moduleId();
    EXPECT_EQ(AVEmberModelData::getByModuleId(id), proxy->data());

    // The load waits for the main thread's next frames, then runs once.
    EXPECT_FALSE(branch->hasValue("loads"));
    frames(4);
    EXPECT_EQ(branch->getIntValue("loads"), 1);
    EXPECT_EQ(std::string(branch->getStringValue("title")), "Wing");
    EXPECT_EQ(branch->getIntValue("module-id", -1), int(id));
    EXPECT_EQ(eval("contains(globals, \"" + module + "\")"), "1");
    EXPECT_FALSE(branch->hasValue("unloaded"));

    // Dropping the model's hook unloads it: its script runs and its module goes. The context
    // lives on with the scene node, which unloads nothing more when it goes.
    proxy = nullptr;
    hook = nullptr;
    frames(2);
    EXPECT_TRUE(branch->getBoolValue("unloaded"));
    EXPECT_EQ(branch->getIntValue("loads"), 1);
    EXPECT_EQ(eval("contains(globals, \"" + module + "\")"), "0");
    branch->setBoolValue("unloaded", false);
    node = nullptr;
    frames(2);
    EXPECT_FALSE(branch->getBoolValue("unloaded"));
    EXPECT_EQ(AVEmberModelData::getByModuleId(id), nullptr);
}

TEST_F(ModelScripts, ModelsWithoutScriptsOrWithScriptsTurnedOffGetNoContext)
{
    start();
    const struct {
        const char* name;
        std::string body;
        bool disabled;
    } cases[] = {
        {"no ember block", "", false},
        {"ember block without scripts", "<ember><other>1</other></ember>", false},
        {"embedded scripts turned off", std::string("<ember>") + kLoadScript + "</ember>", true},
    };
    for (const auto& c : cases) {
        avSetBool("/sim/disable-embedded-ember", c.disabled);
        KSPropertyNode_ptr branch = new KSPropertyNode;
        osg::ref_ptr<AVEmberModelDataProxy> proxy = new AVEmberModelDataProxy(branch.get());
        load("plain.xml", modelFile(c.body), branch.get(), proxy.get());
        frames(3);
        EXPECT_EQ(proxy->data(), nullptr) << c.name;
        EXPECT_FALSE(branch->hasValue("loads")) << c.name;
    }
    avSetBool("/sim/disable-embedded-ember", false);
}

TEST_F(ModelScripts, ABrokenScriptIsLoggedAndTheNextModelsStillRun)
{
    start();
    KSPropertyNode_ptr branch = new KSPropertyNode;
    LogCapture log(KS_WARN);
    osg::ref_ptr<AVEmberModelDataProxy> broken = new AVEmberModelDataProxy(branch.get());
    osg::ref_ptr<osg::Node> node =
        load("broken.xml", modelFile("<ember><load>var x = ;</load></ember>"), branch.get(), broken.get());
    ASSERT_TRUE(node) << "the model itself loads";
    osg::ref_ptr<AVEmberModelDataProxy> failing = new AVEmberModelDataProxy(branch.get());
    osg::ref_ptr<osg::Node> failingNode =
        load("failing.xml", modelFile("<ember><load>die(\"model script gave up\");</load></ember>"), branch.get(),
             failing.get());
    osg::ref_ptr<AVEmberModelDataProxy> good = new AVEmberModelDataProxy(branch.get());
    load("good.xml", modelFile(std::string("<ember>") + kLoadScript + "</ember>"), branch.get(), good.get());
    frames(6);
    const auto messages = log.take();
    EXPECT_TRUE(anyContains(messages, "broken.xml")) << "the parse error names the model file";
    EXPECT_TRUE(anyContains(messages, "model script gave up"));
    EXPECT_EQ(branch->getIntValue("loads"), 1);
    // The failed load keeps its module, so its unload still has a place to run.
    EXPECT_TRUE(failing->data()->isLoaded());
}

// A scenery object placed at a place and attitude: its load script finds them again
// through the module's "_model"; a node off the earth has no pose, and the method refuses
// what is not a scene node.
TEST_F(ModelScripts, TheModelsSceneNodeTellsItsPose)
{
    start();
    const struct {
        double lon, lat, elev, heading, pitch, roll;
    } cases[] = {
        {10.0, 50.0, 300.0, 90.0, 0.0, 0.0},
        {-122.4, 37.6, 5.0, 250.0, 5.0, -10.0},
        {151.2, -33.9, 1200.0, 12.5, -30.0, 45.0},
    };
    const std::string script =
        "<ember><load><![CDATA["
        "var p = _model.getPose();"
        "foreach (var k; [\"lat\", \"lon\", \"elevation\", \"heading\", \"pitch\", \"roll\"])"
        "  props._setValue(arg[0], [\"pose/\" ~ k, p[k]]);"
        "var err = [];"
        "call(_model.getPose, [], {}, nil, err);"
        "props._setValue(arg[0], [\"wrong\", err[0]]);"
        "]]></load></ember>";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        KSPropertyNode_ptr branch = new KSPropertyNode;
        osg::ref_ptr<AVEmberModelDataProxy> proxy = new AVEmberModelDataProxy(branch.get());
        osg::ref_ptr<osg::Node> node = load("placed.xml", modelFile(script), branch.get(), proxy.get());
        ASSERT_TRUE(node);
        osg::Matrixd m = keelson::makeLocalFrameMatrix(KSGeod::fromDegM(c.lon, c.lat, c.elev));
        m.preMultRotate(osg::Quat(osg::DegreesToRadians(c.heading), osg::Vec3d(0, 0, 1)));
        m.preMultRotate(osg::Quat(osg::DegreesToRadians(c.pitch), osg::Vec3d(0, 1, 0)));
        m.preMultRotate(osg::Quat(osg::DegreesToRadians(c.roll), osg::Vec3d(1, 0, 0)));
        osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(m);
        placed->addChild(node.get());
        frames(3);
        EXPECT_NEAR(branch->getDoubleValue("pose/lon"), c.lon, 1e-9);
        EXPECT_NEAR(branch->getDoubleValue("pose/lat"), c.lat, 1e-9);
        EXPECT_NEAR(branch->getDoubleValue("pose/elevation"), c.elev, 1e-3);
        EXPECT_NEAR(branch->getDoubleValue("pose/heading"), c.heading, 1e-6);
        EXPECT_NEAR(branch->getDoubleValue("pose/pitch"), c.pitch, 1e-6);
        EXPECT_NEAR(branch->getDoubleValue("pose/roll"), c.roll, 1e-6);
        EXPECT_EQ(std::string(branch->getStringValue("wrong")),
                  "method called on object of wrong type: is 'unknown' expected 'osg.Node'");
    }

    // A world matrix that is no matrix gives no pose.
    KSPropertyNode_ptr branch = new KSPropertyNode;
    osg::ref_ptr<AVEmberModelDataProxy> proxy = new AVEmberModelDataProxy(branch.get());
    osg::ref_ptr<osg::Node> node = load(
        "lost.xml", modelFile("<ember><load>props._setValue(arg[0], [\"none\", _model.getPose() == nil]);</load></ember>"),
        branch.get(), proxy.get());
    osg::Matrixd broken;
    broken(3, 0) = std::nan("");
    osg::ref_ptr<osg::MatrixTransform> lost = new osg::MatrixTransform(broken);
    lost->addChild(node.get());
    frames(3);
    EXPECT_TRUE(branch->getBoolValue("none"));
}

// One proxy serves every scenery object: each object's module goes with its own scene
// node, the next object's stays; a load runs one frame after the loader hands it over.
TEST_F(ModelScripts, EachModelOfASharedProxyIsUnloadedWithItsNode)
{
    start();
    KSPropertyNode_ptr branch = new KSPropertyNode;
    osg::ref_ptr<AVEmberModelDataProxy> proxy = new AVEmberModelDataProxy(branch.get());
    KSPropertyNode_ptr model = new KSPropertyNode;
    model->setStringValue("ember/load", "props._setValue(arg[0], [\"loaded/m\" ~ _module_id, 1]);");
    model->setStringValue("ember/unload", "props._setValue(_cmdarg(), [\"unloaded/m\" ~ _module_id, 1]);");
    // As the pager hands two objects over.
    osg::ref_ptr<osg::Node> first = new osg::Node;
    proxy->modelLoaded("first.xml", model.get(), first.get());
    AVEmberModelDataPtr firstData = proxy->data();
    osg::ref_ptr<osg::Node> second = new osg::Node;
    proxy->modelLoaded("second.xml", model.get(), second.get());
    ASSERT_TRUE(first && second && firstData && proxy->data());
    const unsigned a = firstData->moduleId(), b = proxy->data()->moduleId();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(firstData->moduleName(), "__model" + std::to_string(a));
    const std::string loadedA = "loaded/m" + std::to_string(a), loadedB = "loaded/m" + std::to_string(b);

    frames(1);
    EXPECT_FALSE(branch->hasValue(loadedA)) << "a load that enters an empty queue waits one frame";
    frames(1);
    EXPECT_TRUE(branch->getBoolValue(loadedA));
    EXPECT_FALSE(branch->hasValue(loadedB)) << "one load per frame";
    frames(1);
    EXPECT_TRUE(branch->getBoolValue(loadedB));

    // The scene drops the first object: its unload runs and its module goes, the second stays.
    first = nullptr;
    firstData = nullptr;
    frames(1);
    EXPECT_TRUE(branch->getBoolValue("unloaded/m" + std::to_string(a)));
    EXPECT_FALSE(branch->hasValue("unloaded/m" + std::to_string(b)));
    EXPECT_EQ(eval("contains(globals, \"__model" + std::to_string(a) + "\")"), "0");
    EXPECT_EQ(eval("contains(globals, \"__model" + std::to_string(b) + "\")"), "1");
    EXPECT_EQ(AVEmberModelData::getByModuleId(a), nullptr);

    // Its "_model" does not hold the node: the second object's node goes when the scene drops it.
    second = nullptr;
    proxy = nullptr;
    frames(2);
    EXPECT_TRUE(branch->getBoolValue("unloaded/m" + std::to_string(b)));
    EXPECT_EQ(eval("contains(globals, \"__model" + std::to_string(b) + "\")"), "0");
    EXPECT_EQ(AVEmberModelData::getByModuleId(b), nullptr);
}

// Loader threads hand over models at the same time: every load runs once, each in its own
// module, and no two get one id.
TEST_F(ModelScripts, LoadsQueuedFromManyLoaderThreadsAllRun)
{
    start();
    constexpr int kThreads = 8;
    std::vector<KSPropertyNode_ptr> branches, models;
    std::vector<osg::ref_ptr<AVEmberModelDataProxy>> proxies;
    std::vector<osg::ref_ptr<osg::Node>> nodes;
    for (int i = 0; i < kThreads; ++i) {
        branches.push_back(new KSPropertyNode);
        models.push_back(new KSPropertyNode);
        models.back()->setStringValue("ember/load", "props._setValue(arg[0], [\"module-id\", _module_id]);");
        proxies.push_back(new AVEmberModelDataProxy(branches.back().get()));
        nodes.push_back(new osg::Node);
    }
    std::vector<std::thread> loaders;
    for (int i = 0; i < kThreads; ++i)
        loaders.emplace_back([&, i] { proxies[i]->modelLoaded("model.xml", models[i].get(), nodes[i].get()); });
    for (std::thread& t : loaders)
        t.join();
    frames(kThreads + 1);
    std::set<int> ids;
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_NE(proxies[i]->data(), nullptr);
        EXPECT_EQ(branches[i]->getIntValue("module-id", -1), int(proxies[i]->data()->moduleId()));
        ids.insert(branches[i]->getIntValue("module-id", -1));
    }
    EXPECT_EQ(ids.size(), size_t(kThreads));
    proxies.clear();
    nodes.clear();
    frames(kThreads);
}

} // namespace
