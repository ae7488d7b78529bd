/*
 * Answers how fast, how far and how long the aircraft flies between altitudes, from a sorted list
 * of altitude brackets and standard-atmosphere formulas. Construction fills the brackets from the
 * property tree or a built-in table, then works out one impact pressure per bracket, so the two
 * vectors must keep the same order and length. Queries find the bracket of an altitude through
 * indexAt. Distance and time add up the pieces that forEachSegment cuts at the bracket limits,
 * while the two altitude queries walk upward through the brackets, using up a given distance.
 */
#include "src/Aircraft/aircraft_performance.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kKnotsToMps = 0.5144444444444445;
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The two temperature branches meet at this height: 15 - 0.0019812 * 36089 is about -56.5.
constexpr int kTropopauseFt = 36089;

std::unique_ptr<AVRoutePerformance> makeModel() { return std::make_unique<AircraftPerformance>(); }

// The route path makes its model through this.
struct MakerRegistration {
    // Hands over the function, not a model, so the property tree is read when a model is asked for
    // and not during static initialisation.
    MakerRegistration() { avSetRoutePerformanceMaker(&makeModel); }
} makerRegistration;

// Climb or descent distance over `heightFt` at `rateFPM`, the speed the mean of both ends.
double slopeDistanceM(int gsFrom, int gsTo, double heightFt, int rateFPM)
{
    // Tested before the rate, so a level piece costs no distance even when the rate is zero.
    if (heightFt == 0)
        return 0;
    if (rateFPM <= 0)
        return kInfinity;
    // The 0.5 that averages the two end speeds is folded into the time. With 100 knots at both
    // ends, 1200 ft at 600 ft/min takes 120 s: 102.89 m/s * 60 s = 6173 m.
    return (gsFrom * kKnotsToMps + gsTo * kKnotsToMps) * (heightFt / rateFPM * 60 * 0.5);
}

} // namespace

// Empty on purpose: a reference to this symbol makes the linker take this object file from a
// static library, and makerRegistration comes with it.
extern "C" void av_link_performance_registration() {}

// ---- Standard atmosphere -----------------------------------------------------------------------

double standardTemperatureC(double altitudeFt)
{
    return altitudeFt <= kTropopauseFt ? 15 - 0.0019812 * altitudeFt : -56.5;
}

double standardTemperatureK(double altitudeFt) { return standardTemperatureC(altitudeFt) + 273.15; }

double standardPressureInHg(double altitudeFt)
{
    // Both formulas give about 6.683 inHg at 36089 ft, so the pressure has no step there. The
    // cut-off also keeps the base of the power positive; it would reach zero near 145,442 ft and
    // give NaN above that.
    if (altitudeFt <= kTropopauseFt)
        return 29.92126 * std::pow(1 - 6.8755856e-6 * altitudeFt, 5.2558797);
    return 6.683239562734 * std::exp(-4.806346e-5 * (altitudeFt - kTropopauseFt));
}

namespace {

// The impact pressure of an indicated speed at sea level: (1 + 0.2 r^2)^3.5 - 1 times the
// sea-level pressure, the power as a cube times a square root (a few ulps from pow, at a
// fraction of its cost).
double impactPressureInHg(double iasKnots)
{
    // Squaring the ratio drops the sign of the speed. 250 knots gives a ratio of 0.378, a base of
    // 1.0286 and about 3.10 inHg.
    const double ratio = iasKnots / 661.4786;
    const double base = 1 + 0.2 * ratio * ratio;
    return (base * base * base * std::sqrt(base) - 1) * 29.92126;
}

double machFromImpactPressure(double impactInHg, int altitudeFt)
{
    // Inverts impactPressureInHg, but against the pressure at altitude; the exponent below is
    // 1/3.5. For 250 knots at 10000 ft, 3.10 / 20.58 is 0.151, which gives Mach 0.452.
    const double impact = impactInHg / standardPressureInHg(altitudeFt);
    const double mach = std::sqrt(5 * (std::pow(impact + 1, 0.2857142857142857) - 1));
    if (mach > 1)
        KS_LOG(KS_GENERAL, KS_INFO, "computeMachFromIAS: computed Mach is supersonic, fix for shock wave");
    return mach;
}

} // namespace

double computeMachFromIAS(int iasKnots, int altitudeFt)
{
    return machFromImpactPressure(impactPressureInHg(iasKnots), altitudeFt);
}

// ---- Brackets ----------------------------------------------------------------------------------

double standardSpeedOfSoundKts(double altitudeFt) { return 38.967854 * std::sqrt(standardTemperatureK(altitudeFt)); }

double standardRateTurnRadiusM(int trueAirspeedKts)
{
    // A speed of zero would turn the division below into 0/0.
    if (trueAirspeedKts <= 0)
        return 0;
    // The bank of a rate-one turn, in the small form pilots fly it by.
    const double bank = std::atan(trueAirspeedKts / 362.1);
    const double v = trueAirspeedKts * kKnotsToMps;
    // The tangent cancels the arctangent above, so the radius grows in proportion to the speed:
    // 250 knots banks 34.6 degrees and gives about 2443 m, 500 knots about 4886 m.
    return v * v / (std::tan(bank) * 9.80665);
}

int PerformanceBracket::groundSpeedKnots(int altitudeFt) const
{
    // An indicated speed is cut to whole knots here and in the model's constructor alike;
    // groundSpeedKnotsAt matches this method only while both do so.
    const double mach = speedIsMach ? speedIASOrMach : computeMachFromIAS(int(speedIASOrMach), altitudeFt);
    // Truncated, not rounded: Mach 0.8 at 40000 ft is 573.57 * 0.8 = 458.86, returned as 458.
    return int(standardSpeedOfSoundKts(altitudeFt) * mach);
}

double PerformanceBracket::climbDistanceM(int fromFt, int toFt) const
{
    // Widening to double before the subtraction keeps the difference of two extreme altitudes from
    // overflowing int.
    return slopeDistanceM(groundSpeedKnots(fromFt), groundSpeedKnots(toFt), double(toFt) - fromFt, climbRateFPM);
}

double PerformanceBracket::descentDistanceM(int fromFt, int toFt) const
{
    return slopeDistanceM(groundSpeedKnots(fromFt), groundSpeedKnots(toFt), double(fromFt) - toFt, descentRateFPM);
}

// ---- The model ---------------------------------------------------------------------------------

AircraftPerformance::BracketVec AircraftPerformance::tableForCategory(char category)
{
    // These rows skip the rate check and the sort in read, so they must be written with positive
    // rates and in ascending order of limit.
    switch (category) {
    case 'A':
        return {{4000, 600, 1200, 75, false}, {10000, 600, 1200, 140, false}};
    case 'B':
        // The first climb rate is one hundred feet a minute, as the table has always said.
        return {{4000, 100, 1200, 100, false}, {10000, 800, 1200, 160, false}, {18000, 600, 1800, 200, false}};
    case 'C':
        return {{4000, 1800, 1800, 150, false},
                {10000, 1800, 1800, 200, false},
                {18000, 1200, 1800, 270, false},
                {60000, 800, 1200, 0.8, true}};
    default:
        return {{4000, 1800, 1800, 180, false},
                {10000, 1800, 1800, 230, false},
                {18000, 1200, 1800, 270, false},
                {60000, 800, 1200, 0.87, true}};
    }
}

char AircraftPerformance::categoryFromTags(const std::vector<std::string>& tags)
{
    auto has = [&](const char* tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
    if (has("turboprop"))
        return 'C';
    // Tested before "jet", so an aircraft tagged with both gets 'A'.
    if (has("ga"))
        return 'A';
    if (has("jet"))
        return 'E';
    return 'C';
}

// Without a global state the root is null; read then finds neither category nor tags and settles
// on the table of category C.
AircraftPerformance::AircraftPerformance()
    : AircraftPerformance(theGlobalState ? theGlobalState->getPropRoot() : nullptr)
{
}

AircraftPerformance::AircraftPerformance(const KSPropertyNode* root)
{
    // Must come first: read leaves at least one bracket and fixes their order, and the pressures
    // are then stored index by index. The zero pushed for a Mach bracket holds its place.
    read(root);
    _impactInHg.reserve(_brackets.size());
    for (const PerformanceBracket& b : _brackets)
        _impactInHg.push_back(b.speedIsMach ? 0.0 : impactPressureInHg(int(b.speedIASOrMach)));
}

void AircraftPerformance::read(const KSPropertyNode* root)
{
    const KSPropertyNode* perf = root ? root->getNode(std::string_view("/aircraft/performance")) : nullptr;
    if (perf && perf->getNode(std::string_view("bracket"))) {
        for (const KSPropertyNode_ptr& b : perf->getChildren("bracket")) {
            PerformanceBracket bracket;
            bracket.atOrBelowAltitudeFt = b->getIntValue("at-or-below-ft", 0);
            bracket.climbRateFPM = b->getIntValue("climb-rate-fpm", 0);
            bracket.descentRateFPM = b->getIntValue("descent-rate-fpm", 0);
            // The presence of speed-mach decides, whatever its value; speed-ias-knots is then not
            // read.
            if (b->getNode(std::string_view("speed-mach"))) {
                bracket.speedIASOrMach = b->getDoubleValue("speed-mach", 0.0);
                bracket.speedIsMach = true;
            } else {
                bracket.speedIASOrMach = b->getIntValue("speed-ias-knots", 0);
            }
            // A rate left out of the configuration reads as 0 and so drops its bracket here.
            if (bracket.climbRateFPM <= 0 || bracket.descentRateFPM <= 0) {
                KS_LOG(KS_AIRCRAFT, KS_WARN,
                       "performance bracket without a positive climb and descent rate ignored: " << b->getPath(true));
                continue;
            }
            _brackets.push_back(bracket);
        }
        // indexAt needs ascending limits. The stable sort keeps brackets with equal limits in
        // their configured order.
        std::stable_sort(_brackets.begin(), _brackets.end(), [](const PerformanceBracket& a, const PerformanceBracket& b) {
            return a.atOrBelowAltitudeFt < b.atOrBelowAltitudeFt;
        });
        if (!_brackets.empty())
            return;
        KS_LOG(KS_AIRCRAFT, KS_WARN, "no usable performance bracket; using the category's table");
    }

    std::string category = perf ? perf->getStringValue("icao-category", "") : std::string();
    // Just the first character counts, and its case matters: "CAT" gives C, while "c" falls
    // through to E below.
    char letter = category.empty() ? 0 : category[0];
    if (!letter) {
        std::vector<std::string> tags;
        if (const KSPropertyNode* node = root ? root->getNode(std::string_view("/sim/tags")) : nullptr)
            for (const KSPropertyNode_ptr& tag : node->getChildren("tag"))
                tags.push_back(tag->getStringValue());
        letter = categoryFromTags(tags);
    }
    // Keeps the letter of the table in use, so a category D is stored as E.
    _category = (letter == 'A' || letter == 'B' || letter == 'C') ? letter : 'E';
    _brackets = tableForCategory(_category);
}

size_t AircraftPerformance::indexAt(int altitudeFt) const
{
    // The first limit is inclusive and later ones are compared strictly. In the category C table
    // 4000 ft gives index 0, 4001 ft gives 1 and 10000 ft gives 2. Altitudes above the last limit
    // stay in the last bracket. The list must not be empty.
    if (altitudeFt <= _brackets.front().atOrBelowAltitudeFt)
        return 0;
    for (size_t i = 0; i < _brackets.size(); ++i)
        if (_brackets[i].atOrBelowAltitudeFt > altitudeFt)
            return i;
    return _brackets.size() - 1;
}

// Has to return a reference into the vector: the altitude queries compare its address with that of
// the last bracket.
const PerformanceBracket& AircraftPerformance::bracketAt(int altitudeFt) const { return _brackets[indexAt(altitudeFt)]; }

void AircraftPerformance::forEachSegment(int fromFt, int toFt, const SegmentVisitor& visitor) const
{
    // The pieces join end to end in flying order. In the category C table, 3000 to 12000 ft gives
    // 3000-4000, 4000-10000 and 10000-12000; the way down gives the same pieces reversed. A piece
    // can have zero height, as when a climb ends exactly on 10000 ft, so visitors must accept
    // equal ends.
    const size_t f = indexAt(fromFt), t = indexAt(toFt);
    if (f == t) {
        visitor(_brackets[t], fromFt, toFt);
    } else if (fromFt < toFt) {
        visitor(_brackets[f], fromFt, _brackets[f].atOrBelowAltitudeFt);
        for (size_t r = f + 1; r < t; ++r)
            visitor(_brackets[r], _brackets[r - 1].atOrBelowAltitudeFt, _brackets[r].atOrBelowAltitudeFt);
        visitor(_brackets[t], _brackets[t - 1].atOrBelowAltitudeFt, toFt);
    } else {
        // Descending: f lies above t, so f > t >= 0 and f - 1 exists.
        visitor(_brackets[f], fromFt, _brackets[f - 1].atOrBelowAltitudeFt);
        // The unsigned index stops at t, which is at least 0, so it cannot wrap below zero.
        for (size_t r = f - 1; r > t; --r)
            visitor(_brackets[r], _brackets[r].atOrBelowAltitudeFt, _brackets[r - 1].atOrBelowAltitudeFt);
        visitor(_brackets[t], _brackets[t].atOrBelowAltitudeFt, toFt);
    }
}

double AircraftPerformance::groundSpeedKnotsAt(int altitudeFt) const
{
    const size_t i = indexAt(altitudeFt);
    const PerformanceBracket& b = _brackets[i];
    // Mach brackets must leave here: their table entry is 0, which would come out as a speed of 0.
    if (b.speedIsMach)
        return b.groundSpeedKnots(altitudeFt);
    // The same as the bracket's own answer, its impact pressure taken from the table.
    return int(standardSpeedOfSoundKts(altitudeFt) * machFromImpactPressure(_impactInHg[i], altitudeFt));
}

double AircraftPerformance::turnRadiusMetresAt(int altitudeFt) const
{
    return standardRateTurnRadiusM(bracketAt(altitudeFt).groundSpeedKnots(altitudeFt));
}

double AircraftPerformance::distanceNmForAltitudeChange(int fromFt, int toFt) const
{
    double metres = 0;
    forEachSegment(fromFt, toFt, [&](const PerformanceBracket& b, int a, int e) {
        // A zero-height piece takes the climb branch, where it adds 0.
        metres += e < a ? b.descentDistanceM(a, e) : b.climbDistanceM(a, e);
    });
    return metres * kMetresToNm;
}

double AircraftPerformance::timeSecondsForAltitudeChange(int fromFt, int toFt) const
{
    double seconds = 0;
    forEachSegment(fromFt, toFt, [&](const PerformanceBracket& b, int a, int e) {
        KS_LOG(KS_GENERAL, KS_INFO, "Range:" << a << " " << e);
        const int rate = a > e ? b.descentRateFPM : b.climbRateFPM;
        // Zero-height pieces leave before the rate is looked at, so they cannot add infinity.
        if (a == e)
            return;
        // For 3000 to 12000 ft in the category C table the pieces add 33.3, 200 and 100 s, 333.3 s
        // in all.
        seconds += rate > 0 ? std::abs(double(a) - e) / rate * 60 : kInfinity;
    });
    return seconds;
}

double AircraftPerformance::cruiseTimeSeconds(double distanceNm, int altitudeFt) const
{
    const int gs = bracketAt(altitudeFt).groundSpeedKnots(altitudeFt);
    // At 40000 ft in the category C table the speed is 458 knots, so 229 nm take 1800 s.
    return gs > 0 ? distanceNm / gs * 3600 : kInfinity;
}

int AircraftPerformance::altitudeAfterClimb(double distanceM, int fromFt) const
{
    int s = fromFt;
    double d = distanceM;
    const PerformanceBracket* b = &bracketAt(s);
    // Above the last bracket's limit there is no limit left to pass: the rest of the
    // distance is flown in the last bracket.
    while (!(b == &_brackets.back() && s >= b->atOrBelowAltitudeFt)) {
        const double c = b->climbDistanceM(s, b->atOrBelowAltitudeFt);
        // Leaves the loop when the distance runs out inside this bracket, and also when the
        // bracket's own distance is infinite.
        if (!(d > c))
            break;
        d -= c;
        // The extra foot is what moves on to the next bracket. The first limit is inclusive, so
        // stopping at 4000 ft would find the same bracket again with a distance of 0, and the loop
        // would not end.
        s = b->atOrBelowAltitudeFt + 1;
        b = &bracketAt(s);
    }
    const int gs = b->groundSpeedKnots(s);
    if (gs <= 0)
        return s;
    // Uses the speed at s for the whole remainder, unlike climbDistanceM, which averages both
    // ends. From 40000 ft at 458 knots and 800 ft/min, 14137 m last one minute and give 40800 ft.
    return int(b->climbRateFPM * (d / (gs * kKnotsToMps) / 60) + s);
}

// Works backwards from the end of the descent: it climbs from toFt through the brackets at their
// descent rates until the distance is used up, which gives the altitude where the descent has to
// begin.
int AircraftPerformance::altitudeBeforeDescent(double distanceM, int toFt) const
{
    int s = toFt;
    double d = distanceM;
    const PerformanceBracket* b = &bracketAt(s);
    while (!(b == &_brackets.back() && s >= b->atOrBelowAltitudeFt)) {
        // The arguments run from high to low, as descentDistanceM expects; swapped, the distance
        // would be negative and the loop would gain distance instead of using it up.
        const double c = b->descentDistanceM(b->atOrBelowAltitudeFt, s);
        if (!(d > c))
            break;
        d -= c;
        s = b->atOrBelowAltitudeFt + 1;
        b = &bracketAt(s);
    }
    const int gs = b->groundSpeedKnots(s);
    if (gs <= 0)
        return s;
    return int(b->descentRateFPM * (d / (gs * kKnotsToMps) / 60) + s);
}
