// The KLN89 unit: pages chosen by the outer knob, the message display, the ALT and NRST
// pages and back, direct-to through the DIR page, the display colour under the photocell,
// its commands (registered once, always reaching the live unit) and the panel reader making
// it and handing it each new panel's screen.
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Cockpit/panel/special_instrument.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The unit is built by each test through makeUnit() or by the panel reader, not in SetUp, so a
// test can look at the state before one exists. Two VORs one degree apart on the equator give a
// distance that is easy to check.
class Kln89Test : public gpstest::UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        vor("VRA", 0.0, 0.0);
        vor("VRB", 0.0, 1.0);
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
    }
    void TearDown() override
    {
        // The pointer is null when a test let the panel reader make the unit. Otherwise the unit
        // is unbound from the properties before it is released, and both happen before the base
        // fixture is taken down.
        if (kln89) {
            kln89->unbind();
            kln89.reset();
        }
        UnitTest::TearDown();
    }
    KLN89& makeUnit()
    {
        // The fixture owns the unit, so the returned reference is good until kln89 is reset or
        // makeUnit() runs again. init() comes after bind(), and it is init() that registers the
        // commands. The update of zero seconds draws a first frame, so frameText() has something
        // to read.
        kln89 = new KLN89(area);
        kln89->bind();
        kln89->init();
        kln89->update(0.0);
        return *kln89;
    }
    static bool run(const std::string& command)
    {
        // The result tells whether the command could be run, not whether a unit acted on it: it is
        // also true when the command is registered but no unit is there.
        return theGlobalState->getCommandMgr()->execute(command, nullptr, nullptr);
    }

    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> kln89;
};

TEST_F(Kln89Test, TheOuterKnobWrapsThroughTheElevenPages)
{
    KLN89& u = makeUnit();
    ASSERT_EQ(u._pages.size(), 11u);
    EXPECT_EQ(u.activePage()->GetName(), "APT");
    // The first six characters of this row are the left field: the page's name and subpage, or
    // *CRSR* while the cursor is on.
    EXPECT_EQ(u.frameText(1, 0).substr(0, 6), "APT 1 ");
    u.Knob1Left1();
    EXPECT_EQ(u._curPage, 10);
    EXPECT_EQ(u.activePage()->GetName(), "OTH");
    u.Knob1Right1();
    EXPECT_EQ(u._curPage, 0);
    EXPECT_EQ(u.activePage()->GetName(), "APT");
    // The turn starts from APT, so the list begins with VOR and ends with APT after eleven steps,
    // passing the wrap once.
    const char* names[] = {"VOR", "NDB", "INT", "USR", "ACT", "NAV", "FPL", "CAL", "SET", "OTH", "APT"};
    for (const char* name : names) {
        u.Knob1Right1();
        EXPECT_EQ(u.activePage()->GetName(), name);
    }
    // With the cursor on, the outer knob moves the cursor and the page stays.
    u.CrsrPressed();
    EXPECT_EQ(u.frameText(1, 0).substr(0, 6), "*CRSR*");
    u.Knob1Left1();
    EXPECT_EQ(u.activePage()->GetName(), "APT");
}

TEST_F(Kln89Test, MsgShowsTheOldestMessageAndTheNextMsgDiscardsIt)
{
    KLN89& u = makeUnit();
    // With an empty stack the key still opens the message display, and the next press closes it.
    u.MsgPressed();
    u.update(0.1);
    EXPECT_EQ(u.frameText(0, 2), "     No Message       ");
    u.MsgPressed();
    EXPECT_FALSE(u._dispMsg);

    u._messageStack.push_back("GPS Course is 090");
    u._messageStack.push_back("*Timer Expired");
    // The property is already true without an update after the push, and it goes false again once
    // the stack is empty.
    EXPECT_TRUE(avGetBool("/instrumentation/gps/message-alert"));
    // One entry for each press. A text is what the press shows; nullptr marks a press that closes
    // the display and drops the message just seen, so two messages take four presses.
    const char* shown[] = {"GPS Course is 090", nullptr, "*Timer Expired", nullptr};
    for (const char* text : shown) {
        u.MsgPressed();
        u.update(0.1);
        if (text) {
            EXPECT_TRUE(u._dispMsg);
            EXPECT_EQ(u.frameText(0, 3).substr(0, std::string(text).size()), text);
            EXPECT_EQ(u.frameText(1, 0), std::string(22, ' ')) << "no page under it";
        } else {
            EXPECT_FALSE(u._dispMsg);
        }
    }
    EXPECT_TRUE(u._messageStack.empty());
    EXPECT_FALSE(avGetBool("/instrumentation/gps/message-alert"));
}

TEST_F(Kln89Test, AltAndNrstReturnToThePageWithItsCursorState)
{
    KLN89& u = makeUnit();
    u.Knob1Right1();
    ASSERT_EQ(u.activePage()->GetName(), "VOR");
    // _entPending serves as a probe here: a page that is told it loses the focus clears it. It is
    // set on the VOR page before leaving, and later on the NRST page, to see which of them is
    // told.
    u.activePage()->_entPending = true;
    u.NrstPressed();
    EXPECT_EQ(u.activePage()->GetName(), "NRST");
    // NRST turns the cursor on for itself. The state from before, off in this case, is kept and
    // comes back with the page.
    EXPECT_EQ(u._cursorActive, 1);
    EXPECT_FALSE(u._pages[1]->_entPending) << "the page left is told";
    u._nrstPage->_entPending = true;
    u.NrstPressed();
    EXPECT_EQ(u.activePage()->GetName(), "VOR");
    EXPECT_EQ(u._cursorActive, 0);
    EXPECT_TRUE(u._nrstPage->_entPending) << "the NRST page is not told it is left";

    u.AltPressed();
    EXPECT_EQ(u.activePage()->GetName(), "ALT");
    EXPECT_EQ(u.activePage()->GetSubPage(), 0);
    EXPECT_EQ(u._cursorActive, 1);
    u.AltPressed();
    // The first press opens ALT on its first subpage, the second moves to the other one, and the
    // third goes back to the page and cursor state from before.
    EXPECT_EQ(u.activePage()->GetSubPage(), 1);
    u.AltPressed();
    EXPECT_EQ(u.activePage()->GetName(), "VOR");
    EXPECT_EQ(u._cursorActive, 0);
    // CRSR on the NRST page only ends the message display.
    u.NrstPressed();
    u._dispMsg = true;
    u.CrsrPressed();
    EXPECT_FALSE(u._dispMsg);
    EXPECT_EQ(u._cursorActive, 1);
}

TEST_F(Kln89Test, DirectToProposesThePagesWaypointAndEntFliesToIt)
{
    fly(0.0, 0.0);
    KLN89& u = makeUnit();
    // The identifier is put on the APT page although VRB is a VOR; D-> takes whatever identifier
    // the active page gives.
    u._activePage->SetId("VRB");
    u.update(0.0);
    u.DtoPressed();
    EXPECT_EQ(u.activePage()->GetName(), "DIR");
    EXPECT_EQ(u.activePage()->GetId(), "VRB");
    EXPECT_EQ(u._cursorActive, 1);
    u.EntPressed();
    EXPECT_TRUE(u._dto);
    EXPECT_EQ(u._activeWaypoint.id, "VRB");
    EXPECT_EQ(u.activePage()->GetName(), "NAV");
    EXPECT_EQ(u._cursorActive, 0);
    u.update(0.5);
    EXPECT_FALSE(u._navFlagged) << "no plan needed";
    // _dist2Act is in metres. One degree on the equator is 60 nm on a sphere of 60 nm to the
    // degree; the WGS84 ellipsoid would give about 60.1, outside the tolerance.
    EXPECT_NEAR(u._dist2Act / 1852.0, 60.0, 0.01);
    // On the CAL page (no waypoint page) D-> proposes the active waypoint; CLR blanks it and
    // ENT then cancels the direct-to.
    for (int i = 0; i < 2; ++i)
        u.Knob1Right1();
    // The direct-to ended on NAV, so two steps pass FPL and arrive at CAL.
    ASSERT_EQ(u.activePage()->GetName(), "CAL");
    u.DtoPressed();
    EXPECT_EQ(u.activePage()->GetId(), "VRB");
    u.ClrPressed();
    u.EntPressed();
    EXPECT_FALSE(u._dto);
}

TEST_F(Kln89Test, TheObscuredPhotocellDimsTheRedByTheMinimumBrightness)
{
    KLN89& u = makeUnit();
    const struct {
        bool obscured;
        int minimum;
        float red;
    } cases[] = {{true, 4, 0.75f}, {true, 9, 1.0f}, {true, 1, 0.6f}, {false, 4, 1.0f}};
    // When obscured, the red rises by 0.05 for each step of the minimum, from 0.6 at 1 through
    // 0.75 at 4 to full at 9. Uncovered, it is full at a minimum of 4 as well.
    for (const auto& c : cases) {
        avSetBool("/instrumentation/kln89/photocell-obscured", c.obscured);
        u._minDisplayBrightness = c.minimum;
        u.update(0.1);
        EXPECT_FLOAT_EQ(u.displayColour()[0], c.red);
        EXPECT_EQ(u.displayColour()[1], 0.0f);
    }
}

TEST_F(Kln89Test, ABlinkingElementIsHiddenForAFifthOfEverySecond)
{
    KLN89& u = makeUnit();
    int hidden = 0;
    // 100 updates of 0.05 s make five seconds. A fifth of each second is four updates, 20 in all;
    // the margin of 2 allows for rounding in the summed time.
    for (int i = 0; i < 100; ++i) {
        u.update(0.05);
        hidden += u._blink;
    }
    EXPECT_NEAR(hidden, 20, 2);
}

TEST_F(Kln89Test, TheCommandsReachTheLiveUnitAndANewUnitTakesThemOver)
{
    // This has to come before the first makeUnit(), because init() registers the commands.
    EXPECT_FALSE(theGlobalState->getCommandMgr()->getCommand("kln89_msg_pressed"));
    KLN89& first = makeUnit();
    // The commands look the unit up under this subsystem name when they run, so a unit has to be
    // added here before they can reach it.
    globals->addSubsystem("kln89", &first, KSSubsystemMgr::GENERAL);
    ASSERT_TRUE(run("kln89_knob1left1"));
    EXPECT_EQ(first.activePage()->GetName(), "OTH");
    const std::vector<std::string> names = theGlobalState->getCommandMgr()->getCommandNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("kln89_", 0) == 0; }),
              12);

    // The unit goes (a reset) and a new one is made: its init finds the commands registered.
    globals->getSubsystemMgr()->remove("kln89");
    kln89->unbind();
    kln89.reset();
    EXPECT_TRUE(run("kln89_msg_pressed")) << "no unit: nothing happens";
    KLN89& second = makeUnit();
    globals->addSubsystem("kln89", &second, KSSubsystemMgr::GENERAL);
    ASSERT_TRUE(run("kln89_msg_pressed"));
    EXPECT_TRUE(second._dispMsg);
    ASSERT_TRUE(run("kln89_obs_pressed"));
    EXPECT_TRUE(second._obsMode);
    EXPECT_TRUE(avGetBool("/instrumentation/gps/obs-mode"));
    globals->getSubsystemMgr()->remove("kln89");
}

TEST_F(Kln89Test, ThePanelMakesTheUnitOnceAndAReloadedPanelsScreenIsTheOneDrawn)
{
    const auto read = [] {
        // The smallest panel that holds the unit: one special instrument with its name and place.
        // Reading it is what makes the unit, so the fixture's kln89 stays null in this test.
        KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
        std::istringstream input("<PropertyList><instruments><special-instrument><name>KLN89 GPS</name>"
                                 "<x>720</x><y>105</y></special-instrument></instruments></PropertyList>");
        readProperties(input, root.get());
        return readPanel(root.get());
    };
    KSSharedPtr<AVPanel> panel = read();
    ASSERT_TRUE(panel);
    auto* unit = dynamic_cast<KLN89*>(theGlobalState->getSubsystem("kln89"));
    ASSERT_TRUE(unit);
    auto* place = dynamic_cast<AVSpecialInstrument*>(panel->instruments()[0].get());
    ASSERT_TRUE(place);
    EXPECT_EQ(unit->display(), place->area());
    // The x of the panel file has reached the screen area the unit draws on.
    EXPECT_EQ(unit->display()->screenX(), 720);

    KSSharedPtr<AVPanel> reloaded = read();
    auto* again = dynamic_cast<AVSpecialInstrument*>(reloaded->instruments()[0].get());
    EXPECT_EQ(theGlobalState->getSubsystem("kln89"), unit) << "one unit";
    // The second read found the unit already there and gave it the new panel's area to draw on.
    EXPECT_EQ(unit->display(), again->area());
    // The old panel's place keeps its own screen alive: nothing dangles once the unit moved.
    panel.reset();
    unit->update(0.1);
    // The old panel is gone by now, so this drawing can only have been queued on the reloaded
    // panel's area.
    EXPECT_FALSE(unit->display()->queued().empty());
    globals->getSubsystemMgr()->remove("kln89");
}

} // namespace
