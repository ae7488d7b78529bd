// Scenario files: where they are found, what their registration records hold, loading and
// unloading by command and at start-up, their scripts, and the files and entries that are
// broken.
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/scenarios/ai_scenarios.hpp"
#include "src/Addons/addon_manager.hpp"
#include "src/Addons/tests/addon_test_support.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using avtest::LogCapture;

namespace {

const char* const kHarbour = R"(<?xml version="1.0"?>
<PropertyList><scenario>
  <name>Harbour demo</name><description>Two boats</description>
  <entry><type>ship</type><name>Ferry</name><latitude>49.30</latitude><longitude>-123.12</longitude>
         <speed>10</speed><heading>270</heading></entry>
  <entry><type>zeppelin</type><name>Blimp</name></entry>
  <entry><type>ship</type><name>Ghost</name><latitude>nan</latitude></entry>
  <entry><type>ship</type><name>Lost</name><flightplan>missing.xml</flightplan></entry>
  <entry><type>ship</type><name>Tug</name><latitude>49.29</latitude><longitude>-123.11</longitude></entry>
  <ember><load>setprop("/sim/test/loaded", getprop("/sim/test/loaded") + 1);</load>
         <unload>setprop("/sim/test/unloaded", 1);</unload></ember>
</scenario></PropertyList>
)";

class AIScenarioTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        props()->setIntValue("/sim/test/loaded", 0);
    }
    void TearDown() override
    {
        stop();
        if (scripts) {
            scripts->shutdown();
            scripts.reset();
        }
        aerovane::addons::AddonManager::reset();
        GlobalsTest::TearDown();
    }
    void withScripts()
    {
        scripts.reset(new AVEmberSys);
        globals->addSubsystem("ember", scripts.get(), KSSubsystemMgr::INIT);
        scripts->init();
    }
    void start()
    {
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
    }
    void stop()
    {
        if (!manager)
            return;
        manager->shutdown();
        manager->unbind();
        manager.reset();
    }
    bool command(const std::string& name, const std::string& scenario, const char* loadProperty = nullptr)
    {
        KSPropertyNode_ptr args = new KSPropertyNode;
        args->setStringValue("name", scenario);
        if (loadProperty)
            args->setStringValue("load-property", loadProperty);
        return globals->getCommandMgr()->execute(name, args.get(), props());
    }
    std::vector<std::string> records(const char* key)
    {
        std::vector<std::string> out;
        if (KSPropertyNode* list = props()->getNode("/sim/ai/scenarios"))
            for (const KSPropertyNode_ptr& r : list->getChildren("scenario"))
                out.push_back(r->getStringValue(key, "-"));
        return out;
    }
    int listed(const std::string& name)
    {
        int n = 0;
        for (const KSPropertyNode_ptr& c : props()->getNode("/sim/ai", true)->getChildren("scenario"))
            n += c->getStringValue() == name;
        return n;
    }

    KSSharedPtr<AVEmberSys> scripts;
    KSSharedPtr<AVAIManager> manager;
};

} // namespace

// Ids are the file names up to their first "."; a file with two scenario elements gives
// two records; the user's, the aircraft's and the add-ons' "Scenarios" folders are searched
// after the data folder's "AI"; a file that does not read is skipped with a warning.
TEST_F(AIScenarioTest, RegistrationListsEveryFolderAndSkipsBrokenFiles)
{
    avtest::writeFile(data / "AI" / "harbour_demo.xml", kHarbour);
    avtest::writeFile(data / "AI" / "demo.test.xml",
                      "<PropertyList><scenario><name>One</name><description>first</description></scenario>"
                      "<scenario><name>Two</name></scenario></PropertyList>");
    avtest::writeFile(data / "AI" / "broken.xml", "<PropertyList><scenario>");
    avtest::writeFile(data / "AI" / "notes.txt", "not a scenario");
    // Read whole for its include: the name and description come from the included file.
    avtest::writeFile(data / "AI" / "included.xml", "<PropertyList><scenario include=\"parts/inc.xml\"/></PropertyList>");
    avtest::writeFile(data / "AI" / "parts" / "inc.xml",
                      "<PropertyList><name>Included</name><description>from a part</description></PropertyList>");
    avtest::writeFile(home / "Scenarios" / "mine.xml", "<PropertyList><scenario/></PropertyList>");
    avtest::writeFile(root / "craft" / "Scenarios" / "craft.xml",
                      "<PropertyList><scenario><name>Craft</name><description>d</description></scenario></PropertyList>");
    props()->setStringValue("/sim/aircraft-dir", (root / "craft").utf8Str());
    auto& addons = aerovane::addons::AddonManager::createInstance();
    const KSPath addon = root / "addon";
    addontest::writeFile(addon / "addon-metadata.xml",
                         addontest::metadataFile("<identifier>org.example.boats</identifier><name>Boats</name>"
                                                 "<version>1.0.0</version>"));
    avtest::writeFile(addon / "Scenarios" / "addon_boats.xml",
                      "<PropertyList><scenario><name>A</name><description>d</description></scenario></PropertyList>");
    addons->registerAddon(addon);

    LogCapture log(KS_DEBUG);
    start();
    const auto messages = log.take();
    EXPECT_EQ(records("id"),
              (std::vector<std::string>{"demo", "demo", "harbour_demo", "included", "mine", "craft", "addon_boats"}));
    EXPECT_EQ(records("name"), (std::vector<std::string>{"One", "Two", "Harbour demo", "Included", "mine", "Craft", "A"}));
    EXPECT_EQ(records("description"),
              (std::vector<std::string>{"first", "-", "Two boats", "from a part", "-", "d", "d"}));
    EXPECT_EQ(records("path")[0], records("path")[1]);
    EXPECT_TRUE(LogCapture::contains(messages, "Skipping malformed scenario file:"));
    EXPECT_TRUE(LogCapture::contains(messages, "Scenario is missing name/description:"));

    // Registration runs once until the manager shuts down; then again.
    manager->init();
    EXPECT_EQ(records("id").size(), 7u);
    stop();
    start();
    EXPECT_EQ(records("id").size(), 14u);

    // Loading builds only the first element of a file that holds two.
    EXPECT_TRUE(manager->loadScenario("demo"));
    EXPECT_FALSE(manager->loadScenario("nothing-of-that-name"));
}

// Loading by command builds the entries that make sense and logs the others with the file
// and the entry; a second load of the same id is refused; a false "load-property" unloads;
// the load script's effect is seen at once, and unloading runs the unload script, deletes
// the module and leaves the objects' subtrees invalid after the next update.
TEST_F(AIScenarioTest, LoadAndUnloadByCommand)
{
    avtest::writeFile(data / "AI" / "harbour_demo.xml", kHarbour);
    withScripts();
    start();
    LogCapture log;
    ASSERT_TRUE(command("load-scenario", "harbour_demo"));
    const auto messages = log.take();
    EXPECT_EQ(props()->getIntValue("/sim/test/loaded"), 1);
    EXPECT_FALSE(emIsNil(scripts->getModule("scenario_harbour_demo")));
    const std::string file = (data / "AI" / "harbour_demo.xml").utf8Str();
    for (const char* text : {", entry 1: no AI object of type 'zeppelin'", ", entry 2: \"latitude\" is not a number",
                             ", entry 3: 'Lost' has no usable flight plan"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(LogCapture::contains(messages, "scenario " + file + text));
    }
    const AVAIScenario* loaded = manager->scenarios().find("harbour_demo");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->objects().size(), 3u) << "Ferry, Lost (marked) and Tug";
    EXPECT_EQ(loaded->objects()[0]->getName(), "Ferry");
    EXPECT_TRUE(loaded->objects()[1]->isMarkedForRemoval());
    EXPECT_EQ(manager->getNumAiObjects(), 2);
    EXPECT_EQ(listed("harbour_demo"), 1);

    LogCapture again;
    EXPECT_FALSE(command("load-scenario", "harbour_demo"));
    EXPECT_TRUE(LogCapture::contains(again.take(), "scenario 'harbour_demo' already loaded"));
    EXPECT_EQ(listed("harbour_demo"), 1);
    EXPECT_EQ(props()->getIntValue("/sim/test/loaded"), 1);

    props()->setBoolValue("/sim/test/want", false);
    EXPECT_TRUE(command("load-scenario", "harbour_demo", "/sim/test/want"));
    EXPECT_EQ(listed("harbour_demo"), 0);
    EXPECT_EQ(props()->getIntValue("/sim/test/unloaded"), 1);
    EXPECT_TRUE(emIsNil(scripts->getModule("scenario_harbour_demo")));
    EXPECT_TRUE(props()->getBoolValue("/ai/models/ship[0]/valid"));
    manager->update(0.1);
    EXPECT_FALSE(props()->getBoolValue("/ai/models/ship[0]/valid"));
    EXPECT_FALSE(props()->getBoolValue("/ai/models/ship[1]/valid"));
    EXPECT_EQ(manager->getNumAiObjects(), 0);

    LogCapture none;
    EXPECT_FALSE(command("unload-scenario", "harbour_demo"));
    EXPECT_TRUE(LogCapture::contains(none.take(), "unload scenario: not found:harbour_demo"));
}

// A load script that does not compile is reported by the script system; the scenario's
// objects are there all the same and it unloads as any other.
TEST_F(AIScenarioTest, BrokenScriptStillLoadsTheObjects)
{
    avtest::writeFile(data / "AI" / "broken_script.xml",
                      "<PropertyList><scenario><name>b</name><description>d</description>"
                      "<entry><type>ship</type><name>Still</name></entry>"
                      "<ember><load>var x = (;</load></ember></scenario></PropertyList>");
    withScripts();
    start();
    EXPECT_TRUE(command("load-scenario", "broken_script"));
    EXPECT_EQ(manager->getNumAiObjects(), 1);
    EXPECT_TRUE(command("unload-scenario", "broken_script"));
    manager->update(0.1);
    EXPECT_EQ(manager->getNumAiObjects(), 0);
}

// A scenario without a script creates no module, and unloading it still deletes the
// module of its name (one left by anything else).
TEST_F(AIScenarioTest, ScenarioWithoutScriptStillDeletesItsModule)
{
    avtest::writeFile(data / "AI" / "quiet.xml", "<PropertyList><scenario><name>q</name><description>d</description>"
                                                 "</scenario></PropertyList>");
    withScripts();
    start();
    ASSERT_TRUE(command("load-scenario", "quiet"));
    EXPECT_TRUE(emIsNil(scripts->getModule("scenario_quiet")));
    ASSERT_TRUE(scripts->createModule("scenario_quiet", "left", "var x = 1;", 10));
    EXPECT_TRUE(command("unload-scenario", "quiet"));
    EXPECT_TRUE(emIsNil(scripts->getModule("scenario_quiet")));
}

// Start-up loads each listed id once; a file registered at start that no longer reads is
// logged and not loaded, and the rest goes on. A file named on the command line registers
// through the option's hook.
TEST_F(AIScenarioTest, StartupListAndFilesThatNoLongerRead)
{
    avtest::writeFile(data / "AI" / "harbour_demo.xml", kHarbour);
    avtest::writeFile(data / "AI" / "gone.xml", "<PropertyList><scenario><name>g</name></scenario></PropertyList>");
    avtest::writeFile(root / "own.xml", "<PropertyList><scenario><name>o</name><description>d</description>"
                                        "<entry><type>ship</type><name>Own</name></entry></scenario></PropertyList>");
    ASSERT_NE(avScenarioFileRegistrar(), nullptr);
    ASSERT_TRUE(avScenarioFileRegistrar()(root / "own.xml"));
    EXPECT_FALSE(avScenarioFileRegistrar()(root / "absent.xml"));
    for (const char* id : {"harbour_demo", "gone", "harbour_demo", "own", ""})
        props()->getNode("/sim/ai", true)->addChild("scenario", 0, true)->setStringValue(id);

    manager = new AVAIManager;
    manager->bind();
    manager->init();
    avtest::writeFile(data / "AI" / "gone.xml", "<PropertyList><scenario>");
    LogCapture log(KS_DEBUG);
    manager->postinit();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "won't load scenario 'harbour_demo' twice"));
    EXPECT_TRUE(LogCapture::contains(messages, "scenario 'gone' no longer reads"));
    EXPECT_TRUE(manager->scenarios().isLoaded("harbour_demo"));
    EXPECT_TRUE(manager->scenarios().isLoaded("own"));
    EXPECT_FALSE(manager->scenarios().isLoaded("gone"));
    EXPECT_EQ(manager->getNumAiObjects(), 3);

    // Reinit unloads everything and empties the list, so nothing comes back.
    manager->reinit();
    EXPECT_EQ(manager->getNumAiObjects(), 0);
    EXPECT_EQ(listed("harbour_demo"), 0);
}

namespace {

// Every node under `node` as "path=value" lines, children in their order.
void listTree(const KSPropertyNode* node, const std::string& at, std::string& out)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        const std::string path = at + "/" + child->getNameString() + "[" + std::to_string(child->getIndex()) + "]";
        out += path + "=" + (child->nChildren() ? std::string() : child->getStringValue()) + "\n";
        listTree(child, path, out);
    }
}

} // namespace

// Registration reads only the keys a record shows; a file it must read whole (here for an
// index set on an element of no interest) gives the same record. The files hold long lists
// of entries (their indices are found from the list's own index past a length), carriers
// among them, entries whose keys are all of no interest, and blanks between keys.
TEST_F(AIScenarioTest, RegistrationRecordsMatchAWholeReadOfTheFile)
{
    const auto entries = [](int count, int carrierEvery) {
        std::string text;
        for (int e = 0; e < count; ++e) {
            if (e % carrierEvery == 0)
                text += "  <entry>\n   <type>carrier</type>\n   <name>Carrier " + std::to_string(e) +
                        "</name>\n   <pennant-number>CV-" + std::to_string(e) + "</pennant-number>\n   <latitude>" +
                        std::to_string(e) + ".5</latitude><longitude>-" + std::to_string(e) +
                        "</longitude>\n   <parking-pos><name>cat-1</name><x-m>1</x-m></parking-pos>"
                        "<parking-pos>\n    <name>cat-2</name>\n   </parking-pos>\n  </entry>\n";
            else if (e % 5 == 0)
                text += "  <entry><speed>12</speed><heading>90</heading></entry>\n";
            else
                text += "  <entry>\n   <type>ship</type>\n   <name>Ship " + std::to_string(e) +
                        "</name>\n   <callsign>S</callsign>\n  </entry>\n";
        }
        return text;
    };
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"a short list", entries(6, 3)},
        {"a list of 64 entries", entries(64, 7)},
        {"a list of 300 entries", entries(300, 7)},
        {"a carrier past a long list", entries(200, 199)},
    };
    for (const Case& c : cases) {
        const std::string head = "<?xml version=\"1.0\"?>\n<PropertyList>\n <scenario>\n  <name>S</name>\n"
                                 "  <description>d</description>\n";
        avtest::writeFile(data / "AI" / "keys.xml", head + c.body + " </scenario>\n</PropertyList>\n");
        avtest::writeFile(data / "AI" / "whole.xml",
                          head + "  <unkept n=\"3\"/>\n" + c.body + " </scenario>\n</PropertyList>\n");
        KSPropertyNode_ptr keysRoot = new KSPropertyNode;
        KSPropertyNode_ptr wholeRoot = new KSPropertyNode;
        ASSERT_TRUE(AVAIScenarios::registerScenarioFile(keysRoot.get(), data / "AI" / "keys.xml")) << c.what;
        ASSERT_TRUE(AVAIScenarios::registerScenarioFile(wholeRoot.get(), data / "AI" / "whole.xml")) << c.what;
        KSPropertyNode* keysRecord = keysRoot->getNode("/sim/ai/scenarios/scenario");
        KSPropertyNode* wholeRecord = wholeRoot->getNode("/sim/ai/scenarios/scenario");
        ASSERT_TRUE(keysRecord && wholeRecord) << c.what;
        keysRecord->removeChildren("id");
        keysRecord->removeChildren("path");
        wholeRecord->removeChildren("id");
        wholeRecord->removeChildren("path");
        std::string keys, whole;
        listTree(keysRecord, "", keys);
        listTree(wholeRecord, "", whole);
        EXPECT_EQ(keys, whole) << c.what;
        EXPECT_NE(keys.find("/carrier[0]/name[0]=Carrier 0\n/carrier[0]/name[1]=CV-0\n"), std::string::npos)
            << c.what << "\n" << keys;
        EXPECT_NE(keys.find("/carrier[0]/parking-pos[1]=cat-2\n"), std::string::npos) << c.what << "\n" << keys;
    }
}
