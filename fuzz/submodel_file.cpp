// Submodel files: every byte string an aircraft or add-on could ship as its submodels file,
// read by the submodel manager as the user aircraft's file (with the sub-submodel files it
// names, itself among them), then flown: the trigger "/controls/fuzz/fire" is held for 30
// frames over flat ground, so records release ballistic objects that fall, hit, expire and
// set off their sub-submodels. A fresh manager per input; the AI manager and the global
// state are kept, and the released objects are removed at the end of each input.

#include "fuzz/globals_support.hpp"

#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/submodels/submodel_mgr.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::GlobalState& state = fuzz::globalState();
    static KSSharedPtr<AVAIManager> ai = [] {
        KSSharedPtr<AVAIManager> m(new AVAIManager);
        m->bind();
        m->init();
        m->postinit();
        AVAIBallistic::setGroundQuery([](double, double, double, double& e, AVAIBallistic::GroundMaterial&) {
            e = 0;
            return true;
        });
        return m;
    }();
    if (size > 16384)
        return 0;
    keelson::Dir(state.data / "Aircraft/fuzz").create(0755);
    fuzz::writeScratchFile("data/Aircraft/fuzz/submodels.xml", data, size);

    KSPropertyNode* root = state.globals->getPropRoot();
    root->setStringValue("/sim/submodels/path", "Aircraft/fuzz/submodels.xml");
    root->setDoubleValue("/position/latitude-deg", 52);
    root->setDoubleValue("/position/longitude-deg", 5);
    root->setDoubleValue("/position/altitude-ft", 300);
    root->setBoolValue("/controls/fuzz/fire", false);

    KSSharedPtr<AVSubmodelMgr> mgr(new AVSubmodelMgr);
    mgr->setAIManager(ai.get());
    mgr->init();
    mgr->postinit();
    for (int frame = 0; frame < 32; ++frame) {
        root->setBoolValue("/controls/fuzz/fire", frame > 0 && frame < 31);
        ai->update(0.1);
        mgr->update(0.1);
    }
    mgr->shutdown();
    mgr->unbind();
    for (const auto& object : ai->get_ai_list())
        object->markForRemoval();
    ai->update(0.1);
    return 0;
}
