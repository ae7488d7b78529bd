#pragma once
// The interval of the environment's slowly changing values (see keelson/timing/slow_update.hpp),
// read from its setting each frame so that a change takes effect at once.

#include "keelson/props/props.hpp"
#include "keelson/timing/slow_update.hpp"

inline double avSlowUpdateInterval(const KSPropertyNode* setting)
{
    return setting && setting->hasValue() ? setting->getDoubleValue() : KSSlowUpdate::kDefaultInterval;
}
