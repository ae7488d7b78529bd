// Range, select and timed: which objects are drawn for a given time, distance or condition.

#include "anim_test_scene.hpp"

#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/model/range_animation.hpp"
#include "keelson/scene/model/timed_animation.hpp"

#include <osg/LOD>
#include <osg/Switch>

#include <cfloat>
#include <functional>

namespace {

using anim_test::Scene;

// The names of the nodes a visitor of the given mode reaches.
std::vector<std::string> reached(osg::Node& root, osg::NodeVisitor::TraversalMode mode)
{
    // Only the apply for osg::Node is overridden; OSG's applies for groups, switches and LODs fall
    // back to it, so those nodes are recorded too. `traverse` carries the walk down under the
    // visitor's mode; without it the list would end at the root.
    struct Names : osg::NodeVisitor {
        explicit Names(TraversalMode m) : osg::NodeVisitor(m) {}
        void apply(osg::Node& node) override
        {
            if (!node.getName().empty())
                names.push_back(node.getName());
            traverse(node);
        }
        std::vector<std::string> names;
    } names(mode);
    root.accept(names);
    return names.names;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The position of the child that is on, -1 for none or several.
int onlyChildOn(const osg::Switch& sw)
{
    // `on` goes from -1 to the index of the first child that is on, and to -2 at a second one.
    // Keeping -2 apart from -1 stops a third child from being taken for the first: with children
    // 0, 1 and 2 on it runs 0, -2, -2 and the result is -1.
    int on = -1;
    for (unsigned i = 0; i < sw.getNumChildren(); ++i)
        if (sw.getValue(i))
            on = on == -1 ? int(i) : -2;
    return on < 0 ? -1 : on;
}

TEST(VisibilityAnimations, ShowWhatTheirTimeDistanceOrConditionSays)
{
    // Each case gives the objects put in the scene, the animation element that picks them by name,
    // and a check that drives the updates itself, so the case decides which times and property
    // values are seen.
    struct Case {
        const char* what;
        std::vector<std::string> objects;
        const char* xml;
        std::function<void(Scene&, const std::vector<std::string>& log)> check;
    };
    const Case cases[] = {
        {"timed: three children of a second each, updated every 0.1 s", {"a", "b", "c"},
         "<type>timed</type><object-name>a</object-name><object-name>b</object-name><object-name>c</object-name>"
         "<duration-sec>1</duration-sec>",
         [](Scene& s, const std::vector<std::string>&) {
             auto* sw = s.child<osg::Switch>();
             ASSERT_NE(sw, nullptr);
             EXPECT_EQ(sw->getName(), "timed animation node");
             std::vector<int> on;
             // Updates come at 0, 0.1 and so on up to 3.1 s, and on[n] is the child shown after n
             // tenths. The steps checked lie clear of 1, 2 and 3 s, where the rounding of step *
             // 0.1 could move the change by one update.
             for (int step = 0; step <= 31; ++step) {
                 s.update(step * 0.1);
                 on.push_back(onlyChildOn(*sw));
             }
             EXPECT_EQ(on[0], 0) << "the first update only notes the time";
             EXPECT_EQ(on[9], 0);
             EXPECT_EQ(on[15], 1);
             EXPECT_EQ(on[25], 2) << "after the update at 2.5 s";
             EXPECT_EQ(on[31], 0) << "round again after 3.1 s";
         }},
        {"timed: a branch duration of its own, and one of 0 counting as 0.01 s", {"a", "b"},
         "<type>timed</type><object-name>a</object-name><object-name>b</object-name>"
         "<duration-sec>1</duration-sec><branch-duration-sec>0</branch-duration-sec>",
         [](Scene& s, const std::vector<std::string>&) {
             auto* sw = s.child<osg::Switch>();
             s.update(0);
             // Child a's own duration of 0 becomes 0.01 s, so at 0.02 s child b is already on. b
             // lasts the common 1 s, from 0.01 to 1.01 s, hence it is still on at 1.0 and over at
             // 1.015.
             s.update(0.02);
             EXPECT_EQ(onlyChildOn(*sw), 1);
             s.update(1.0);
             EXPECT_EQ(onlyChildOn(*sw), 1);
             s.update(1.015);
             EXPECT_EQ(onlyChildOn(*sw), 0);
         }},
        {"timed: a jump of a million seconds lands where child-by-child stepping would", {"a", "b", "c"},
         "<type>timed</type><object-name>a</object-name><object-name>b</object-name><object-name>c</object-name>",
         [](Scene& s, const std::vector<std::string>&) {
             auto* sw = s.child<osg::Switch>();
             // No duration is given here, so the numbers rest on a default of 1 s for each child.
             // This first update sets the time from which the jump is measured.
             s.update(0);
             s.update(1e6 + 1.5); // 333333 whole rounds of 3 s and 2.5 s more
             EXPECT_EQ(onlyChildOn(*sw), 2);
         }},
        {"timed: without children it shows nothing and says so once", {},
         "<type>timed</type><object-name>missing</object-name>",
         [](Scene& s, const std::vector<std::string>&) {
             osg::ref_ptr<osg::Switch> sw = new osg::Switch;
             // The callback is put on an empty switch by hand, with a file name of its own to look
             // for in the log. Three updates must give one report, not three.
             sw->setUpdateCallback(new KSTimedAnimation::UpdateCallback(*anim_test::element(""), "empty.xml"));
             s.root->addChild(sw.get());
             model_test::IoLog log;
             for (int i = 0; i < 3; ++i)
                 s.update(i);
             int reports = 0;
             for (const std::string& m : log.take())
                 reports += m.find("no objects to switch in file: empty.xml") != std::string::npos;
             EXPECT_EQ(reports, 1);
         }},
        {"range: without condition or properties the LOD keeps its scaled fixed range", {"light"},
         "<type>range</type><object-name>light</object-name><min-m>10</min-m><min-factor>2</min-factor>"
         "<min-offset>100</min-offset><max-m>300</max-m><max-factor>3</max-factor>",
         [](Scene& s, const std::vector<std::string>&) {
             auto* lod = s.child<osg::LOD>();
             ASSERT_NE(lod, nullptr);
             EXPECT_EQ(lod->getName(), "range animation node");
             EXPECT_EQ(lod->getUpdateCallback(), nullptr);
             s.update();
             // 10 * 2 = 20 and 300 * 3 = 900: fixed limits take their factors, while min-offset
             // leaves no trace, or the minimum would be 120.
             EXPECT_EQ(lod->getMinRange(0), 20.0f);
             EXPECT_EQ(lod->getMaxRange(0), 900.0f);
             EXPECT_EQ(lod->getChild(0)->getName(), "range animation group");
             EXPECT_EQ(lod->getRangeMode(), osg::LOD::DISTANCE_FROM_EYE_POINT);
         }},
        {"range: a property limit takes factor and offset; a failing condition shows at any distance",
         {"light"},
         "<type>range</type><object-name>light</object-name><max-property>/detail</max-property>"
         "<max-factor>2</max-factor><max-offset>5</max-offset><min-m>1</min-m>"
         "<condition><property>/on</property></condition>",
         [](Scene& s, const std::vector<std::string>&) {
             auto* lod = s.child<osg::LOD>();
             s.props->setBoolValue("/on", true);
             s.props->setDoubleValue("/detail", 100);
             s.update();
             EXPECT_EQ(lod->getMinRange(0), 1.0f);
             // 100 * 2 + 5 = 205; the minimum comes from min-m and has no factor, so it stays 1.
             EXPECT_EQ(lod->getMaxRange(0), 205.0f);
             s.props->setDoubleValue("/detail", NAN);
             s.update();
             EXPECT_EQ(lod->getMaxRange(0), 205.0f) << "a limit that is no number keeps the last range";
             s.props->setBoolValue("/on", false);
             s.update();
             EXPECT_EQ(lod->getMinRange(0), 0.0f);
             EXPECT_EQ(lod->getMaxRange(0), FLT_MAX);
         }},
        {"select: under a false condition only visitors of every child reach the objects", {"gear"},
         "<type>select</type><object-name>gear</object-name><condition><property>/gear/down</property></condition>",
         [](Scene& s, const std::vector<std::string>&) {
             EXPECT_EQ(s.root->getChild(0)->getName(), "select animation node");
             s.props->setBoolValue("/gear/down", false);
             s.update();
             EXPECT_FALSE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN), "gear"));
             EXPECT_TRUE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), "gear"));
             s.props->setBoolValue("/gear/down", true);
             EXPECT_FALSE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN), "gear"))
                 << "culls use what the last update found";
             s.update();
             EXPECT_TRUE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN), "gear"));
         }},
        {"select: without a condition the objects leave the model", {"gear", "wing"},
         "<type>select</type><object-name>gear</object-name>",
         [](Scene& s, const std::vector<std::string>&) {
             // Even a visitor of all children must miss gear, which tells removal from mere
             // hiding; wing is not named by the animation and must stay.
             EXPECT_FALSE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), "gear"));
             EXPECT_TRUE(has(reached(*s.root, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), "wing"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scene for each case keeps property values, times and animations of one case out of
        // the next. The objects have to be there before `animate`, which picks them by name, and
        // the log starts after them so that adding them leaves nothing in it.
        Scene s;
        for (const std::string& name : c.objects)
            s.add(name);
        model_test::IoLog log;
        s.animate(c.xml);
        c.check(s, log.take());
    }
}

} // namespace
