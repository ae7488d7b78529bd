/*
 * Keeps one program-wide maker pointer, null until installed, and calls it anew for each model
 * requested.
 */
#include "src/Navaids/route_performance.hpp"

namespace {

AVRoutePerformanceMaker& maker()
{
    static AVRoutePerformanceMaker installed = nullptr;
    return installed;
}

} // namespace

void avSetRoutePerformanceMaker(AVRoutePerformanceMaker m) { maker() = m; }

std::unique_ptr<AVRoutePerformance> avMakeRoutePerformance()
{
    return maker() ? maker()() : nullptr;
}
