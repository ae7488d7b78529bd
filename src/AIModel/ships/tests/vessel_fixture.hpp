// A headless AI manager over a data folder of the test's own, with an empty flight-plan
// folder for the plans a test writes: the surroundings the vessels' tests make their objects in.
#pragma once

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/misc/dir.hpp"

#include <map>
#include <string>

namespace avtest {

class VesselManagerTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        keelson::Dir(data / "AI" / "FlightPlans").create(0755);
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
    }
    void TearDown() override
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        GlobalsTest::TearDown();
    }
    /// A scenario entry of `type` with `keys`.
    static KSPropertyNode_ptr entry(const char* type, const std::map<std::string, std::string>& keys)
    {
        KSPropertyNode_ptr e = new KSPropertyNode;
        e->setStringValue("type", type);
        for (const auto& [k, v] : keys)
            e->setStringValue(k, v);
        return e;
    }

    KSSharedPtr<AVAIManager> manager;
};

} // namespace avtest
