/*
 * Estimates, in dB, how far a sender's signal stands above the receiver's sensitivity at the
 * user's position, and uses that margin to decide whether an ATC message is shown. A selected
 * model picks the route: no propagation check, free-space loss inside a spherical-earth horizon,
 * or the terrain model. The terrain route samples ground elevation and land cover along the great
 * circle, hands the profile to itmPointToPoint, then subtracts clutter loss along the same points.
 * Power, gains, losses and antenna heights are members shared by the routes, so they must be set
 * before a computation. The user's position and attitude are read from the property tree on each
 * call, and terrain results are written back under the station node.
 */
#include "src/Radio/radio_link.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Radio/antenna_pattern.hpp"
#include "src/Radio/itm.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/material/mat.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace aerovane {

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kRadToDeg = 180.0 / M_PI;
constexpr double kDegToRad = M_PI / 180.0;
constexpr double kProbeStart = 9000.0;  // metres; ground queries search down from here

KSGeoc toGeoc(const KSGeod& geod) { return KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(geod)); }
KSGeod toGeod(const KSGeoc& geoc) { return KSGeodesy::cartToGeod(KSGeodesy::geocToCart(geoc)); }
KSGeod atElevation(const KSGeod& g, double elevation)
{
    return KSGeod::fromRadM(g.getLongitudeRad(), g.getLatitudeRad(), elevation);
}

} // namespace

AVRadioLink::AVRadioLink()
{
    // The node is created if absent, and the sampling distance is read just once, here; a later
    // change of the property does not reach this object.
    _root = avGetNode("/sim/radio", true);
    if (_root)
        _samplingDistance = _root->getDoubleValue("sampling-distance", 90.0);
    if (theGlobalState)
        _dataRoot = theGlobalState->getDataRoot();
}

// Returns false when no ground is found, and callers then substitute their own elevation. An
// installed _ground callback takes precedence over the scenery, which lets the link run without
// any scenery loaded.
bool AVRadioLink::groundBelow(const KSGeod& position, double& elevation, std::string& landCover) const
{
    // Set first so that a hit without a usable material still yields a name; "None" has no entry
    // in the clutter table.
    landCover = "None";
    if (_ground)
        return _ground(position, elevation, landCover);
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    if (!scenery)
        return false;
    const keelson::BVHMaterial* material = nullptr;
    if (!scenery->get_elevation_m(position, elevation, &material))
        return false;
    // The cast gives null for a missing material or one of another type, and the name then stays
    // "None". A material with several names is represented by its first.
    if (const auto* mat = dynamic_cast<const KSMaterial*>(material))
        if (!mat->get_names().empty())
            landCover = mat->get_names().front();
    return true;
}

// Radio 2 reads comm[1]; every other number reads comm[0]. An absent property reads as 0.
double AVRadioLink::selectedFrequency(int radio) const
{
    return radio == 2 ? avGetDouble("/instrumentation/comm[1]/frequencies/selected-mhz", 0.0)
                      : avGetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 0.0);
}

bool AVRadioLink::tunedTo(double frequencyMhz) const
{
    // The tolerance is 0.0001 MHz, or 100 Hz, which absorbs rounding in the stored decimals.
    // Either radio is enough.
    return std::abs(frequencyMhz - selectedFrequency(1)) <= 0.0001
           || std::abs(frequencyMhz - selectedFrequency(2)) <= 0.0001;
}

// Decibels relative to one milliwatt: 10 W is 10000 mW, giving 40 dBm. Zero watts gives minus
// infinity.
double AVRadioLink::powerToDbm(double watts) { return 10.0 * std::log10(watts * 1000.0); }
// Inverse of powerToDbm: subtracting 30 moves from milliwatts to watts, so 40 dBm gives 10 to the
// power 1, or 10 W.
double AVRadioLink::dbmToPower(double dbm) { return std::pow(10.0, (dbm - 30.0) / 10.0); }
// The voltage across 50 ohms in microvolts, from V = sqrt(P * R). For example, -107 dBm is about
// 2e-14 W, which gives about 1 microvolt.
double AVRadioLink::dbmToFieldStrength(double dbm) { return 1e6 * std::sqrt(50.0 * dbmToPower(dbm)); }

bool AVRadioLink::deliverAtcMessage(const KSGeod& sender, double frequencyMhz, const std::string& text,
                                    int direction)
{
    if (direction == 1) {
        _txPower += 4;
        _txAntennaHeight += 30;
        _txAntennaGain += 2;
    }
    if (!tunedTo(frequencyMhz))
        return false;
    bool show = false;
    // Model 0 shows any message on a tuned frequency. The other two need a margin strictly above
    // zero, so their -1 refusals also hide the text, and an unknown model shows nothing.
    switch (_propagationModel) {
    case 0: show = true; break;
    case 1: show = computeSphericalEarthSignal(sender, frequencyMhz) > 0; break;
    case 2: show = computeTerrainSignal(sender, frequencyMhz, direction) > 0; break;
    default: break;
    }
    if (show)
        avSetString("/sim/messages/atc", text);
    return show;
}

// Returns the margin without a tuning check and without showing text. Model 0 has no margin to
// report and falls into the default, -1.
double AVRadioLink::computeSignal(const KSGeod& sender, double frequencyMhz)
{
    switch (_propagationModel) {
    case 1: return computeSphericalEarthSignal(sender, frequencyMhz);
    case 2: return computeTerrainSignal(sender, frequencyMhz, 1);
    default: return -1;
    }
}

double AVRadioLink::computeStationSignal(const KSGeod& sender)
{
    KSPropertyNode* station = _root ? _root->getNode("station", 0, true) : nullptr;
    if (!station)
        return -1;
    _rxSensitivity = station->getDoubleValue("rx-sensitivity", _rxSensitivity);
    // Converted only when the property exists; otherwise the current dBm value stands.
    if (station->hasValue("tx-power-watt"))
        _txPower = powerToDbm(station->getDoubleValue("tx-power-watt"));
    _polarization = station->getIntValue("polarization", 1);
    _txAntennaHeight += station->getDoubleValue("tx-antenna-height", 0);
    _rxAntennaHeight += station->getDoubleValue("rx-antenna-height", 0);
    _txAntennaGain += station->getDoubleValue("tx-antenna-gain", 0);
    _rxAntennaGain += station->getDoubleValue("rx-antenna-gain", 0);
    const double frequency = station->getDoubleValue("frequency", 144.8);
    if (!tunedTo(frequency))
        return -1;
    return computeTerrainSignal(sender, frequency, 1);
}

// Gives the loss as a value of zero or less, so callers add it. Level flight gives 0 dB; 45
// degrees of roll alone gives cos² = 0.5, or about -3 dB.
double AVRadioLink::polarizationMismatch() const
{
    // Keeps the tangents finite near 90 degrees. The combined tilt is limited to 85 again below,
    // so the cosine never reaches zero and the result bottoms out at about -21.2 dB.
    auto limited = [](double deg) { return std::clamp(deg, -85.0, 85.0); };
    const double roll = limited(avGetDouble("/orientation/roll-deg", 0)) * kDegToRad;
    const double pitch = limited(avGetDouble("/orientation/pitch-deg", 0)) * kDegToRad;
    const double tr = std::tan(roll), tp = std::tan(pitch);
    // Roll and pitch combine into one angle from the vertical: the tangents add as squares, so the
    // sign of either does not matter.
    const double tilt = std::min(std::abs(std::atan(std::sqrt(tr * tr + tp * tp))) * kRadToDeg, 85.0);
    const double c = std::cos(tilt * kDegToRad);
    return 10.0 * std::log10(c * c);
}

double AVRadioLink::computeSphericalEarthSignal(const KSGeod& sender, double frequencyMhz)
{
    const double lat = avGetDouble("/position/latitude-deg", 0), lon = avGetDouble("/position/longitude-deg", 0);
    const double alt = avGetDouble("/position/altitude-ft", 0) * kFeetToMetres;
    const double d = KSGeodesy::distanceM(KSGeod::fromDegM(lon, lat, alt), sender);
    // Radio horizon in km from heights in metres. With 100 m and 25 m it is 4.12 * (10 + 5) = 61.8
    // km. Negative heights count as zero to keep the square roots real.
    const double horizonKm = 4.12 * (std::sqrt(std::max(0.0, alt + _rxAntennaHeight))
                                     + std::sqrt(std::max(0.0, sender.getElevationM() + _txAntennaHeight)));
    if (d / 1000.0 > horizonKm)
        return -1;
    const double budget = _txPower - _rxSensitivity - _rxLineLosses - _txLineLosses + _txAntennaGain + _rxAntennaGain;
    const double tilt = _polarization == 1 ? polarizationMismatch() : 0.0;
    // Free-space loss for metres and MHz: at 10 km and 120 MHz it is 80 + 41.6 - 27.55, about 94
    // dB.
    return budget - (20.0 * std::log10(d) + 20.0 * std::log10(frequencyMhz) - 27.55) + tilt;
}

double AVRadioLink::computeTerrainSignal(const KSGeod& sender, double frequencyMhz, int transmissionType)
{
    // Written as a negated range so that NaN is refused too; the distance test further down does
    // the same.
    if (!(frequencyMhz >= 40.0 && frequencyMhz <= 20000.0))
        return -1;
    if (!(_samplingDistance > 0) || !std::isfinite(_samplingDistance)) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "radio link: the terrain sampling distance must be positive, not " << _samplingDistance);
        return -1;
    }
    // The two sums differ only by the receiver sensitivity: p0 leads to the received level in dBm,
    // budget to the margin above sensitivity. A level of -95 dBm against a sensitivity of -110 dBm
    // is a margin of 15 dB.
    const double budget = _txPower - _rxSensitivity - _rxLineLosses - _txLineLosses + _txAntennaGain + _rxAntennaGain;
    const double p0 = _txPower - _rxLineLosses - _txLineLosses + _txAntennaGain + _rxAntennaGain;
    const double erp = std::pow(10.0, (_txPower + _txAntennaGain - _txLineLosses - 30.0) / 10.0);

    const double lat = avGetDouble("/position/latitude-deg", 0), lon = avGetDouble("/position/longitude-deg", 0);
    const double alt = avGetDouble("/position/altitude-ft", 0) * kFeetToMetres;
    const double heading = avGetDouble("/orientation/heading-deg", 0);
    const KSGeod user = KSGeod::fromDegM(lon, lat, alt);
    const KSGeoc userC = toGeoc(user), senderC = toGeoc(sender);
    const double c1 = KSGeodesy::courseRad(userC, senderC);
    const double c2 = KSGeodesy::courseRad(senderC, userC);
    const double d = KSGeodesy::distanceM(user, sender);
    if (!(d <= 300000.0))
        return -1;
    // High users skip the terrain work entirely. This branch applies no clutter, tilt or antenna
    // pattern, and leaves the station properties and the _last values from an earlier call
    // untouched.
    if (alt > 8000.0) {
        const double fs = 20.0 * std::log10(frequencyMhz) + 20.0 * std::log10(d) - 27.55;
        KS_LOG(KS_GENERAL, KS_BULK,
               "ITM Free-space mode:: Link budget: " << budget << ", Attenuation: " << fs
                                                     << " dBm, free-space attenuation");
        return budget - fs;
    }

    std::string cover;
    double userGround = 0, senderGround = 0;
    const bool userFound = groundBelow(atElevation(user, kProbeStart), userGround, cover);
    const bool senderFound = groundBelow(atElevation(sender, kProbeStart), senderGround, cover);
    if (!userFound)
        userGround = 0;
    if (!senderFound)
        senderGround = 0;
    // Heights are above the local ground. Without ground data the user counts as standing on it,
    // while the sender keeps its elevation over a ground of 0; the antenna heights are then added.
    double hr = userFound ? alt - userGround : 0.0;
    double ht = senderFound ? sender.getElevationM() - senderGround : sender.getElevationM();
    hr += _rxAntennaHeight;
    ht += _txAntennaHeight;
    KSPropertyNode* station = _root->getNode("station", 0, true);
    station->setDoubleValue("rx-height", hr);
    station->setDoubleValue("tx-height", ht);
    station->setDoubleValue("distance", d / 1000.0);

    // The profile: K + 1 probes between the two ends, spaced so that it ends at the other
    // station.
    const bool fromUser = transmissionType == 3 || transmissionType == 4;
    const long k = static_cast<long>(std::floor(d / _samplingDistance));
    // The two extra intervals make the spacing shorter than the sampling distance. With d = 1000
    // and 90 m sampling, k is 11, so there are 13 intervals of about 76.9 m and 12 inner probes.
    const long intervals = k + 2;
    const double spacing = d / static_cast<double>(intervals);
    // The probes lie on the great circle from the user's point at the probe start height
    // along c1 (as KSGeodesy::advanceRad walks it): one step found by it, then each probe as
    // the rotation of the start's direction toward that step's.
    const KSGeoc probeStart = toGeoc(atElevation(user, kProbeStart));
    const KSVec3<double> startCart = KSGeodesy::geocToCart(probeStart);
    const double radius = probeStart.getRadiusM();
    const KSVec3<double> u = startCart * (1.0 / radius);
    const KSVec3<double> step = KSGeodesy::geocToCart(KSGeodesy::advanceRad(probeStart, c1, spacing)) * (1.0 / radius);
    // Uses atan2 of the cross and dot products because the angle is tiny, around 1e-5 rad for a 77
    // m step, where an arc cosine would lose precision.
    const double stepAngle = std::atan2(length(cross(u, step)), dot(u, step));
    KSVec3<double> tangent = step - u * dot(u, step);
    const double tangentLength = length(tangent);
    // With coinciding ends the tangent has no length; the guard avoids dividing by zero.
    if (tangentLength > 0)
        tangent = tangent * (1.0 / tangentLength);
    std::vector<double> inner;
    std::vector<std::string> names;
    inner.reserve(k + 1);
    names.reserve(k + 1);
    for (long i = 1; i <= k + 1; ++i) {
        const double angle = static_cast<double>(i) * stepAngle;
        const KSVec3<double> at = (u * std::cos(angle) + tangent * std::sin(angle)) * radius;
        // The rotated point keeps a constant distance from the earth's centre, not a constant
        // height above the ellipsoid, so the height is set again.
        const KSGeod probe = atElevation(KSGeodesy::cartToGeod(at), kProbeStart);
        double ground = 0;
        std::string name;
        if (!groundBelow(probe, ground, name)) {
            // Missing ground still adds a point at 0 m, because elevations and names must stay in
            // step and match the interval count.
            ground = 0;
            name = "None";
        }
        inner.push_back(ground);
        names.push_back(std::move(name));
    }
    // From the sender toward the user unless the user sends.
    if (!fromUser) {
        // Both lists turn together: names[i] must go on describing inner[i], which becomes point i
        // + 1 of the profile.
        std::reverse(inner.begin(), inner.end());
        std::reverse(names.begin(), names.end());
    }
    std::vector<double> profile;
    profile.reserve(inner.size() + 4);
    // Layout that itmPointToPoint and landCoverLoss rely on: interval count, spacing, then one
    // more elevation than intervals. In the 1000 m example that is 2 + 14 = 16 entries.
    profile.push_back(static_cast<double>(intervals));
    profile.push_back(spacing);
    profile.push_back(fromUser ? userGround : senderGround);
    profile.insert(profile.end(), inner.begin(), inner.end());
    profile.push_back(fromUser ? senderGround : userGround);

    // The antenna heights must follow the same direction as the profile, as must the horizons that
    // come back.
    const double hFirst = fromUser ? hr : ht, hLast = fromUser ? ht : hr;
    double loss = 0;
    std::string mode;
    int modeNumber = 0, error = 0;
    std::array<double, 2> horizons{};
    itmPointToPoint(profile, hFirst, hLast, 15.0, 0.005, 301.0, frequencyMhz, 5, _polarization, 0.9, 0.9, loss,
                    mode, modeNumber, horizons, error);
    if (!std::isfinite(loss)) {
        // The model has no answer for very short paths (tens of metres): free space holds there.
        loss = 32.45 + 20.0 * std::log10(frequencyMhz) + 20.0 * std::log10(std::max(d, 1.0) / 1000.0);
    }
    _lastMode = modeNumber;
    _lastHorizons = horizons;
    _lastProfile = profile;
    double clutter = 0;
    if (_root->getBoolValue("use-clutter-attenuation", false))
        clutter = landCoverLoss(frequencyMhz, profile, names, hFirst, hLast, modeNumber, horizons[0], horizons[1]);
    const double tilt = _polarization == 1 ? polarizationMismatch() : 0.0;
    station->setDoubleValue("link-budget", budget);
    station->setDoubleValue("terrain-attenuation", loss);
    station->setStringValue("prop-mode", mode);
    station->setDoubleValue("clutter-attenuation", clutter);
    station->setDoubleValue("polarization-attenuation", tilt);

    const double senderTip = senderGround + ht, userTip = userGround + hr;
    // Positive when the sender's antenna tip is the higher one: 100 m up over 10 km is about 0.57
    // degrees. The sender's pattern gets the opposite sign, since it looks back along the same
    // line.
    const double elevationAngle = std::atan((senderTip - userTip) / d) * kRadToDeg;
    double txGain = 0, rxGain = 0;
    if (_root->getBoolValue("use-tx-antenna-pattern", false)) {
        AVAntennaPattern pattern(_dataRoot, "Plot2");
        txGain = pattern.gainAt(270.0 - c2 * kRadToDeg, -elevationAngle);
    }
    if (_root->getBoolValue("use-rx-antenna-pattern", false)) {
        AVAntennaPattern pattern(_dataRoot, "Plot2");
        rxGain = pattern.gainAt(heading - c1 * kRadToDeg, elevationAngle);
    }
    const double signalDbm = p0 - loss - clutter + tilt + rxGain + txGain;
    const double margin = budget - loss - clutter + tilt + rxGain + txGain;
    station->setDoubleValue("signal-dbm", signalDbm);
    station->setDoubleValue("field-strength-uV", dbmToFieldStrength(signalDbm));
    station->setDoubleValue("signal", margin);
    station->setDoubleValue("tx-erp", erp);
    return margin;
}

// Looks up height in metres and density by exact name. An unlisted name, "None" included, gets a
// default-constructed Clutter.
AVRadioLink::Clutter AVRadioLink::clutterOfLandCover(const std::string& name)
{
    static const std::unordered_map<std::string, Clutter> table = {
        {"Landmass", {15, 0.2}},
        {"SomeSort", {15, 0.2}},
        {"Island", {15, 0.2}},
        {"Default", {15, 0.2}},
        {"EvergreenBroadCover", {20, 0.2}},
        {"EvergreenForest", {20, 0.2}},
        {"DeciduousBroadCover", {15, 0.3}},
        {"DeciduousForest", {15, 0.3}},
        {"MixedForestCover", {20, 0.25}},
        {"MixedForest", {15, 0.25}},
        {"RainForest", {25, 0.55}},
        {"EvergreenNeedleCover", {15, 0.2}},
        {"WoodedTundraCover", {5, 0.15}},
        {"DeciduousNeedleCover", {5, 0.2}},
        {"ScrubCover", {3, 0.15}},
        {"BuiltUpCover", {30, 0.7}},
        {"Urban", {30, 0.7}},
        {"Construction", {30, 0.7}},
        {"Industrial", {30, 0.7}},
        {"Port", {30, 0.7}},
        {"Town", {10, 0.5}},
        {"SubUrban", {10, 0.5}},
        {"CropWoodCover", {10, 0.1}},
        {"CropWood", {10, 0.1}},
        {"AgroForest", {10, 0.1}},
    };
    const auto found = table.find(name);
    return found == table.end() ? Clutter{} : found->second;
}

// Walks the inner points in one, two or three segments, split at the horizons, and sums the loss
// where clutter reaches into the zone around the ray. Mode 2 adds nothing. h1 and h2 are in
// metres, like the spacing.
double AVRadioLink::landCoverLoss(double f, const std::vector<double>& profile, const std::vector<std::string>& names,
                                  double heightFirst, double heightLast, int modeNumber, double h1, double h2)
{
    if (profile.size() < 4 || modeNumber == 2)
        return 0;
    const int n = static_cast<int>(profile[0]);
    // n intervals need n + 1 elevations after the two header entries, hence n + 3; Z relies on
    // this.
    if (n < 1 || profile.size() < static_cast<size_t>(n) + 3)
        return 0;
    const double s = profile[1];
    const double D = n * s;
    // Point i sits two entries in, after count and spacing. An index outside 0..n falls back to
    // the first end's ground instead of reading past the vector.
    auto Z = [&](int i) { return i >= 0 && i <= n ? profile[i + 2] : profile[2]; };
    const size_t nameCount = names.size();
    // Shared by all segments through the lambda's reference capture, as is loss. Index 0 belongs
    // to point 1, since the end points have no name.
    size_t name = 0;
    double loss = 0;

    // One segment over the points first..last (inclusive): its tips are given as ground plus
    // either a fixed antenna height or the clutter height of the point evaluated. Returns the
    // last point processed, -1 for none.
    auto segment = [&](int first, int last, double baseA, bool aTakesClutter, double heightA, double baseB,
                       bool bTakesClutter, double heightB, int N) {
        int j = 1, c = N - j, processed = -1;
        for (int k = first; k <= last; ++k) {
            if (name >= nameCount || N < 1)
                break;
            const Clutter cl = clutterOfLandCover(names[name]);
            // Radius in metres of the first Fresnel zone, j steps from one end and c from the
            // other. Midway along 10 km at 120 MHz it is 548 * sqrt(25 / 1200), about 79 m.
            const double r = 548.0 * std::sqrt((j * s * c * s / 1e6) / (N * s * f / 1000.0));
            // Also catches NaN, which zero spacing produces, so the division by D below is not
            // reached when D is zero. The counters do not move on this path.
            if (!(r > 0))
                continue;
            const double ta = baseA + (aTakesClutter ? cl.height : heightA);
            const double tb = baseB + (bTakesClutter ? cl.height : heightB);
            const double g = std::abs(ta - tb) / D;
            const double t = std::min(ta, tb);
            // The ray height is built up from the lower tip, so the distance must be counted from
            // that tip's end.
            const double d1 = ta > tb ? c * s : j * s;
            const double y = t + g * d1;
            // Negative when the clutter top rises into the inner 0.8 of the radius around the ray.
            const double clearance = y - (Z(k) + cl.height) - 0.8 * r;
            if (clearance < 0) {
                const double e = std::abs(clearance);
                // The loss grows with depth, but no further than the clutter height. With density
                // 0.2, r = 80, 120 MHz and 90 m spacing, scale is 0.00135, so a depth of 30 m in
                // 20 m clutter adds 0.027 dB.
                const double scale = cl.density / (2 * r) * (f / 100.0) * (s / 100.0);
                if (e < cl.height)
                    loss += scale * e;
                else if (e > cl.height)
                    loss += scale * cl.height;
            }
            ++j;
            --c;
            ++name;
            processed = k;
        }
        return processed;
    };

    if (modeNumber == 0) {
        segment(1, n - 1, Z(0), false, heightFirst, Z(n), false, heightLast, n);
        return loss;
    }
    if (!(D > 0))
        return 0;
    const int k1 = static_cast<int>(std::floor(h1 * n / D));
    const int last1 = segment(1, k1 - 1, Z(0), false, heightFirst, Z(k1), true, 0, k1);
    // The horizon point itself is left out, so its name is skipped too. With k1 = 5, points 1 to 4
    // use names 0 to 3, name 4 is passed over, and point 6 starts with name 5.
    ++name;
    const int leftOut1 = last1 + 1;
    if (h2 == 0) {
        // Rounded up where k1 is rounded down so that the two counts add up to n: a horizon 5.4
        // spacings along 13 gives 5 and 8.
        const int k2 = static_cast<int>(std::ceil((D - h1) * n / D));
        segment(leftOut1 + 1, n - 1, Z(leftOut1), true, 0, Z(n), false, heightLast, k2);
        return loss;
    }
    const int k2 = static_cast<int>(std::floor(h2 * n / D));
    // The last count is the remainder, so the three add up to n, for example 4 + 3 + 6 = 13.
    const int k3 = n - k1 - k2;
    const int last2 = segment(leftOut1 + 1, k1 + k2 - 1, Z(leftOut1), true, 0, Z(k1 + k2), true, 0, k2);
    ++name;
    const int leftOut2 = last2 + 1;
    segment(leftOut2 + 1, n - 1, Z(leftOut2), true, 0, Z(n), false, heightLast, k3);
    return loss;
}

} // namespace aerovane
