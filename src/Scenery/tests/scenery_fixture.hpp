#pragma once
// The scenery subsystem as the simulator makes it, over a fake pager: a renderer in the
// global state, the scenery registered in the display group and initialised, its tile
// manager never paused for loading.

#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/scenery.hpp"
#include "src/Scenery/stg_terrain.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace avtest {

class SceneryFixture : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setRenderer(new AVRenderer);
        pager = new FakeSceneryPager;
        aerovane::AVScenery::setPagerForNextScenery(pager.get());
        scenery = new aerovane::AVScenery;
        aerovane::AVScenery::setPagerForNextScenery(nullptr);
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
        auto* terrain = dynamic_cast<AVStgTerrain*>((scenery->init(), scenery->getTerrain()));
        ASSERT_NE(terrain, nullptr);
        terrain->getTileMgr().setLoadingPause(nullptr);
    }
    void TearDown() override
    {
        globals->getSubsystemMgr()->remove("scenery");
        scenery.reset();
        GlobalsTest::TearDown();
    }

    osg::ref_ptr<FakeSceneryPager> pager;
    KSSharedPtr<aerovane::AVScenery> scenery;
};

} // namespace avtest
