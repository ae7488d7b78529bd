#pragma once
// The height and pitch at which an aircraft standing still rests on its gear: where the
// vertical acceleration and the pitch acceleration the gear leaves are both zero. Each flight
// model measures those two accelerations its own way (placing its aircraft, asking its gear);
// the search over them is the same for all.

#include <algorithm>
#include <cmath>

struct AVRestSearch {
    double heightStep;  // the differences' steps, in the model's height unit and radians
    double pitchStep;
    double tolerance;   // both accelerations below this in magnitude: at rest
    int iterations;
};

// Newton's method with the slopes by central differences (at the start a wheel may just
// touch, where moving away from the ground changes nothing), its steps limited to half a unit
// of height and 0.02 rad of pitch so that the contacts the gear makes change a few at a time.
// accelerations(height, pitch, vertical, pitchAccel) measures a place. Starts from height and
// pitch and leaves the last place tried in them; true once a place is at rest, false when the
// search stops on a measure or a slope that is not a number, or runs out of iterations.
template <class Accelerations>
bool avFindRestOnGear(Accelerations&& accelerations, const AVRestSearch& search, double& height, double& pitch)
{
    const double kDh = search.heightStep, kDp = search.pitchStep;
    for (int i = 0; i < search.iterations; ++i) {
        double f0, m0, fh, mh, fl, ml, fp, mp, fn, mn;
        accelerations(height, pitch, f0, m0);
        if (!std::isfinite(f0) || !std::isfinite(m0))
            return false;
        if (std::fabs(f0) < search.tolerance && std::fabs(m0) < search.tolerance)
            return true;
        accelerations(height + kDh, pitch, fh, mh);
        accelerations(height - kDh, pitch, fl, ml);
        accelerations(height, pitch + kDp, fp, mp);
        accelerations(height, pitch - kDp, fn, mn);
        const double a = (fh - fl) / (2 * kDh), b = (fp - fn) / (2 * kDp), c = (mh - ml) / (2 * kDh),
                     d = (mp - mn) / (2 * kDp);
        const double det = a * d - b * c;
        if (!std::isfinite(det) || det == 0)
            return false;
        height += std::clamp((-f0 * d + m0 * b) / det, -0.5, 0.5);
        pitch += std::clamp((-m0 * a + f0 * c) / det, -0.02, 0.02);
    }
    return false;
}
