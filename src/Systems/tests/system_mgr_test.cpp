// The systems group: members by kind and position from the aircraft's systems file, and the
// file's failures.
#include "src/Systems/system_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives each test a data root of its own to hold the aircraft's systems file; the relative paths
// in the tests resolve against it.
class SystemMgrTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        avInitAllowedPaths();
    }
    // Wraps the body in the root element and points the path property at the file. Call it before
    // the manager is made, as the constructor is what reads the file.
    void write(const std::string& body)
    {
        avtest::writeFile(data / "Aircraft/test/Systems/systems.xml", "<PropertyList>" + body + "</PropertyList>");
        avSetString("/sim/systems/path", "Aircraft/test/Systems/systems.xml");
    }
};

TEST_F(SystemMgrTest, MembersAreNamedByKindAndPositionAndRunInFileOrder)
{
    // Positions count unknown elements too: hydraulic takes place 4 and is dropped, so the second
    // static becomes system5. With tau 0 a port shows the new pressure after a single update.
    write("<pitot/><static><tau>0</tau><serviceable>true</serviceable></static><vacuum/><electrical/>"
          "<hydraulic/><static><tau>0</tau><serviceable>true</serviceable></static>");
    // The capture has to exist before create(), since the unknown element is reported while the
    // file is read.
    avtest::LogCapture log(KS_ALERT);
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("systems");
    ASSERT_TRUE(made);
    auto* mgr = dynamic_cast<AVSystemMgr*>(made.get());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->member_names(),
              (std::vector<std::string>{"system0", "system1", "system2", "electrical3", "system5"}));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Ignoring unknown system: hydraulic"));
    // Both static ports share one property; the later one in the file writes last.
    mgr->bind();
    mgr->init();
    avSetDouble("/environment/pressure-inhg", 28.5);
    mgr->update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/static/pressure-inhg"), 28.5);
    mgr->shutdown();
    mgr->unbind();
}

TEST_F(SystemMgrTest, FileFailuresLeaveAnEmptyGroup)
{
    // The case without a path must stay first: the later ones set /sim/systems/path and the loop
    // does not clear it. In the unclosed static case the pitot before the error is not kept
    // either, hence 0 members.
    struct Case {
        const char* path;  // null: no path property
        const char* body;  // null: no file written
        const char* message;
        size_t members;
    } cases[] = {
        {nullptr, nullptr, "No systems model specified for this model!", 0},
        {"Aircraft/test/Systems/missing.xml", nullptr, "System model file not found:", 0},
        {"/etc/hostname", nullptr, "System model file not found:", 0},
        {"../../../etc/hostname", nullptr, "System model file not found:", 0},
        {"Aircraft/test/Systems/systems.xml", "<pitot/><static>", "Failed to load systems system model: ", 0},
        {"Aircraft/test/Systems/systems.xml", "<radar/>", "Ignoring unknown system: radar", 0},
    };
    for (const Case& c : cases) {
        if (c.body)
            avtest::writeFile(data / "Aircraft/test/Systems/systems.xml", std::string("<PropertyList>") + c.body + "</PropertyList>");
        if (c.path)
            avSetString("/sim/systems/path", c.path);
        avtest::LogCapture log(KS_WARN);
        AVSystemMgr mgr;
        // Counted straight after construction, with no bind() or init() in between.
        EXPECT_EQ(mgr.memberCount(), c.members) << (c.path ? c.path : "(none)");
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.message)) << (c.path ? c.path : "(none)");
    }
}

} // namespace
