// The scenery synchronisation subsystem's registration, complete before main.

#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Tilepull, RegisteredAsAGeneralSubsystemAfterTheRenderer)
{
    EXPECT_EQ(KSSubsystemMgr::defaultGroupFor("tilepull"), KSSubsystemMgr::GENERAL);
    EXPECT_EQ(KSSubsystemMgr::defaultUpdateIntervalFor("tilepull"), 0.0);
    const KSSubsystemMgr::DependencyVec expected{{"AVRenderer", 3}};
    EXPECT_EQ(KSSubsystemMgr::dependsFor("tilepull"), expected);
    KSSharedPtr<KSSubsystem> created = KSSubsystemMgr::create("tilepull");
    ASSERT_TRUE(created);
    EXPECT_TRUE(dynamic_cast<KSTilepull*>(created.get()));
}

TEST(Tilepull, NothingIsPendingWhileNothingIsFetched)
{
    KSTilepull tilepull;
    const KSBucket tile(7.6, 47.6);
    tilepull.scheduleTile(tile);
    EXPECT_FALSE(tilepull.isTileDirPending(tile.basePath()));
    EXPECT_FALSE(tilepull.isDataDirPending("Models"));
}

} // namespace
