#pragma once
// The "magvar" subsystem: the magnetic variation and dip at the aircraft for the simulated
// date, published in degrees at /environment/magnetic-variation-deg and
// /environment/magnetic-dip-deg, recomputed once per slow-update interval of simulated time and
// at once on a jump in time or place (keelson/timing/slow_update.hpp). Main thread only.

#include "keelson/math/magvar.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/timing/slow_update.hpp"

#include <memory>

class AVMagVarManager : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "magvar"; }

    AVMagVarManager();
    ~AVMagVarManager() override;

    void bind() override;
    /// Publishes the values of the start position and time at once, before the first frame.
    void init() override;
    void unbind() override;
    void update(double dt) override;

private:
    std::unique_ptr<KSMagVar> _magVar;
    KSPropertyNode_ptr _magVarNode;
    KSPropertyNode_ptr _magDipNode;
    KSPropertyNode_ptr _interval;
    KSSlowUpdate _schedule;
};
