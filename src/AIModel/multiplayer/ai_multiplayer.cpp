/*
 * Turns the timed network samples of one remote aircraft into a position, attitude, speed and
 * property values for each frame. Samples enter through addMotionInfo; update then picks a display
 * time on the sender's clock and either blends the two samples around it or carries the newest one
 * forward. The state shared between frames is the sample buffer and the time offset, which
 * adjustTimeOffset steers towards a target set by the lag mode. The call sign and the property
 * node have to be set before init and bind, and property ids registered before their values can
 * reach the tree.
 */
#include "src/AIModel/multiplayer/ai_multiplayer.hpp"

#include "src/AIModel/manager/ai_manager.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

constexpr double kMToFt = 3.2808398950131235;
// Nautical miles per metre times 3600 seconds, so 1 m/s becomes about 1.944 kt.
constexpr double kMpsToKt = 0.0005399568034557235 * 3600;
// Magnitudes up to this count as zero when slerp picks a sign and localAttitude calls atan2.
constexpr float kTiny = 1.1754944e-38f;

// Read while the base is being constructed, so a later change of the property does not alter what
// this peer was built with. Without a default root the answer is false.
bool hotPeers()
{
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    return root && root->getBoolValue("/sim/multiplay/hot", false);
}

bool finite(const KSVec3<float>& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

/// A body vector in the earth-centred frame of the orientation q (q not assumed unit).
KSVec3<double> toEarth(const KSQuat<float>& q, const KSVec3<float>& v)
{
    // Rotation written as a*v + b*(x,y,z) + c*((x,y,z) cross v). Dividing by the squared length n
    // makes the result independent of the length of q, which matters because orientations from
    // slerp are not renormalised. The negated test below also catches a NaN length.
    const float x = q.x(), y = q.y(), z = q.z(), w = q.w();
    const float n = x * x + y * y + z * z + w * w;
    if (!(n > 0))
        return {0, 0, 0};
    const float a = 2 * w * w / n - 1;
    const float b = 2 * (x * v.x() + y * v.y() + z * v.z()) / n;
    const float c = 2 * w / n;
    const float cx = y * v.z() - z * v.y(), cy = z * v.x() - x * v.z(), cz = x * v.y() - y * v.x();
    return {double(a * v.x() + b * x + c * cx), double(a * v.y() + b * y + c * cy),
            double(a * v.z() + b * z + c * cz)};
}

double len64(const KSVec3<float>& v) { return std::sqrt(double(v.x()) * v.x() + double(v.y()) * v.y() + double(v.z()) * v.z()); }

// The type tag decides which member of the value is read: the integer, the text or, for types not
// listed here, the float.
void setValue(KSPropertyNode* target, const AVMPPropertyValue& v)
{
    switch (v.type) {
    case mp::MP_BOOL:
    case mp::MP_INT:
    case mp::MP_LONG: target->setIntValue(int(v.intValue)); break;
    case mp::MP_STRING:
    case mp::MP_UNSPECIFIED: target->setStringValue(v.text); break;
    default: target->setFloatValue(v.floatValue); break;
    }
}

} // namespace

AVAIMultiplayer::AVAIMultiplayer() : AVAIBase(otMultiplayer, hotPeers())
{
    _searchOrder = PREFER_DATA;
    // A remote pilot is seen until someone hides it through controls/invisible; traffic
    // displays and the traffic unit pass over hidden peers.
    _invisible = false;
}

AVAIMultiplayer::~AVAIMultiplayer() = default;

// The search order argument is ignored; the constructor has already set PREFER_DATA.
bool AVAIMultiplayer::init(SearchOrder)
{
    if (KSPropertyNode* node = getProps()) {
        node->setStringValue("sim/model/path", _path);
        node->setIntValue("sim/model/fallback-model-index", getFallbackModelIndex());
    }
    // A case-sensitive substring match: "XMOBILX" is a tanker, "mobil1" is not. It is worked out
    // here once, so a call sign set after init leaves the flag as it was.
    _tanker = std::string(getCallsign()).find("MOBIL") != std::string::npos;
    // The multiplayer manager shows the peer's model; the object only publishes its state.
    initModel();
    if (KSPropertyNode* node = getProps())
        node->setBoolValue("model-installed", isInstalled());
    return true;
}

void AVAIMultiplayer::bind()
{
    AVAIBase::bind();
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    // The ties refer directly to members of this object, so they must be undone before it is
    // destroyed. Writing to a tied control such as compensate-lag changes what the next update
    // does.
    auto& t = _tiedProperties;
    constexpr bool own = false;
    node->setIntValue("sim/multiplay/mp-clock-mode", 0);
    t.Tie("refuel/contact", &_refuelContact, own);
    t.Tie("tanker", &_tanker, own);
    t.Tie("controls/invisible", this, &AVAIMultiplayer::getInvisibleFlag, &AVAIMultiplayer::setInvisibleFlag, own);
    t.Tie("velocities/uBody-fps", &_uBody, own);
    t.Tie("velocities/vBody-fps", &_vBody, own);
    t.Tie("velocities/wBody-fps", &_wBody, own);
    t.Tie("controls/allow-extrapolation", &_allowExtrapolation, own);
    t.Tie("controls/lag-adjust-system-speed", this, &AVAIMultiplayer::getLagAdjustSystemSpeed,
          &AVAIMultiplayer::setLagAdjustSystemSpeed, own);
    t.Tie("controls/player-lag", &_playerLag, own);
    t.Tie("controls/compensate-lag", &_compensateLag, own);
    // Plain nodes, not ties: update writes its averages here and does not read them back, so a
    // value written from outside is replaced at the next update that has samples.
    _ppsNode = node->getNode("lag/pps-averaged", true);
    _lagModNode = node->getNode("lag/lag-mod-averaged", true);
}

void AVAIMultiplayer::addPropertyId(uint32_t id, const std::string& path)
{
    KSPropertyNode* node = getProps();
    if (!node)
        return;
    try {
        // Registering an id again redirects it to the new path. An id that was not registered, for
        // instance because the object had no node yet, has its values skipped later.
        _propertyIds[id] = node->getNode(path, true);
    } catch (const std::string& e) {
        KS_LOG(KS_AI, KS_WARN, "Multiplayer: property path '" << path << "' of id " << id << " refused: " << e);
    }
}

bool AVAIMultiplayer::sampleIsFinite(const AVMotionInfo& m)
{
    const KSQuat<float>& q = m.orientation;
    const bool ok = std::isfinite(m.time) && std::isfinite(m.lag) && std::isfinite(m.position.x()) &&
                    std::isfinite(m.position.y()) && std::isfinite(m.position.z()) && std::isfinite(q.x()) &&
                    std::isfinite(q.y()) && std::isfinite(q.z()) && std::isfinite(q.w()) && finite(m.linearVel) &&
                    finite(m.angularVel) && finite(m.linearAccel);
    if (!ok && !_badSampleLogged)
        KS_LOG(KS_AI, KS_WARN, "Multiplayer: " << getCallsign()
                                               << " sent a sample with a time, position, speed or attitude that is not a number; such samples are dropped");
    // Sticky flag: once set it stays set, which limits the warning to one per peer.
    _badSampleLogged |= !ok;
    return ok;
}

void AVAIMultiplayer::addMotionInfo(AVMotionInfo& motion, int64_t stamp)
{
    // Recorded ahead of the checks, so a dropped sample still moves the timestamp on.
    _lastTimestamp = stamp;
    if (!sampleIsFinite(motion)) {
        motion.properties.clear();
        return;
    }
    if (!_samples.empty()) {
        // With the newest sample at 100, a sample at 88 is 12 s older and empties the buffer, one
        // at 95 is dropped, and one at exactly 90 is dropped too because the test is strict. One
        // at 100 passes and replaces the stored sample.
        const double newest = _samples.rbegin()->first;
        if (motion.time - newest < -10)
            _samples.clear(); // the sender's clock jumped back
        else if (motion.time - newest < 0) {
            motion.properties.clear();
            return;
        }
    }
    auto sample = std::make_unique<AVMotionInfo>(std::move(motion));
    // A moved-from vector has unspecified contents, so the promise of an empty list needs this
    // explicit clear.
    motion.properties.clear();
    // The key is the sample's own time, so the last map entry is the newest sample, as update
    // relies on. The time is read before the pointer changes hands, since std::move alone moves
    // nothing.
    _samples[sample->time] = std::move(sample);
    if (_samples.size() > kMaxSamples) {
        if (!_overflowLogged)
            KS_LOG(KS_AI, KS_WARN, "Multiplayer: " << getCallsign() << " sends more samples than are shown; the oldest are dropped");
        _overflowLogged = true;
        while (_samples.size() > kMaxSamples)
            _samples.erase(_samples.begin());
    }
}

void AVAIMultiplayer::clearMotionInfo()
{
    // The time offset and the averages survive, so samples that arrive later steer the old offset
    // instead of setting a fresh one.
    _samples.clear();
    _lastTimestamp = 0;
}

double AVAIMultiplayer::mpClock()
{
    // Held from the first update on: a path lookup a frame for every peer adds up.
    if (!_mpClockNode) {
        KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
        if (!root)
            return 0.0;
        _mpClockNode = root->getNode("/sim/time/mp-clock-sec", true);
    }
    return _mpClockNode->getDoubleValue();
}

// Moves the offset towards a target for the current lag mode. As display time is clock plus
// offset, an offset equal to rawLag shows the newest sample exactly. With clock 1000, newest
// 1000.05 and lag 0.2, mode 1 aims at 0.05 - 0.2 = -0.15, which displays 999.85, one lag behind
// the newest sample.
void AVAIMultiplayer::adjustTimeOffset(double dt, double rawLag, double lag, const AVMotionInfo& newest)
{
    double target;
    if (_compensateLag == 3)
        target = rawLag - lag + _playerLag;
    else if (_compensateLag == 1)
        target = rawLag - lag;
    else if (std::fabs(_lagModAveraged) < 0.3) {
        // Both clocks run on real time in different zones: whole hours apart.
        _timeOffset = std::round(rawLag / 3600) * 3600;
        _realTime = true;
        return;
    } else
        target = rawLag + 0.48 * lag + _playerLag;

    if ((!_allowExtrapolation && _timeOffset > target + lag) || target - 10 > _timeOffset) {
        // Jumps straight to the target when the offset is more than 10 s behind it, or when
        // extrapolation is disallowed and the offset is more than one lag ahead. In mode 1 that
        // second limit is rawLag, the newest sample itself.
        _timeOffset = target;
        KS_LOG(KS_AI, KS_DEBUG, "Resetting time offset adjust system to avoid extrapolation: time offset = " << _timeOffset);
        return;
    }
    const double e = target - _timeOffset;
    double rate;
    // A negative error means the display runs ahead of its target. At the default speed of 10, an
    // error of -1 s is corrected at 0.1 s per second and -2 s at 20 s per second. Positive errors
    // grow quadratically up to a cap: +0.2 s gives 0.02 and +1 s gives 0.05 s per second.
    if (std::fabs(e) < 1.5)
        rate = e < 0 ? e * _lagAdjustSystemSpeed * 0.01 : std::min(0.5 * e * e, 0.05);
    else
        rate = e < 0 ? e * _lagAdjustSystemSpeed : std::min(0.1 * e * e, 0.5);
    double increment = dt * rate;
    // Keeps a long frame from overshooting: an error of -2 s at a rate of -20 over 0.5 s would
    // step -10, and is cut to -2.
    if (std::fabs(increment) > std::fabs(e))
        increment = e;
    _timeOffset += increment;
    KS_LOG(KS_AI, KS_DEBUG,
           "Offset adjust system: time offset = " << _timeOffset
                                                   << ", expected longitudinal position error due to  current adjustment of the offset: "
                                                   << std::fabs(len64(newest.linearVel) * increment));
}

KSQuat<float> AVAIMultiplayer::slerp(const KSQuat<float>& a, const KSQuat<float>& b, float t)
{
    // Cosine of the angle between the quaternions. Rounding can push it past 1, where acos would
    // return NaN, hence the early return.
    const float c = a.x() * b.x() + a.y() * b.y() + a.z() * b.z() + a.w() * b.w();
    if (std::fabs(c) >= 1)
        return b;
    const float theta = std::acos(std::fabs(c));
    float wa, wb;
    // For nearly equal orientations the sine is close to zero, so linear weights replace the
    // division.
    if (std::fabs(theta) <= 1.1920929e-7f) {
        wa = 1 - t;
        wb = t;
    } else {
        const float s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    // q and -q are the same rotation, so a negative cosine flips b to take the shorter way. From
    // identity to 90° about z at t = 0.5, both weights are about 0.541, giving w = 0.924 and z =
    // 0.383, a turn of 45°.
    wb *= c < -kTiny ? -1.0f : (c > kTiny ? 1.0f : 0.0f);
    return {wa * a.x() + wb * b.x(), wa * a.y() + wb * b.y(), wa * a.z() + wb * b.z(), wa * a.w() + wb * b.w()};
}

void AVAIMultiplayer::localAttitude(const KSQuat<float>& q, double lonRad, double latRad, double& heading,
                                    double& pitch, double& roll)
{
    // Half angles of the rotation H into the local frame (x north, y east, z down): the longitude
    // about z, then -90° minus the latitude about y. Multiplying by its conjugate leaves the
    // body's attitude relative to that frame.
    const float a = float(lonRad) / 2, b = -0.7853982f - float(latRad) / 2;
    const float hx = -std::sin(a) * std::sin(b), hy = std::cos(a) * std::sin(b), hz = std::sin(a) * std::cos(b),
                hw = std::cos(a) * std::cos(b);
    // R = conj(H) * q
    const float cx = -hx, cy = -hy, cz = -hz, cw = hw;
    const float rw = cw * q.w() - cx * q.x() - cy * q.y() - cz * q.z();
    const float rx = cw * q.x() + cx * q.w() + cy * q.z() - cz * q.y();
    const float ry = cw * q.y() - cx * q.z() + cy * q.w() + cz * q.x();
    const float rz = cw * q.z() + cx * q.y() - cy * q.x() + cz * q.w();
    constexpr float kRadToDeg = 180.0f / 3.1415927f;
    const float rollY = 2 * (rz * ry + rx * rw), rollX = rw * rw - rx * rx - ry * ry + rz * rz;
    const float r = (std::fabs(rollY) <= kTiny && std::fabs(rollX) <= kTiny) ? 0.0f : std::atan2(rollY, rollX);
    const float s = 2 * (rz * rx - ry * rw);
    // s is minus the sine of the pitch. Values at or beyond ±1 give ±90° directly, since asin
    // would return NaN there. Heading and roll come from ratios and do not depend on the length of
    // q, but pitch needs a q close to unit length.
    const float p = s <= -1 ? 1.5707964f : (s >= 1 ? -1.5707964f : -std::asin(s));
    const float hy2 = 2 * (rz * rw + ry * rx), hx2 = rx * rx + rw * rw - ry * ry - rz * rz;
    float h = (std::fabs(hy2) <= kTiny && std::fabs(hx2) <= kTiny) ? 0.0f : std::atan2(hy2, hx2);
    // atan2 gives -180° to 180°; a heading of -90° is published as 270°.
    if (h < 0)
        h += 2 * 3.1415927f;
    heading = h * kRadToDeg;
    pitch = p * kRadToDeg;
    roll = r * kRadToDeg;
}

void AVAIMultiplayer::applyValues(const AVMotionInfo& sample)
{
    for (const AVMPPropertyValue& v : sample.properties) {
        auto it = _propertyIds.find(v.id);
        if (it == _propertyIds.end()) {
            KS_LOG(KS_AI, KS_DEBUG, "Unable to find property: " << v.id << "\n");
            continue;
        }
        setValue(it->second.get(), v);
    }
}

void AVAIMultiplayer::interpolateValues(const AVMotionInfo& prev, const AVMotionInfo& next, float tau)
{
    // Values are paired by their place in the lists. When the counts differ nothing is written and
    // the nodes keep their previous values.
    if (prev.properties.size() != next.properties.size())
        return;
    for (size_t i = 0; i < prev.properties.size(); ++i) {
        const AVMPPropertyValue& a = prev.properties[i];
        const AVMPPropertyValue& b = next.properties[i];
        auto it = _propertyIds.find(a.id);
        if (it == _propertyIds.end()) {
            KS_LOG(KS_AI, KS_DEBUG, "Unable to find property: " << a.id << "\n");
            continue;
        }
        if (a.id != b.id) {
            KS_LOG(KS_AI, KS_WARN, "MP packet mismatch during lag interpolation: " << a.id << " != " << b.id << "\n");
            continue;
        }
        switch (a.type) {
        case mp::MP_BOOL:
        case mp::MP_INT:
        case mp::MP_LONG:
        case mp::MP_STRING:
        // Integers and text cannot be blended, so the later sample's value is shown for the whole
        // interval: between 5 and 6 the node reads 6, while a float going from 0 to 1 reads 0.5
        // halfway.
        case mp::MP_UNSPECIFIED: setValue(it->second.get(), b); break;
        default:
            it->second->setFloatValue(float((1 - double(tau)) * a.floatValue + double(tau) * b.floatValue));
            break;
        }
    }
}

void AVAIMultiplayer::update(double dt)
{
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (!(dt > 0))
        return;
    AVAIBase::update(dt);
    if (_samples.empty())
        return;

    const double clock = mpClock();
    // This reference stays valid to the end of the update, because the trimming below removes only
    // samples older than the pair being shown.
    const AVMotionInfo& newest = *_samples.rbegin()->second;
    const double newestTime = newest.time;
    const double lag = newest.lag;
    const double rawLag = newestTime - clock;
    _realTime = false;

    if (!_timeOffsetSet) {
        _timeOffsetSet = true;
        _timeOffset = rawLag - lag;
        _lastPacketTime = newestTime;
        // The remainder is taken to the nearest whole hour, so it lies within ±1800 s and shows
        // how far the clocks are from a whole-hour difference: 7199.6 gives -0.4.
        _lagModAveraged = std::remainder(rawLag, 3600.0);
    } else {
        if (newestTime != _lastPacketTime) {
            // Running mean in samples per second with a weight of 0.01 for the newest gap. From
            // the initial 1.0, a gap of 0.1 s gives 0.01 * 10 + 0.99 = 1.09. The enclosing test
            // rules out a zero gap.
            _packetRateAverage = 0.01 * std::fabs(1 / (_lastPacketTime - newestTime)) + 0.99 * _packetRateAverage;
            _lastPacketTime = newestTime;
            _lagModAveraged = 0.99 * _lagModAveraged + 0.01 * std::remainder(rawLag, 3600.0);
        }
        adjustTimeOffset(dt, rawLag, lag, newest);
    }
    if (_ppsNode)
        _ppsNode->setDoubleValue(_packetRateAverage);
    if (_lagModNode)
        _lagModNode->setDoubleValue(_lagModAveraged);

    const double display = clock + _timeOffset;
    KSVec3<double> position;
    KSQuat<float> orientation;
    KSVec3<float> velocity;
    if (display < newestTime) {
        // The first sample later than the display time. The newest one qualifies because display
        // is below newestTime, so the end iterator cannot come back. If it is the oldest sample,
        // nothing precedes it to blend with and it is shown unchanged.
        auto next = _samples.upper_bound(display);
        if (next == _samples.begin()) {
            KS_LOG(KS_AI, KS_DEBUG, "Taking oldest packet!");
            const AVMotionInfo& n = *next->second;
            position = n.position;
            orientation = n.orientation;
            velocity = n.linearVel;
            applyValues(n);
        } else {
            auto prevIt = std::prev(next);
            const AVMotionInfo& p = *prevIt->second;
            const AVMotionInfo& n = *next->second;
            const double len = n.time - p.time;
            // The earlier sample is at or before the display time and the later one after it, so
            // tau runs from 0 up to 1.
            const double tau = len == 0 ? 0 : (display - p.time) / len;
            KS_LOG(KS_AI, KS_DEBUG,
                   "Multiplayer vehicle interpolation: [" << p.time << ", " << n.time << "], intervalLen = " << len
                                                          << ", interpolation parameter = " << tau);
            position = p.position * (1 - tau) + n.position * tau;
            const float ft = float(tau);
            orientation = slerp(p.orientation, n.orientation, ft);
            velocity = p.linearVel * (1 - ft) + n.linearVel * ft;
            interpolateValues(p, n, ft);
            // Keep the sample before Prev and everything after; older ones are of no more use.
            if (prevIt != _samples.begin())
                _samples.erase(_samples.begin(), std::prev(prevIt));
        }
    } else {
        // With the newest sample at 1000 and a display time of 1005, t is 3 and the peer holds
        // that last place until newer data arrives.
        const double t = std::min(display - newestTime, kMaxExtrapolation);
        KS_LOG(KS_AI, KS_DEBUG, "Multiplayer vehicle extrapolation: extrapolation time = " << t);
        position = newest.position;
        orientation = newest.orientation;
        velocity = newest.linearVel;
        // Sample velocity and acceleration are in body axes, whereas the position is
        // earth-centred, so both are rotated before they are added to it.
        const KSVec3<double> vE = toEarth(orientation, newest.linearVel);
        const KSVec3<double> aE = toEarth(orientation, newest.linearAccel);
        const double vELen = std::sqrt(dot(vE, vE));
        const KSVec3<float>& w = newest.angularVel;
        // Below both limits the attitude is left alone, so a parked aircraft does not turn on
        // small residual rates. Otherwise one first-order step adds t times half the product of
        // the orientation and the body rates.
        if (len64(w) > 0.05 || vELen > 1) {
            const float qx = orientation.x(), qy = orientation.y(), qz = orientation.z(), qw = orientation.w();
            const float dw = -0.5f * (qx * w.x() + qy * w.y() + qz * w.z());
            const float dx = 0.5f * (qw * w.x() + qy * w.z() - qz * w.y());
            const float dy = 0.5f * (qw * w.y() + qz * w.x() - qx * w.z());
            const float dz = 0.5f * (qw * w.z() + qx * w.y() - qy * w.x());
            const float ft = float(t);
            orientation = KSQuat<float>(qx + ft * dx, qy + ft * dy, qz + ft * dz, qw + ft * dw);
        }
        // The half factor and the multiplication by t below give v*t + a*t²/2. At 1 m/s or slower
        // the acceleration is ignored: 0.5 m/s carried for 3 s moves 1.5 m.
        const KSVec3<double> v = vELen > 1 ? vE + aE * (0.5 * t) : vE;
        position = position + v * t;
        applyValues(newest);
    }

    _speed = len64(velocity) * kMpsToKt;
    const KSGeod geod = KSGeodesy::cartToGeod(position);
    // Has to be read before setGeodPos replaces the altitude, or the climb would come out as zero.
    const double previousAltitude = _altitude;
    setGeodPos(geod);
    // The climb in feet per second, smoothed over about a second.
    if (_lastUpdateTime != 0 && clock != _lastUpdateTime) {
        // The weight of the new rate is the frame time, at most 1. A climb of 0.2 ft in a 0.02 s
        // frame is 10 ft/s and adds 0.2 to the smoothed value; a frame of a second or longer
        // replaces it entirely.
        const double f = std::min(dt, 1.0);
        _vs = (_altitude - previousAltitude) * f / (clock - _lastUpdateTime) + (1 - f) * _vs;
    }
    _lastUpdateTime = clock;

    // Uses the displayed position, not a sample's, because north and down depend on where the
    // aircraft is shown.
    localAttitude(orientation, geod.getLongitudeRad(), geod.getLatitudeRad(), _hdg, _pitch, _roll);
    _uBody = velocity.x() * kMToFt;
    _vBody = velocity.y() * kMToFt;
    _wBody = velocity.z() * kMToFt;

    // The contact is worked out from the positions: with the radar switch off the radar values
    // stand still, and a squared range of 0 would pass any distance.
    _refuelContact = false;
    if (AVAIManager* manager = getManager()) {
        updateRadarValues(manager->radarView());
        // A peer that is not a tanker skips the geometry, and one without a manager keeps the
        // false set above.
        _refuelContact = _tanker && inRefuelContact(manager->radarView());
    }
    // The multiplayer manager draws the peer's model from the published position; the
    // object's own placement holds a model only when one was loaded for it.
    if (getModelNode())
        placeModel();
}
