/*
 * Implements the geometry and ident searches on airport data and holds the one installed position
 * lookup. The searches are linear walks over an airport's own vectors, so the pointers they return
 * live only as long as that airport's data. A private holder owns the lookup, and the accessor
 * fills it with an implementation that answers nothing whenever it is empty.
 */
#include "src/Main/position_lookup.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

// A failed geodesic solution falls back to the threshold itself. The elevation is then copied from
// the start, whatever the solver left in the point.
KSGeod AVRunwayInfo::pointOnCenterline(double offsetM) const
{
    KSGeod point = start;
    double reverse = 0;
    if (!KSGeodesy::direct(start, headingDeg, offsetM, point, reverse))
        point = start;
    point.setElevationM(start.getElevationM());
    return point;
}

const AVRunwayInfo* AVAirportInfo::runwayByIdent(const std::string& id) const
{
    for (const AVRunwayInfo& r : runways)
        if (r.ident == id)
            return &r;
    return nullptr;
}

const AVRunwayInfo* AVAirportInfo::helipadByIdent(const std::string& id) const
{
    for (const AVRunwayInfo& h : helipads)
        if (h.ident == id)
            return &h;
    return nullptr;
}

const AVRunwayInfo* AVAirportInfo::bestRunwayForHeading(double headingDeg) const
{
    const AVRunwayInfo* best = nullptr;
    double bestDeviation = 0;
    for (const AVRunwayInfo& r : runways) {
        // The remainder folds the difference across north: runway 350 against heading 10 gives
        // 340, folded to -20, hence a deviation of 20 degrees.
        double deviation = std::fabs(std::remainder(r.headingDeg - headingDeg, 360.0));
        if (!best || deviation < bestDeviation - 1e-9
            || (std::fabs(deviation - bestDeviation) <= 1e-9 && r.lengthM > best->lengthM)) {
            best = &r;
            bestDeviation = deviation;
        }
    }
    return best;
}

namespace {

// Answers nothing: the start before (or without) navigation data.
class AVNoPositionData : public AVPositionLookup
{
public:
    const AVAirportInfo* findAirportByIdent(const std::string&) const override { return nullptr; }
    std::vector<const AVNavaidInfo*> findNavaids(const std::string&, double, int) const override { return {}; }
    const AVNavaidInfo* findFirstWithIdent(const std::string&, int) const override { return nullptr; }
    const AVNavaidInfo* loadById(int64_t) const override { return nullptr; }
};

std::unique_ptr<AVPositionLookup>& installed()
{
    static std::unique_ptr<AVPositionLookup> lookup;
    return lookup;
}

} // namespace

// A reference obtained here dangles once another lookup is installed, so fetch it anew instead of
// storing it.
AVPositionLookup& avPositionLookup()
{
    std::unique_ptr<AVPositionLookup>& lookup = installed();
    if (!lookup)
        lookup = std::make_unique<AVNoPositionData>();
    return *lookup;
}

void avSetPositionLookup(std::unique_ptr<AVPositionLookup> lookup) { installed() = std::move(lookup); }
