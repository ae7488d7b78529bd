#include "src/FDM/Tessim/fdm_exec.hpp"

#include "keelson/platform/environment.hpp"
#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <cstdlib>

namespace Tessim {

namespace {

KSPropertyNode* makeRoot(KSPropertyNode_ptr& treeTop, KSPropertyNode* given)
{
    if (given)
        return given;
    treeTop = new KSPropertyNode();
    return treeTop->getNode("/fdm/tessim", true);
}

} // namespace

AVFDMExec::AVFDMExec(KSPropertyNode* root)
    : _root(makeRoot(_treeTop, root)), _propertyManager(_root.get())
{
    if (const auto level = keelson::platform::getEnv("TESSIM_DEBUG"))
        DebugLevel = static_cast<int16_t>(std::atoi(level->c_str()));
    AVTesBase::InstallRandom(&_random);
    _groundCallback = new AVDefaultGroundCallback(kReferenceRadius, kReferenceRadius);
    _propertyManager.Tie("simulation/trim-completed", &_trimCompleted);
    _propertyManager.Tie("forces/hold-down", this, &AVFDMExec::GetHoldDownFlag, &AVFDMExec::SetHoldDownFlag);
    _propertyManager.Tie("simulation/sim-time-sec", this, &AVFDMExec::GetSimTime);
}

AVFDMExec::~AVFDMExec()
{
    _propertyManager.Unbind();
    _templates.clear();
    if (&AVTesBase::Random() == &_random)
        AVTesBase::InstallRandom(nullptr);
}

double AVFDMExec::IncrTime()
{
    if (!_holding && _dT != 0.0) {
        _simTime += _dT;
        _groundCallback->SetTime(_simTime);
        ++_frame;
    }
    return _simTime;
}

void AVFDMExec::SetGroundCallback(AVGroundCallback* callback)
{
    if (callback)
        _groundCallback = callback;
}

KSSharedPtr<AVTemplateFunc> AVFDMExec::FindTemplateFunc(const std::string& name) const
{
    auto it = _templates.find(name);
    return it == _templates.end() ? nullptr : it->second;
}

void AVFDMExec::AddTemplateFunc(const std::string& name, AVTemplateFunc* f) { _templates[name] = f; }

void AVFDMExec::SetHoldDown(bool on)
{
    _holdDown = on ? 1 : 0;
    if (auto* propagate = dynamic_cast<AVPropagate*>(GetModel(ePropagate)))
        propagate->ApplyHoldDown(on);
}

void AVFDMExec::SetRandomSeed(int seed)
{
    _seed = seed;
    _random.Seed(static_cast<uint32_t>(seed));
}

} // namespace Tessim
