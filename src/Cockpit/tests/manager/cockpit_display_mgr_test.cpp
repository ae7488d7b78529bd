// The "cockpit-displays" subsystem: the members it makes from an instrumentation file, their
// names, and what it logs and keeps when the file is missing or broken.

#include "src/Cockpit/cockpit_display_mgr.hpp"

#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/radar/radar_display.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using aerovane::CockpitDisplayManager;

namespace {

// Gives each test a data root with an Aircraft folder in it. A test writes a file there, points
// /sim/instrumentation/path at it and calls start().
class DisplayManager : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
        keelson::Dir(data / "Aircraft").create(0755);
    }
    void TearDown() override
    {
        // A test that never called start() leaves `made` null. The removal has to come before the
        // base class's TearDown, while the subsystem manager can still be reached through
        // `globals`.
        if (made)
            globals->getSubsystemMgr()->remove("cockpit-displays");
        made = nullptr;
        AVPanelTextureCache::clear();
        GlobalsTest::TearDown();
    }
    void write(const std::string& name, const std::string& text)
    {
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before a manager can read it.
        std::ofstream(((data / "Aircraft") / name).utf8Str()) << text;
    }
    /// The manager as start-up makes it: from the registry, in the display group, bound.
    CockpitDisplayManager& start()
    {
        KSSharedPtr<KSSubsystem> subsystem = KSSubsystemMgr::create("cockpit-displays");
        // A plain pointer that owns nothing: once start() returns, the subsystem manager's
        // reference keeps the object alive until TearDown removes it.
        made = dynamic_cast<CockpitDisplayManager*>(subsystem.get());
        EXPECT_TRUE(made) << "the manager registers itself under its name";
        globals->getSubsystemMgr()->add("cockpit-displays", subsystem, KSSubsystemMgr::DISPLAY, 0.0);
        made->bind();
        return *made;
    }

    CockpitDisplayManager* made = nullptr;
};

// Positions count every element from zero, so <adf> takes 0 without making a display and the first
// radar becomes instrument-1. The third element is called after its tag for want of a <name>.
// Numbers 1 and 2 show as [1] and [2], while an explicit 0 adds no suffix, just like no number at
// all.
const char* kFile = "<PropertyList>"
                    "<adf><name>adf</name></adf>"
                    "<radar><name>radar</name></radar>"
                    "<radar><name>wx2</name><number>1</number></radar>"
                    "<navigation-display><number>2</number></navigation-display>"
                    "<radar><number>0</number><name>wx3</name></radar>"
                    "</PropertyList>";

} // namespace

TEST_F(DisplayManager, MakesTheDisplayElementsNamedByPositionNameAndNumber)
{
    write("instruments.xml", kFile);
    avSetString("/sim/instrumentation/path", "Aircraft/instruments.xml");
    CockpitDisplayManager& mgr = start();
    // One call has to finish the whole initialisation; the test never calls again for a remainder.
    EXPECT_EQ(mgr.incrementalInit(), KSSubsystem::INIT_DONE);
    const std::vector<std::string> names = {"instrument-1-radar", "instrument-2-wx2[1]",
                                            "instrument-3-navigation-display[2]", "instrument-4-wx3"};
    // Both lists must follow the order of the elements in the file.
    EXPECT_EQ(mgr.displayNames(), names);
    EXPECT_EQ(mgr.member_names(), names);
    EXPECT_TRUE(dynamic_cast<wxRadarBg*>(mgr.get_subsystem("instrument-2-wx2[1]")));
    auto* nd = dynamic_cast<NavDisplay*>(mgr.get_subsystem("instrument-3-navigation-display[2]"));
    ASSERT_TRUE(nd);
    // The members were initialised: the display has its gauge and its instrument node.
    EXPECT_TRUE(nd->gauge());
    // The <number> also picks the index of the property node, here nd[2]. The file gives no range,
    // so the 40 checked next comes from the display's own initialisation.
    EXPECT_EQ(nd->instrumentNode(), avGetNode("/instrumentation/nd[2]"));
    EXPECT_DOUBLE_EQ(nd->instrumentNode()->getDoubleValue("range"), 40.0);
    mgr.update(0.1);
}

// One manager goes through five init() calls with only the path property changed between them, so
// each step starts from the members the last one left.
TEST_F(DisplayManager, MissingPathsAndFilesAreLoggedAndBrokenFilesKeepWhatWasMade)
{
    {
        // Each capture ends with its block, which keeps the two messages apart.
        avtest::LogCapture log;
        CockpitDisplayManager& mgr = start();
        mgr.init();
        EXPECT_TRUE(mgr.displayNames().empty());
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "No instrumentation model specified for this model!"));
    }
    {
        avtest::LogCapture log;
        avSetString("/sim/instrumentation/path", "Aircraft/absent.xml");
        made->init();
        EXPECT_TRUE(made->displayNames().empty());
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "CockpitDisplaysManager: Missing instrumentation file at:"));
    }
    write("empty.xml", "<PropertyList/>");
    avSetString("/sim/instrumentation/path", "Aircraft/empty.xml");
    made->init();
    EXPECT_EQ(made->memberCount(), 0u);

    write("instruments.xml", kFile);
    avSetString("/sim/instrumentation/path", "Aircraft/instruments.xml");
    // Four members are made first, so that the broken file has something to lose. The count must
    // then stay at 4, neither emptied nor doubled.
    made->init();
    ASSERT_EQ(made->memberCount(), 4u);
    write("broken.xml", "<PropertyList><radar>");
    avSetString("/sim/instrumentation/path", "Aircraft/broken.xml");
    avtest::LogCapture log;
    made->init();
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Failed to load instrumentation system model: "));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "broken.xml:"));
    EXPECT_EQ(made->memberCount(), 4u);
}
