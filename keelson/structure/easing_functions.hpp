#pragma once
// The named easing curves of property interpolation: each maps the position t of an
// animation (0 at its start, 1 at its end) to the eased position. The in-out forms run the
// in form over the first half and the out form over the second. Inputs outside [0, 1] are
// not clamped. Pure functions; any thread.

#include <cstddef>

namespace keelson::easing {

using EasingFunc = double (*)(double t);

double linear(double t);
double swing(double t);
double easeInSine(double t);
double easeOutSine(double t);
double easeInOutSine(double t);
double easeInQuad(double t);
double easeInCubic(double t);
double easeInQuart(double t);
double easeInQuint(double t);
double easeOutQuad(double t);
double easeOutCubic(double t);
double easeOutQuart(double t);
double easeOutQuint(double t);
double easeInOutQuad(double t);
double easeInOutCubic(double t);
double easeInOutQuart(double t);
double easeInOutQuint(double t);
double easeInExpo(double t);
double easeOutExpo(double t);
double easeInOutExpo(double t);
double easeInCirc(double t);
double easeOutCirc(double t);
double easeInOutCirc(double t);
double easeInBack(double t);
double easeOutBack(double t);
double easeInOutBack(double t);
double easeInElastic(double t);
double easeOutElastic(double t);
double easeInOutElastic(double t);
double easeInBounce(double t);
double easeOutBounce(double t);
double easeInOutBounce(double t);

struct NamedEasing
{
    const char* name;
    EasingFunc func;
};

/// Every curve under its name, in the order the interpolation manager registers them.
inline constexpr NamedEasing easingFunctions[] = {
    {"linear", linear},
    {"swing", swing},
    {"easeInSine", easeInSine},
    {"easeOutSine", easeOutSine},
    {"easeInOutSine", easeInOutSine},
    {"easeInQuad", easeInQuad},
    {"easeInCubic", easeInCubic},
    {"easeInQuart", easeInQuart},
    {"easeInQuint", easeInQuint},
    {"easeOutQuad", easeOutQuad},
    {"easeOutCubic", easeOutCubic},
    {"easeOutQuart", easeOutQuart},
    {"easeOutQuint", easeOutQuint},
    {"easeInOutQuad", easeInOutQuad},
    {"easeInOutCubic", easeInOutCubic},
    {"easeInOutQuart", easeInOutQuart},
    {"easeInOutQuint", easeInOutQuint},
    {"easeInExpo", easeInExpo},
    {"easeOutExpo", easeOutExpo},
    {"easeInOutExpo", easeInOutExpo},
    {"easeInCirc", easeInCirc},
    {"easeOutCirc", easeOutCirc},
    {"easeInOutCirc", easeInOutCirc},
    {"easeInBack", easeInBack},
    {"easeOutBack", easeOutBack},
    {"easeInOutBack", easeInOutBack},
    {"easeInElastic", easeInElastic},
    {"easeOutElastic", easeOutElastic},
    {"easeInOutElastic", easeInOutElastic},
    {"easeInBounce", easeInBounce},
    {"easeOutBounce", easeOutBounce},
    {"easeInOutBounce", easeInOutBounce},
};

} // namespace keelson::easing
