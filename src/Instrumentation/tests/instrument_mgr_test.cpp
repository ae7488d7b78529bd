// The instrument manager: members by element and position from the aircraft's
// instrumentation file, the default GPS, the cockpit displays' elements left alone, the
// classic or component navigation radio, and what a bad file or a failing instrument leaves.
#include "src/Instrumentation/instrument_mgr.hpp"

#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/nav_radio_component.hpp"
#include "src/Instrumentation/radios/transponder.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Each test gets fresh globals with the data root at `data`, then writes an instrumentation file
// below it and builds a manager from that file. The allowed paths are initialised last in SetUp,
// once the data root they are used with is in place.
class InstrumentMgrTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
    }
    // The body goes in unescaped, so a test can supply malformed XML on purpose. The path property
    // is relative to the data root, and it must be set before the manager is initialised, so call
    // this first.
    void write(const std::string& body)
    {
        avtest::writeFile(data / "Aircraft/test/Systems/instrumentation.xml", "<PropertyList>" + body + "</PropertyList>");
        avSetString("/sim/instrumentation/path", "Aircraft/test/Systems/instrumentation.xml");
    }
    // Counts messages that contain the text, not occurrences within a message: each comparison
    // adds 0 or 1. A bare prefix therefore totals all messages of that sort.
    static int count(const std::vector<avtest::LoggedMessage>& log, const std::string& text)
    {
        int n = 0;
        for (const avtest::LoggedMessage& m : log)
            n += m.text.find(text) != std::string::npos;
        return n;
    }
};

TEST_F(InstrumentMgrTest, ElementsBecomeMembersByPositionAndTheDefaultGpsComesLast)
{
    // Positions count every element, including those that make no member: adf is 0, radar 1, clock
    // 2, ADF 3, nav-radio 4 and KT-70 5. The names expected below therefore skip 1 and 3.
    write("<adf/><radar/><clock/><ADF/><nav-radio><name>nav</name><number>1</number></nav-radio><KT-70/>");
    avtest::LogCapture log(KS_DEBUG);
    // Made by its registered name rather than with `new`, so the test also covers the
    // registration. The cast then shows that the name yields this manager.
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("instrumentation");
    auto* mgr = dynamic_cast<AVInstrumentMgr*>(made.get());
    ASSERT_NE(mgr, nullptr);
    mgr->bind();
    EXPECT_EQ(mgr->incrementalInit(), KSSubsystem::INIT_DONE);
    // A configured name replaces the element name and number 1 shows as [1]. The default GPS has
    // no element, hence no "instrument-" prefix or position.
    EXPECT_EQ(mgr->member_names(),
              (Names{"instrument-0-adf", "instrument-2-clock", "instrument-4-nav[1]", "instrument-5-KT-70", "gps[0]"}));
    const auto messages = log.take();
    // The two counts work together: one unknown element in all, and it is ADF. Element names are
    // thus case-sensitive, while radar is passed over with no message.
    EXPECT_EQ(count(messages, "Unknown top level section in instrumentation: "), 1);
    EXPECT_EQ(count(messages, "Unknown top level section in instrumentation: ADF"), 1);
    EXPECT_EQ(count(messages, "radar"), 0);
    EXPECT_EQ(count(messages, "KT-70 legacy instrument compatibility. Please update aircraft to use transponder directly"), 1);
    EXPECT_EQ(count(messages, "creating default GPS instrument"), 1);
    EXPECT_EQ(count(messages, "Reading instruments from "), 1);
    EXPECT_DOUBLE_EQ(mgr->member("instrument-0-adf")->min_step_sec, 0.15);
    EXPECT_DOUBLE_EQ(mgr->member("instrument-2-clock")->min_step_sec, 0.25);
    EXPECT_DOUBLE_EQ(mgr->member("instrument-5-KT-70")->min_step_sec, 0.2);
    EXPECT_NE(dynamic_cast<Transponder*>(mgr->get_subsystem("instrument-5-KT-70")), nullptr);
    EXPECT_NE(dynamic_cast<AVNavRadio*>(mgr->get_subsystem("instrument-4-nav[1]")), nullptr);
    EXPECT_FALSE(mgr->hasExplicitGps());
    // Every member was initialised: the GPS publishes its node.
    EXPECT_NE(avGetNode("/instrumentation/gps/serviceable"), nullptr);
    // 0.3 s is longer than the steps checked above, the largest being 0.25 s.
    mgr->update(0.3);
    mgr->shutdown();
    mgr->unbind();
}

TEST_F(InstrumentMgrTest, GpsElementAnywhereSuppressesTheDefaultOne)
{
    // The gps element stands second of four, so the result does not depend on it being first or
    // last. The names below hold instrument-1-gps and no gps[0].
    write("<clock/><gps><name>gps</name></gps><mk-viii/><tcas/>");
    AVInstrumentMgr mgr;
    mgr.bind();
    mgr.init();
    EXPECT_EQ(mgr.member_names(), (Names{"instrument-0-clock", "instrument-1-gps", "instrument-2-mk-viii", "instrument-3-tcas"}));
    EXPECT_TRUE(mgr.hasExplicitGps());
    // The ground proximity computer runs every frame: its timers and voices are frame-exact.
    EXPECT_DOUBLE_EQ(mgr.member("instrument-2-mk-viii")->min_step_sec, 0.0);
    EXPECT_DOUBLE_EQ(mgr.member("instrument-3-tcas")->min_step_sec, 0.0);  // it counts its own second
    mgr.update(0.5);
    mgr.unbind();
}

TEST_F(InstrumentMgrTest, UseNewNavRadioPicksTheComponentRadio)
{
    write("<nav-radio/>");
    // Set before the manager exists, because the choice of radio is made while the members are
    // built. The same element without this switch gives an AVNavRadio in the first test.
    avSetBool("/instrumentation/use-new-navradio", true);
    AVInstrumentMgr mgr;
    mgr.bind();
    mgr.init();
    EXPECT_NE(dynamic_cast<Instrumentation::NavRadioImpl*>(mgr.get_subsystem("instrument-0-nav-radio")), nullptr);
    mgr.unbind();
}

TEST_F(InstrumentMgrTest, FileFailures)
{
    // The order of the cases matters, since properties and files persist from one to the next: the
    // case without a path must come first. An unusable path leaves no members at all, not even the
    // default GPS. A file that exists but does not parse still gets gps[0], though its valid clock
    // element is lost with the rest. Paths leading outside the data root are reported as missing.
    struct Case {
        const char* path;  // null: no path property
        const char* body;  // null: no file written
        const char* message;
        Names members;
    } cases[] = {
        {nullptr, nullptr, "No instrumentation model specified for this model!", {}},
        {"Aircraft/test/Systems/missing.xml", nullptr, "Missing instrumentation file at:Path", {}},
        {"/etc/hostname", nullptr, "Missing instrumentation file at:Path \"/etc/hostname\"", {}},
        {"../../../../../../../etc/hostname", nullptr, "Missing instrumentation file at:", {}},
        {"Aircraft/test/Systems/instrumentation.xml", "", "creating default GPS instrument", {"gps[0]"}},
        {"Aircraft/test/Systems/instrumentation.xml", "<clock/><adf>", "Failed to load instrumentation system model: ",
         {"gps[0]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        if (c.body)
            avtest::writeFile(data / "Aircraft/test/Systems/instrumentation.xml",
                              std::string("<PropertyList>") + c.body + "</PropertyList>");
        // A null path leaves the property as it was, which is unset only in the first case.
        if (c.path)
            avSetString("/sim/instrumentation/path", c.path);
        avtest::LogCapture log(KS_INFO);
        KSSharedPtr<AVInstrumentMgr> mgr(new AVInstrumentMgr);
        mgr->bind();
        mgr->init();
        EXPECT_EQ(mgr->member_names(), c.members);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.message));
        mgr->unbind();
    }
}

TEST_F(InstrumentMgrTest, ThrowingInstrumentKeepsTheMembersBeforeIt)
{
    avRegisterInstrumentKind({"test-broken", [](KSPropertyNode*) -> KSSharedPtr<KSSubsystem> {
                                  throw ks_exception("broken on purpose", "test");
                              }, 0});
    // The throwing element is third, with a gps element after it. Building stops at the throw, so
    // instrument-3-gps is never made and the default gps[0] takes its place, while clock and adf
    // stay and are still initialised.
    write("<clock/><adf/><test-broken/><gps/>");
    avtest::LogCapture log(KS_ALERT);
    AVInstrumentMgr mgr;
    mgr.bind();
    mgr.init();
    EXPECT_EQ(mgr.member_names(), (Names{"instrument-0-clock", "instrument-1-adf", "gps[0]"}));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Failed to load instrumentation system model: "));
    EXPECT_NE(avGetNode("/instrumentation/clock/serviceable"), nullptr);  // initialised
    mgr.unbind();
}

} // namespace
