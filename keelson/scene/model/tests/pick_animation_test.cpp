// Pick animations: how objects are taken over (main, render and highlight groups, proxies),
// presses, repeats, releases and hovers of their callbacks, and preview loads without them.
#include "keelson/scene/model/pick_animation.hpp"

#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "model_test_support.hpp"
#include "pick_test_support.hpp"

#include <osg/Material>
#include <osg/PolygonMode>
#include <osgDB/WriteFile>

#include <fstream>
#include <iterator>

namespace {

using pick_test::adjustBinding;
using pick_test::PickTest;

// Applies pick animations to a small model, then checks the groups they put into the scene graph
// and the callbacks they hang on those groups. The fixture gives each test a fresh model and
// property root, animate() rewrites the model from XML, and replay() sends scripted events through
// it. Bindings leave their trace as property values below /test, which the tests read back.
// lastChild() finds the group an animation has just made, because that group ends up behind the
// untouched objects; it needs a group with at least one child.
osg::Group* lastChild(osg::Group* group) { return group->getChild(group->getNumChildren() - 1)->asGroup(); }

TEST_F(PickTest, AnObjectGoesUnderAMainGroupWithRenderAndHighlightGroups)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name>"
                        "<action><button>0</button>" + adjustBinding("/test/door") + "</action>"));
    osg::Group* main = lastChild(model.get());
    ASSERT_TRUE(main);
    EXPECT_EQ(main->getName(), "door");
    ASSERT_EQ(main->getNumChildren(), 2u);
    EXPECT_EQ(main->getChild(0)->getName(), "pick render group");
    osg::Group* highlight = main->getChild(1)->asGroup();
    EXPECT_EQ(highlight->getName(), "pick highlight group");
    EXPECT_EQ(highlight->getNodeMask(), 64u);
    EXPECT_EQ(highlight->getStateSet(), sharedHighlightStateSet());
    // The object is one node with two parents, not a copy, so whatever changes it shows in both
    // groups.
    EXPECT_EQ(highlight->getChild(0), main->getChild(0)->asGroup()->getChild(0)) << "both draw the same object";
    EXPECT_EQ(highlight->getChild(0)->getName(), "") << "later animations find the main group by the name";
    // The main group stands in for the door, so the count stays at two: the knob and the main
    // group.
    EXPECT_EQ(model->getNumChildren(), 2u);
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(main);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->getNumPickCallbacks(), 1u);
    EXPECT_EQ(data->getPickCallback(0)->getPriority(), 1);

    // The state set is shared by the highlight groups, so a change to its yellow emission or its
    // polygon mode would show on every highlighted object.
    osg::StateSet* highlightState = sharedHighlightStateSet();
    auto* material = dynamic_cast<osg::Material*>(highlightState->getAttribute(osg::StateAttribute::MATERIAL));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->getEmission(osg::Material::FRONT), osg::Vec4(1, 1, 0, 1));
    EXPECT_TRUE(highlightState->getAttribute(osg::StateAttribute::POLYGONMODE));
}

TEST_F(PickTest, AnInvisibleObjectIsDrawnOnlyAsTheHighlightAndAProxyGetsNoRenderGroup)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name><proxy-name>knob</proxy-name>"
                        "<visible>false</visible><action><button>0</button>" + adjustBinding("/test/door") + "</action>"));
    ASSERT_EQ(model->getNumChildren(), 2u);
    int mains = 0, proxies = 0;
    // The loop tells the two groups apart by name instead of by index, so the test doesn't depend
    // on the order in which the animation adds them.
    for (unsigned i = 0; i < model->getNumChildren(); ++i) {
        osg::Group* group = model->getChild(i)->asGroup();
        ASSERT_TRUE(group && KSSceneUserData::getSceneUserData(group));
        if (group->getName() == "door") {
            ++mains;
            // With no render group the highlight moves up to index 0, and the door is drawn only
            // by traversals whose mask includes 64.
            ASSERT_EQ(group->getNumChildren(), 1u);
            EXPECT_EQ(group->getChild(0)->getName(), "pick highlight group");
        } else {
            ++proxies;
            EXPECT_EQ(group->getNodeMask(), 64u);
            // The proxy's object keeps its own name, unlike the door, whose name passes to its
            // main group.
            EXPECT_EQ(group->getChild(0)->getName(), "knob");
        }
    }
    EXPECT_EQ(mains, 1);
    EXPECT_EQ(proxies, 1);
}

TEST_F(PickTest, PressesRepeatsAndReleasesFireTheirLists)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name>"
                        "<action><button>0</button><repeatable>true</repeatable><interval-sec>0.25</interval-sec>" +
                        adjustBinding("/test/down") + "<mod-up>" + adjustBinding("/test/up") + "</mod-up></action>"));
    // Starts at -1 so that the check for 0 skipped script lines also proves that replay() wrote
    // the count.
    int bad = -1;
    // Button 1 has no action, so its press leaves 0. Button 0 fires at once (1). Four updates add
    // up to 0.5 s and fire nothing; the fifth, at 0.625 s, fires (2), and two more, a further 0.25
    // s, fire again (3). The release runs only the mod-up list. Steps of 0.125 are exact in
    // binary, so no rounding can shift a repeat to another update.
    const std::string out = replay("set /test/down 0\ntarget door\npress 1 5 5\nprint /test/down\npress 0 5 5\nprint /test/down\n"
                                   "update 0.125\nupdate 0.125\nupdate 0.125\nupdate 0.125\nprint /test/down\n"
                                   "update 0.125\nprint /test/down\nupdate 0.125\nupdate 0.125\nprint /test/down\n"
                                   "release 0 5 5\nprint /test/down\nprint /test/up\n",
                                   &bad);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pick_test::printed(out), (std::vector<double>{0, 1, 1, 2, 3, 3, 1}))
        << "the press, the 5th update, every 2nd after it, nothing at the release";
}

TEST_F(PickTest, ARepeatIntervalOfZeroFiresInEveryUpdate)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name><action><button>0</button>"
                        "<repeatable>true</repeatable><interval-sec>0</interval-sec>" + adjustBinding("/test/down") +
                        "</action>"));
    // The press and the two updates make 3: with a zero interval the wait before the first repeat
    // falls away too, however short the update.
    EXPECT_EQ(pick_test::printed(replay("target door\npress 0 5 5\nupdate 0.01\nupdate 0.01\nprint /test/down\n")),
              (std::vector<double>{3}));
}

TEST_F(PickTest, DisabledBindingsAndFalseConditionsDeclinePresses)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name><condition><property>/test/on</property>"
                        "</condition><action><button>0</button>" + adjustBinding("/test/down") + "</action>"
                        "<action><button>1</button><binding><command>test-adjust</command><property>/test/x</property>"
                        "<condition><property>/test/never</property></condition></binding></action>"));
    const osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(lastChild(model.get()));
    ASSERT_EQ(data->getNumPickCallbacks(), 2u);
    // The condition reads /test/on, which doesn't exist yet and so counts as false. The callback
    // answers false, which tells the caller that the press was not taken.
    EXPECT_FALSE(data->getPickCallback(0)->buttonPressed(0, *event, {}));
    pick_test::root()->setBoolValue("test/on", true);
    EXPECT_TRUE(data->getPickCallback(0)->buttonPressed(0, *event, {}));
    // This comes after /test/on is set, so the animation's own condition holds and the refusal can
    // only come from the binding's condition on /test/never.
    EXPECT_FALSE(data->getPickCallback(1)->buttonPressed(1, *event, {})) << "no enabled binding";
}

TEST_F(PickTest, HoverPassesTheWindowPixels)
{
    ASSERT_TRUE(animate("<type>pick</type><object-name>door</object-name>"
                        "<hovered><binding><command>test-xy</command></binding></hovered>"));
    const KSSceneUserData* data = KSSceneUserData::getSceneUserData(lastChild(model.get()));
    ASSERT_EQ(data->getNumPickCallbacks(), 1u) << "one callback for the hover alone";
    // The texture position is set to 0.5 0.5 so that it can't be mistaken for the pixels 321 and
    // 123. The command records -1 for a missing argument, so an absent x or y would show as well.
    replay("target door\nuv 0.5 0.5\nhover 321 123\n");
    EXPECT_EQ(value("test/x"), 321);
    EXPECT_EQ(value("test/y"), 123);
    const osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    // A callback made for the hover alone has no button to answer to, so it must decline presses
    // and leave them to others.
    EXPECT_FALSE(data->getPickCallback(0)->buttonPressed(0, *event, {}));
}

TEST_F(PickTest, ProxyNamesAloneMakeNoCallbacks)
{
    ASSERT_TRUE(animate("<type>pick</type><proxy-name>door</proxy-name><action><button>0</button>" +
                        adjustBinding("/test/down") + "</action>"));
    // A proxy only accompanies a named object. Without an object-name the animation still counts
    // as applied, but no child of the model may carry user data.
    for (unsigned i = 0; i < model->getNumChildren(); ++i)
        EXPECT_FALSE(KSSceneUserData::getSceneUserData(model->getChild(i)));
}

// The preview option leaves pick animations out of a model file altogether.
TEST(PickPreview, APreviewLoadHasNoPickGroups)
{
    model_test::TempFolder folder("preview-dump");
    folder.copy(model_test::fixture("flap.ac"), "flap.ac");
    // The second animation has no type and only groups the flap under the name hinge. It is the
    // probe that animations other than picks survive the preview load.
    const std::string file = folder.write(
        "door.xml", "<PropertyList><path>flap.ac</path><animation><type>pick</type><object-name>flap</object-name>"
                    "<action><button>0</button><binding><command>null</command></binding></action></animation>"
                    "<animation><name>hinge</name><object-name>flap</object-name></animation></PropertyList>");
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    auto dump = [&](bool preview) {
        // Each load gets options of its own, so the preview string can't leak into the full load.
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
        options->setPropertyRoot(root.get());
        if (preview)
            options->setPluginStringData("Keelson::PREVIEW", "ON");
        osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(file), options.get()).second;
        // The checks in here are EXPECT, because ASSERT returns without a value and can't be used
        // in a lambda that returns a string. The null test before the write keeps a failed load
        // from being dereferenced.
        EXPECT_TRUE(node);
        // The osgt extension selects the text format, so group names and node masks can be
        // searched for as plain strings.
        const std::string out = folder.path(preview ? "preview.osgt" : "full.osgt");
        EXPECT_TRUE(node && osgDB::writeNodeFile(*node, out));
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string full = dump(false), preview = dump(true);
    // The full load must contain both strings; otherwise their absence from the preview would
    // prove nothing. The mask 0x40 is the 64 of the highlight and proxy groups.
    EXPECT_NE(full.find("pick highlight group"), std::string::npos);
    EXPECT_NE(full.find("NodeMask 0x40"), std::string::npos);
    // The trailing space matches the start of both the render and the highlight group's name.
    EXPECT_EQ(preview.find("pick "), std::string::npos);
    EXPECT_EQ(preview.find("NodeMask 0x40"), std::string::npos);
    EXPECT_NE(preview.find("\"hinge\""), std::string::npos) << "other animations stay";
}

} // namespace
