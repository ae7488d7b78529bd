// A global state with the project's data folder, the model library started on it and a
// scenery with its branches (its pager a fake one), as the aircraft model and the model
// manager find them at start; beside it an aircraft folder of the test's own.
#pragma once

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/scenery.hpp"

#include "keelson/scene/model/model_lib.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Group>
#include <osg/Vec3d>

#include <string>

namespace avtest {

// A model of one triangle.
inline const char* const kTriangleAC = "AC3Db\n"
                                       "MATERIAL \"grey\" rgb 0.5 0.5 0.5  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  shi 0  trans 0\n"
                                       "OBJECT world\nkids 1\nOBJECT poly\nname \"marker\"\nnumvert 3\n"
                                       "1 2 3\n1 2 4\n1 3 3\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n";

class ModelSceneTest : public GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        useDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        aircraftDir = root / "aircraft" / "Tiny";
        writeFile(aircraftDir / "Models" / "tiny.ac", kTriangleAC);
        writeFile(aircraftDir / "Models" / "second.ac", kTriangleAC);
        writeFile(aircraftDir / "Models" / "broken.ac", "this is not a model\n");
        avSetString("/sim/aircraft-dir", aircraftDir.utf8Str());

        globals->setRenderer(new AVRenderer);
        pager = new FakeSceneryPager;
        aerovane::AVScenery::setPagerForNextScenery(pager.get());
        scenery = new aerovane::AVScenery;
        aerovane::AVScenery::setPagerForNextScenery(nullptr);
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
        scenery->init();
    }
    void TearDown() override
    {
        globals->getSubsystemMgr()->remove("scenery");
        scenery.reset();
        KSModelLib::resetPropertyRoot();
        GlobalsTest::TearDown();
    }

    void useDataRoot(const KSPath& folder)
    {
        globals->setDataRoot(folder);
        KSModelLib::init(globals->getDataRoot().utf8Str(), props());
    }

    void setPosition(double lonDeg, double latDeg, double altitudeFt)
    {
        avSetDouble("/position/longitude-deg", lonDeg);
        avSetDouble("/position/latitude-deg", latDeg);
        avSetDouble("/position/altitude-ft", altitudeFt);
    }

    static bool hasChild(const osg::Group* group, const osg::Node* child)
    {
        return group && child && group->containsNode(child);
    }

    KSPath aircraftDir;
    osg::ref_ptr<FakeSceneryPager> pager;
    KSSharedPtr<aerovane::AVScenery> scenery;
};

} // namespace avtest
