/*
 * Computes easing curves as stateless functions that run from 0 at t = 0 to 1 at t = 1, up to
 * rounding. The in-out forms stretch t to u = 2t, scale each half by 0.5 and lift the second by
 * 0.5, so the halves meet at 0.5.
 */
#include "keelson/structure/easing_functions.hpp"

#include <cmath>
#include <numbers>

namespace keelson::easing {

namespace {
constexpr double kPi = std::numbers::pi;
// Sets how far the back curves overshoot: easeInBack dips to about -0.1 near t = 0.42, and
// easeInOutBack half as far.
constexpr double kBack = 1.70158;

double pow5(double x) { return x * x * x * x * x; }
double pow4(double x) { return x * x * x * x; }
} // namespace

double linear(double t) { return t; }
// Mathematically the same curve as easeInOutSine, written without the split into halves.
double swing(double t) { return 0.5 - 0.5 * std::cos(kPi * t); }

double easeInSine(double t) { return 1 - std::cos(t * kPi / 2); }
double easeOutSine(double t) { return std::sin(t * kPi / 2); }
double easeInOutSine(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return 0.5 * (1 - std::cos(u * kPi / 2));
    return 0.5 * std::sin((u - 1) * kPi / 2) + 0.5;
}

double easeInQuad(double t) { return t * t; }
double easeInCubic(double t) { return t * t * t; }
double easeInQuart(double t) { return pow4(t); }
double easeInQuint(double t) { return pow5(t); }
// In the out forms t - 1 is negative or zero. Even powers lose that sign and are subtracted from
// 1; odd powers keep it and are added.
double easeOutQuad(double t) { return 1 - (t - 1) * (t - 1); }
double easeOutCubic(double t) { return (t - 1) * (t - 1) * (t - 1) + 1; }
double easeOutQuart(double t) { return 1 - pow4(t - 1); }
double easeOutQuint(double t) { return pow5(t - 1) + 1; }

double easeInOutQuad(double t)
{
    const double u = 2 * t;
    // The out half works on u - 1, whose distance from its end is u - 2. For t = 0.75, u is 1.5
    // and the result is 0.5 * (1 - 0.25) + 0.5 = 0.875.
    return u < 1 ? 0.5 * u * u : 0.5 * (1 - (u - 2) * (u - 2)) + 0.5;
}
double easeInOutCubic(double t)
{
    const double u = 2 * t;
    return u < 1 ? 0.5 * u * u * u : 0.5 * ((u - 2) * (u - 2) * (u - 2) + 1) + 0.5;
}
double easeInOutQuart(double t)
{
    const double u = 2 * t;
    return u < 1 ? 0.5 * pow4(u) : 0.5 * (1 - pow4(u - 2)) + 0.5;
}
double easeInOutQuint(double t)
{
    const double u = 2 * t;
    return u < 1 ? 0.5 * pow5(u) : 0.5 * (pow5(u - 2) + 1) + 0.5;
}

// The power alone would give 2^-10, about 0.001, at t = 0, so the end point is set exactly;
// easeOutExpo does likewise at t = 1.
double easeInExpo(double t) { return t == 0 ? 0 : std::pow(2, 10 * (t - 1)); }
double easeOutExpo(double t) { return t == 1 ? 1 : 1 - std::pow(2, -10 * t); }
double easeInOutExpo(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return u == 0 ? 0 : 0.5 * std::pow(2, 10 * (u - 1));
    return u - 1 == 1 ? 1 : 0.5 * (1 - std::pow(2, -10 * (u - 1))) + 0.5;
}

// Past t = 1 the root's argument turns negative and the result is NaN.
double easeInCirc(double t) { return 1 - std::sqrt(1 - t * t); }
double easeOutCirc(double t) { return std::sqrt(1 - (t - 1) * (t - 1)); }
double easeInOutCirc(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return 0.5 * (1 - std::sqrt(1 - u * u));
    return 0.5 * std::sqrt(1 - (u - 2) * (u - 2)) + 0.5;
}

double easeInBack(double t) { return t * t * ((kBack + 1) * t - kBack); }
double easeOutBack(double t)
{
    const double s = t - 1;
    return s * s * ((kBack + 1) * s + kBack) + 1;
}
double easeInOutBack(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return 0.5 * u * u * ((kBack + 1) * u - kBack);
    const double s = u - 2;
    return 0.5 * (s * s * ((kBack + 1) * s + kBack) + 1) + 0.5;
}

double easeInElastic(double t)
{
    // The formula misses zero here by about 0.0005, so both ends are returned exactly.
    if (t == 0)
        return 0;
    if (t == 1)
        return 1;
    return -std::pow(2, 10 * (t - 1)) * std::sin((t - 1 - 0.075) * 2 * kPi / 0.3);
}
double easeOutElastic(double t)
{
    if (t == 0)
        return 0;
    if (t == 1)
        return 1;
    return std::pow(2, -10 * t) * std::sin((t - 0.075) * 2 * kPi / 0.3) + 1;
}
double easeInOutElastic(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return 0.5 * easeInElastic(u);
    return 0.5 * easeOutElastic(u - 1) + 0.5;
}

double easeOutBounce(double t)
{
    // Four parabolas share the steepness k = d * d, so each meets the next at 1. The first reaches
    // 1 at t = 1/d; the second, centred on 1.5/d, falls to 0.75 and is back at 0.25 + 0.75 = 1 by
    // 2/d. The later arcs dip only to 0.9375 and 0.984375.
    constexpr double k = 7.5625, d = 2.75;
    if (t < 1 / d)
        return k * t * t;
    if (t < 2 / d) {
        const double s = t - 1.5 / d;
        return k * s * s + 0.75;
    }
    if (t < 2.5 / d) {
        const double s = t - 2.25 / d;
        return k * s * s + 0.9375;
    }
    const double s = t - 2.625 / d;
    return k * s * s + 0.984375;
}
double easeInBounce(double t) { return 1 - easeOutBounce(1 - t); }
double easeInOutBounce(double t)
{
    const double u = 2 * t;
    if (u < 1)
        return 0.5 * (1 - easeOutBounce(1 - u));
    return 0.5 * easeOutBounce(u - 1) + 0.5;
}

} // namespace keelson::easing
