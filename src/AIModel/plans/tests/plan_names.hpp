#pragma once
// The names of a plan's waypoints in order, for comparing a generated leg at a glance.

#include "src/AIModel/plans/ai_flightplan.hpp"

#include <string>
#include <vector>

namespace aiplantest {

inline std::vector<std::string> names(const AVAIFlightPlan& plan)
{
    std::vector<std::string> out;
    for (const auto& w : plan.waypoints())
        out.push_back(w->getName());
    return out;
}

} // namespace aiplantest
