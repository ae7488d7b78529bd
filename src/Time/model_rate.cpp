/*
 * Reads the rate from the property tree on each call and falls back on file-level state that
 * remembers the last accepted rate and the last refused value.
 */
#include "src/Time/model_rate.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

namespace {

double lastGood = 120.0;
double lastRefused = 0.0;
bool refused = false;

} // namespace

double avModelHz()
{
    // No rate set at all: the last good one, without a word.
    KSPropertyNode* node = avGetNode("/sim/model-hz", false);
    if (!node || !node->hasValue())
        return lastGood;
    const double hz = node->getDoubleValue();
    if (std::isfinite(hz) && hz > 0) {
        lastGood = hz;
        // A good rate in between makes the same bad value warn again later.
        refused = false;
        return hz;
    }
    if (!refused || !(hz == lastRefused)) {
        KS_LOG(KS_GENERAL, KS_WARN, "/sim/model-hz must be a positive number, not " << hz << "; keeping " << lastGood);
        refused = true;
        lastRefused = hz;
    }
    return lastGood;
}
