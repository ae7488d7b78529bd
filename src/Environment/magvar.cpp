/*
 * Feeds the aircraft's position and the simulated date to a magnetic model and publishes its two
 * angles. bind must come before init, since update returns without computing until the nodes
 * exist; unbind brings that state back.
 */
#include "src/Environment/magvar.hpp"

#include "src/Main/av_props.hpp"
#include "src/Environment/slow_interval.hpp"
#include "src/Main/globals.hpp"

#include "keelson/timing/sim_time.hpp"

namespace {
constexpr double kRadToDegFloat = 57.2957763671875;
}

AVMagVarManager::AVMagVarManager() : _magVar(std::make_unique<KSMagVar>()) {}

AVMagVarManager::~AVMagVarManager() = default;

void AVMagVarManager::bind()
{
    _magVarNode = avGetNode("/environment/magnetic-variation-deg", true);
    _magDipNode = avGetNode("/environment/magnetic-dip-deg", true);
    _interval = avGetNode(KSSlowUpdate::kIntervalProperty, true);
}

void AVMagVarManager::init()
{
    // Makes the update that follows compute whatever was computed before.
    _schedule.invalidate();
    update(0.0);
}

void AVMagVarManager::unbind()
{
    _magVarNode.reset();
    _magDipNode.reset();
    _interval.reset();
}

void AVMagVarManager::update(double)
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    if (!time || !_magVarNode)
        return; // no clock yet: the values stay as they are
    const KSGeod where = theGlobalState->getAircraftPosition();
    // Julian days become seconds here for the schedule, while the model below takes the date in
    // days.
    if (!_schedule.due(time->julianDate() * 86400.0, where, avSlowUpdateInterval(_interval.get())))
        return;
    _magVar->update(where, time->julianDate());
    // The model answers in radians.
    _magVarNode->setDoubleValue(_magVar->magVar() * kRadToDegFloat);
    _magDipNode->setDoubleValue(_magVar->magDip() * kRadToDegFloat);
}
