#include "src/Main/interpolator.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/scene/util/color_interpolator.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

class Registrant
{
public:
    Registrant()
    {
        KSSubsystemMgr::registerSubsystem(
            AVInterpolator::staticSubsystemClassId(),
            [] { return KSSharedPtr<KSSubsystem>(new AVInterpolator); }, KSSubsystemMgr::INIT, false, 0);
    }
} registrant;

} // namespace

AVInterpolator::AVInterpolator()
{
    addInterpolatorFactory<keelson::ColorInterpolator>("color");
    // Without a global state (tools, tests that make subsystems by name) there is no real
    // time step to read, and the given step is used.
    if (theGlobalState)
        useTimeStepProperty(avGetNode("/sim/time/delta-realtime-sec", true));
    KSPropertyNode::setInterpolationMgr(this);
}

AVInterpolator::~AVInterpolator()
{
    if (KSPropertyNode::getInterpolationMgr() == static_cast<KSPropertyInterpolationHook*>(this))
        KSPropertyNode::setInterpolationMgr(nullptr);
}
