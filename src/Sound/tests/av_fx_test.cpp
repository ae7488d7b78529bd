// An aircraft's sound effects: reading its sound configuration, following the user's
// settings and the view, and the AI models' own settings.
#include "src/Sound/av_fx.hpp"

#include "sound_fixture.hpp"

#include <gtest/gtest.h>

using avsoundtest::SoundManagerTest;
using avsoundtest::kFrame;

namespace {

// Fixture that runs the sound manager over a small aircraft sound folder inside the test's data
// folder. A test writes a configuration with configure(), creates an AVFX and then steps frames;
// the settings it changes are read from the property tree.
class FXTest : public SoundManagerTest
{
protected:
    // The base SetUp comes first because start(), data and props() rest on what it sets up.
    // Effects are switched on at full volume, so a test that finds a group paused or quieter has
    // caused it itself.
    void SetUp() override
    {
        SoundManagerTest::SetUp();
        start();
        folder = data / "Aircraft" / "kite" / "Sounds";
        avtest::writeFile(folder / "placeholder", "");
        avsoundtest::makeTone(folder, "engine.wav", 220, "0.5");
        avsoundtest::makeTone(folder, "click.wav", 2000, "0.05");
        props()->setBoolValue("/sim/sound/effects/enabled", true);
        props()->setDoubleValue("/sim/sound/effects/volume", 1.0);
    }

    /// Writes the configuration and names it in sim/sound/path under `root`.
    void configure(const std::string& body, KSPropertyNode* root = nullptr)
    {
        // The file name is fixed, so a second call overwrites the first configuration. The
        // property path below has no leading slash, which lets it resolve under an AI model's node
        // as well as under the root.
        avtest::writeFile(folder / "kite-sound.xml", "<PropertyList>" + body + "</PropertyList>");
        (root ? root : props())->setStringValue("sim/sound/path", kConfig);
    }

    KSPath folder;
    // Relative to the data folder and the same file as folder / "kite-sound.xml"; the two must
    // change together.
    static constexpr const char* kConfig = "Aircraft/kite/Sounds/kite-sound.xml";
};

// Five entries, of which three survive loading: engine, click and beep. The volume factor makes
// 2000 rpm come out as 2000 x 0.0005 = 1.0, the value the first test expects.
const char* const kEngineAndClick =
    "<fx>"
    "<engine><name>engine</name><mode>looped</mode><path>engine.wav</path>"
    "<property>/engines/engine/rpm</property>"
    "<volume><property>/engines/engine/rpm</property><factor>0.0005</factor></volume></engine>"
    "<gear><name>click</name><path>click.wav</path><property>/controls/gear/gear-down</property></gear>"
    "<gear><name>missing</name><path>no-such.wav</path><property>/x</property></gear>"
    "<again><name>engine</name><path>engine.wav</path></again>"
    "<radio><name>beep</name><type>avionics</type><path>click.wav</path><property>/beep</property></radio>"
    "</fx>";

} // namespace

TEST_F(FXTest, ReadsTheConfigurationAndDrivesItsSounds)
{
    configure(kEngineAndClick);
    KSSharedPtr<AVFX> fx = new AVFX("fx");
    ASSERT_TRUE(fx->is_attached());
    fx->set_position(kAircraft);  // as the aircraft model places it
    fx->init();
    ASSERT_EQ(fx->sounds().size(), 3u);  // the missing file and the second "engine" are dropped
    EXPECT_EQ(mgr->find("fx"), fx.get());
    // The entry's type sends beep to the shared avionics group instead of the effects' own group.
    EXPECT_TRUE(mgr->find("avionics")->exists("beep"));

    // 2000 rpm is above zero, which triggers the looped engine, and gives it a volume of exactly
    // 1.0.
    props()->setDoubleValue("/engines/engine/rpm", 2000);
    frames(2);
    KSXmlSound* engine = fx->sounds()[0].get();
    EXPECT_TRUE(engine->is_active());
    EXPECT_TRUE(fx->is_playing("engine"));
    EXPECT_FLOAT_EQ(fx->find("engine")->get_volume(), 1.0f);

    // Effects off: the group is suspended and its sounds stand still.
    props()->setBoolValue("/sim/sound/effects/enabled", false);
    // One frame has to pass before the changed setting takes effect, so the timer is read after
    // it; read earlier, it could still move once and the comparison below would fail.
    frame();
    const double timer = engine->get_play_timer();
    frames(10);
    EXPECT_TRUE(fx->is_paused());
    EXPECT_EQ(engine->get_play_timer(), timer);
    props()->setBoolValue("/sim/sound/effects/enabled", true);
    props()->setDoubleValue("/sim/sound/effects/volume", 0.4);
    frame();
    EXPECT_FALSE(fx->is_paused());
    EXPECT_FLOAT_EQ(fx->get_volume(), 0.4f);
    // The timer goes on from where it stood, so the sound was held and not stopped while the
    // effects were off.
    EXPECT_GT(engine->get_play_timer(), timer);

    // Reinit reads the file again; unbind takes the group out of the manager.
    fx->reinit();
    // Still three, so reinit replaces the sounds and does not append to the old ones.
    EXPECT_EQ(fx->sounds().size(), 3u);
    fx->unbind();
    EXPECT_FALSE(mgr->exists("fx"));
    EXPECT_TRUE(fx->sounds().empty());
}

TEST_F(FXTest, AvionicsAndAtcFollowTheirSettingsAndTheView)
{
    // An empty effects element is enough here, as init alone has to make the avionics and atc
    // groups available in the manager.
    configure("<fx/>");
    KSSharedPtr<AVFX> fx = new AVFX("fx");
    fx->init();
    KSSampleGroup* avionics = mgr->find("avionics");
    KSSampleGroup* atc = mgr->find("atc");
    ASSERT_TRUE(avionics && atc);
    struct Case {
        bool enabled;
        bool externalView;
        bool internal;
        bool paused;
    };
    // The expected pause is the negation of: enabled and (internal view or external-view allowed).
    // The second row runs because the view is internal, the third because external views are
    // allowed, and the last is paused although both view conditions hold, because the group is
    // disabled.
    const Case cases[] = {
        {true, false, false, true}, {true, false, true, false}, {true, true, false, false}, {false, true, true, true},
    };
    props()->setDoubleValue("/sim/sound/avionics/volume", 0.6);
    props()->setDoubleValue("/sim/sound/atc/volume", 0.3);
    for (const Case& c : cases) {
        for (const char* kind : {"avionics", "atc"}) {
            const std::string base = std::string("/sim/sound/") + kind;
            props()->setBoolValue(base + "/enabled", c.enabled);
            props()->setBoolValue(base + "/external-view", c.externalView);
        }
        props()->setBoolValue("/sim/current-view/internal", c.internal);
        frame();
        EXPECT_EQ(avionics->is_paused(), c.paused) << c.enabled << c.externalView << c.internal;
        EXPECT_EQ(atc->is_paused(), c.paused) << c.enabled << c.externalView << c.internal;
        // The volume is checked just for running groups; nothing is required of a paused group's
        // volume.
        if (!c.paused) {
            EXPECT_FLOAT_EQ(avionics->get_volume(), 0.6f);
            EXPECT_FLOAT_EQ(atc->get_volume(), 0.3f);
        }
    }
    // With the effects off, the shared groups stay as the last update left them.
    props()->setBoolValue("/sim/sound/effects/enabled", false);
    // The last row left the group disabled with the view internal, so enabling it would resume it
    // on the next frame if the effects were on. That it stays paused shows the update skipped it.
    props()->setBoolValue("/sim/sound/avionics/enabled", true);
    frame();
    EXPECT_TRUE(avionics->is_paused());
}

TEST_F(FXTest, AIModelsHaveSettingsOfTheirOwn)
{
    props()->setBoolValue("/sim/sound/effects/enabled", true);
    // Set to something other than the fixture's 1.0 before the first AI model is created, so that
    // the AI volume found below can be recognised as taken from this setting.
    props()->setDoubleValue("/sim/sound/effects/volume", 0.7);
    KSPropertyNode* model = props()->getNode("/ai/models/aircraft", true);
    // An AI model's sounds name paths relative to its own node.
    std::string config = kEngineAndClick;
    // The tag "<property>" is 10 characters long, so at + 10 is the slash after it. Erasing it
    // turns /engines/engine/rpm into a relative path and also stops that place from matching
    // again, which is what ends the loop. It runs twice, for the trigger and for the volume.
    for (size_t at; (at = config.find("<property>/engines")) != std::string::npos;)
        config.erase(at + 10, 1);
    // Passing the model makes configure() set the path under the model's node, where an AVFX
    // created with that node looks for it.
    configure(config, model);
    KSSharedPtr<AVFX> first = new AVFX("aifx-1", model);
    first->set_position(kAircraft);
    first->init();
    EXPECT_TRUE(first->is_ai_model());
    EXPECT_TRUE(props()->getBoolValue("/sim/sound/aimodels/enabled"));
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/sim/sound/aimodels/volume"), 0.7);
    // An AI model has no avionics group: its avionics sound stays in its own group.
    EXPECT_TRUE(first->exists("beep"));
    // The trigger paths resolve under the model's node.
    model->setDoubleValue("engines/engine/rpm", 1000);
    // Only the model's own rpm was set, so the engine can play here just because the relative path
    // was resolved from the model.
    frames(2);
    EXPECT_TRUE(first->is_playing("engine"));

    // The user's own AI settings survive the next model.
    props()->setDoubleValue("/sim/sound/aimodels/volume", 0.2);
    props()->setBoolValue("/sim/sound/aimodels/enabled", false);
    // Constructing the second model is enough to test this: the defaults must be filled in only
    // where no value exists, or 0.2 and false would be overwritten by the effects settings, 0.7
    // and true.
    KSSharedPtr<AVFX> second = new AVFX("aifx-2", model);
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/sim/sound/aimodels/volume"), 0.2);
    EXPECT_FALSE(props()->getBoolValue("/sim/sound/aimodels/enabled"));
    frame();
    // The general effects setting is still on, so the pause comes from the AI setting alone.
    EXPECT_TRUE(first->is_paused());
    first->unbind();
    second->unbind();
}

TEST_F(FXTest, BadConfigurationsLeaveTheGroupEmpty)
{
    // One bad or empty configuration and the alert it must give; a null message means that nothing
    // at all may be logged at that level.
    struct Case {
        const char* path;
        const char* body;  // written to kite-sound.xml when not null
        const char* message;
    };
    // Keeps the string alive for the c_str() pointers in the table below.
    const std::string file = kConfig;
    // In order: no path, a path to no file, XML that breaks off, well-formed XML without an fx
    // element, and a sound with a number that is not finite. Just the fourth is silent, since
    // having no effects is no error.
    const Case cases[] = {
        {"", nullptr, "No path in sim/sound/path"},
        {"Aircraft/kite/none.xml", nullptr, "File not found: 'Aircraft/kite/none.xml"},
        {file.c_str(), "<fx><engine>", "Error reading file '"},
        {file.c_str(), "<PropertyList><sounds/></PropertyList>", nullptr},
        {file.c_str(),
         "<PropertyList><fx><e><name>e</name><path>engine.wav</path><position><x>nan</x></position></e></fx>"
         "</PropertyList>",
         "Sounds/kite-sound.xml': sound 'e': element /fx/e/position/x is not a finite number ('nan')"},
    };
    for (const Case& c : cases) {
        if (c.body)
            avtest::writeFile(folder / "kite-sound.xml", c.body);
        props()->setStringValue("/sim/sound/path", c.path);
        // Opened before the AVFX is created, so that messages from the constructor are caught as
        // well as those from init.
        avtest::LogCapture log(KS_ALERT);
        KSSharedPtr<AVFX> fx = new AVFX("fx");
        fx->init();
        EXPECT_TRUE(fx->sounds().empty()) << c.path;
        const std::vector<avtest::LoggedMessage> messages = log.take();
        if (c.message)
            EXPECT_TRUE(avtest::LogCapture::contains(messages, c.message)) << c.path;
        else
            EXPECT_TRUE(messages.empty()) << c.path;
        frame();  // it still updates
        // The next case registers a group under the same name, so this one has to leave the
        // manager first.
        fx->unbind();
    }

    // Without a sound subsystem the effects are inert.
    globals->getSubsystemMgr()->remove("sound");
    // With no sound subsystem to be found the group stays unattached, and init and update must
    // still be callable without effect.
    KSSharedPtr<AVFX> inert = new AVFX("fx");
    EXPECT_FALSE(inert->is_attached());
    inert->init();
    inert->update(kFrame);
    EXPECT_TRUE(inert->sounds().empty());
}

TEST_F(FXTest, ThePetrelsSoundsLoadAndFollowTheEngine)
{
    // Points the data root at the source tree's data, so this test reads the shipped aircraft
    // files and not the fixture's folder.
    globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
    props()->setStringValue("/sim/sound/path", "Aircraft/petrel/Sounds/petrel-sound.xml");
    KSSharedPtr<AVFX> fx = new AVFX("fx");
    fx->set_position(kAircraft);
    fx->init();
    EXPECT_EQ(fx->sounds().size(), 4u);
    props()->setDoubleValue("/engines/engine[0]/rpm", 2300);
    frames(2);
    EXPECT_TRUE(fx->is_playing("engine"));
    EXPECT_FALSE(fx->is_playing("wind"));
    fx->unbind();

    // The files are what the tool makes.
    int status = -1;
    // The script's exit status is the result: 0 means that --check found nothing to object to.
    // Starting from -1 makes a run that sets no status fail.
    soundtest::run({"python3", std::string(VANESIM_SOURCE_DATA_DIR) + "/../tools/make_petrel_sounds.py", "--check",
                    std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel/Sounds"},
                   &status);
    EXPECT_EQ(status, 0);
}
