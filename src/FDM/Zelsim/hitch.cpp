/*
 * Simulates a tow rope between a point of the airframe and a winch or another aircraft, with its
 * settings and results tied into the property tree. computeForce works out tension, rope weight
 * and breaking for a given state and keeps a copy of that state; placeWinch and findPartner, which
 * hook the rope, do nothing until such a copy exists. update does the slower work: it reports lock
 * changes, searches for a tug, reads the partner's published values and lets the winch change the
 * rope length. The two sides meet in shared members such as the rope length, the far-end position,
 * the far-end force and the open flag.
 */
#include "src/FDM/Zelsim/hitch.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace zelsim {

namespace {
constexpr float kGravity = 9.81f;
constexpr size_t kMaxText = 255;
// The callsign no partner has: a manual search takes the nearest aircraft of any callsign.
const char* const kNobody = "***********";

// One press acts once; the latches are shared by every hitch.
bool s_placeWinchLatch = false;
bool s_findPartnerLatch = false;

bool finite3(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Callsigns are compared after both sides went through this cut, so two long texts still match
// when their first 255 bytes agree.
std::string cut(const std::string& s) { return s.substr(0, kMaxText); }

/// The child of `parent` that a display name ("multiplayer[2]") names; none for any other
/// text, so that a stored name can never lead elsewhere in the tree.
KSPropertyNode* childByDisplayName(KSPropertyNode* parent, const std::string& text)
{
    const size_t open = text.find('[');
    const std::string name = text.substr(0, open);
    int index = 0;
    if (open != std::string::npos) {
        // At least one character must stand between the brackets, so "multiplayer[]" is turned
        // down here.
        if (text.back() != ']' || text.size() < open + 3)
            return nullptr;
        const std::string digits = text.substr(open + 1, text.size() - open - 2);
        // Six digits at most keep std::stoi from overflowing and throwing. A text such as
        // "a[1][2]" fails too, as its inner part is "1][2". The cast is needed because isdigit is
        // undefined for negative char values.
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
            return nullptr;
        index = std::stoi(digits);
    }
    if (!isPlainPropertyName(name))
        return nullptr;
    // The last argument asks for an existing child, so looking up a stale name does not create a
    // node.
    return parent->getChild(name, index, false);
}
} // namespace

// Prepares a callsign from another aircraft for a message: control characters are dropped and the
// length is limited. Comparisons use the raw text, not this one.
std::string Hitch::shownCallsign(const std::string& callsign)
{
    std::string out;
    for (char ch : callsign) {
        const auto c = uint8_t(ch);
        if (c < 0x20 || c == 0x7f)
            continue;
        out += ch;
    }
    if (out.size() > kMaxShownCallsign) {
        // A byte of the form 10xxxxxx continues a character. If the limit falls on the second byte
        // of a two-byte character, the end moves back by one and the whole character is left out.
        size_t end = kMaxShownCallsign;
        // Never cut inside a UTF-8 sequence.
        while (end > 0 && (uint8_t(out[end]) & 0xc0) == 0x80)
            --end;
        out.resize(end);
    }
    return out;
}

Hitch::Hitch(const std::string& name) : _name(name)
{
    KSPropertyNode* hitches = propertyRoot()->getNode("sim/hitches", true);
    // With an unsuitable name _node stays null and nothing is tied; the methods that use the node
    // check for that.
    if (!hitches || !isPlainPropertyName(name))
        return;
    _node = hitches->getNode(name, true);
    _tied.setRoot(_node.get());
    // Ties hand out the addresses of members, so the values can change from outside between two
    // calls, and the object has to stay where it is until the destructor unties them.
    _tied.Tie("local-pos-x", &_pos[0]);
    _tied.Tie("local-pos-y", &_pos[1]);
    _tied.Tie("local-pos-z", &_pos[2]);
    _tied.Tie("open", &_open);
    _tied.Tie("force-is-calculated-by-other", &_forceIsCalculatedByOther);
    _tied.Tie("tow/length", &_towLength);
    _tied.Tie("tow/elastic-constant", &_towElasticConstant);
    _tied.Tie("tow/brake-force", &_towBrakeForce);
    _tied.Tie("tow/weight-per-m-kg-m", &_towWeightPerM);
    _tied.Tie("automatic-release-angle-deg", &_automaticReleaseAngle);
    _tied.Tie("winch/max-speed-m-s", &_winchMaxSpeed);
    _tied.Tie("winch/rel-speed", &_winchRelSpeed);
    _tied.Tie("winch/initial-tow-length-m", &_winchInitialTowLength);
    _tied.Tie("winch/min-tow-length-m", &_winchMinTowLength);
    _tied.Tie("winch/max-tow-length-m", &_winchMaxTowLength);
    _tied.Tie("winch/max-power", &_winchMaxPower);
    _tied.Tie("winch/max-force", &_winchMaxForce);
    _tied.Tie("winch/actual-force", &_winchActualForce);
    _tied.Tie("winch/global-pos-x", &_winchPos[0]);
    _tied.Tie("winch/global-pos-y", &_winchPos[1]);
    _tied.Tie("winch/global-pos-z", &_winchPos[2]);
    _tied.Tie("tow/end-force-x", &_towEndForce[0]);
    _tied.Tie("tow/end-force-y", &_towEndForce[1]);
    _tied.Tie("tow/end-force-z", &_towEndForce[2]);
    _tied.Tie("force", &_forceMagnitude);
    _tied.Tie("tow/dist", &_towDist);
    _tied.Tie("tow/dist-time-lag-corrected", &_towDistTimeLagCorrected);
    _tied.Tie("tow/connected-to-property-node", &_towConnectedToPropertyNode);
    _tied.Tie("tow/connected-to-mp-node", &_towConnectedToMPNode);
    _tied.Tie("tow/connected-to-ai-node", &_towConnectedToAINode);
    _tied.Tie("tow/connected-to-ai-or-mp-id", &_towConnectedToAIorMPId);
    _tied.Tie("is-slave", &_isSlave);
    _tied.Tie("speed-in-tow-direction", &_speedInTowDirection);
    _tied.Tie("mp-auto-connect-period", &_mpAutoConnectPeriod);
    _tied.Tie("mp-time-lag", &_mpTimeLag);
    _tied.Tie("debug/hitch-height-above-ground", &_dbgHitchHeight);
    _tied.Tie("debug/tow-end-height-above-ground", &_dbgTowEndHeight);
    _tied.Tie("debug/tow-rel-lo-pos", &_dbgTowRelLoPos);
    _tied.Tie("debug/tow-lowest-pos-height", &_dbgTowLowestPosHeight);
    // These three have no member behind them and live in the tree alone; isBroken and
    // followPartner read them back from there.
    _node->setStringValue("tow/node", "");
    _node->setStringValue("tow/connected-to-ai-or-mp-callsign", "");
    _node->setBoolValue("broken", false);
}

Hitch::~Hitch() { _tied.Untie(); }

void Hitch::setPosition(const float pos[3]) { Math::set3(pos, _pos); }

void Hitch::setWinchPosition(const double pos[3])
{
    for (int i = 0; i < 3; ++i)
        _winchPos[i] = pos[i];
}

bool Hitch::isBroken() const { return _node && _node->getBoolValue("broken", false); }

void Hitch::setBroken(bool b)
{
    if (_node)
        _node->setBoolValue("broken", b);
}

void Hitch::tell(const char* where, const std::string& text) const
{
    propertyRoot()->setStringValue(where, text);
}

std::string Hitch::hitchLabel() const
{
    if (!_node)
        return "";
    return std::string(_node->getName()) + " " + std::to_string(_node->getIndex()) + "!";
}

KSPropertyNode* Hitch::aiModels() const { return propertyRoot()->getNode("ai/models"); }

void Hitch::position(float out[3]) const { Math::set3(_pos, out); }

void Hitch::setGroundPlane(const double plane[4], const float velocity[3])
{
    for (int i = 0; i < 4; ++i)
        _groundPlane[i] = plane[i];
    Math::set3(velocity, _groundVelocity);
}

void Hitch::forceAndPosition(float force[3], float pos[3]) const
{
    Math::set3(_forceBody, force);
    Math::set3(_pos, pos);
}

void Hitch::globalPosition(double out[3]) const
{
    if (_lastState)
        _lastState->posLocalToGlobal(_pos, out);
    else
        out[0] = out[1] = out[2] = 0;
}

float Hitch::distanceTo(const double global[3]) const
{
    double h[3];
    globalPosition(h);
    // The differences are taken in double. At an earth radius a float resolves only about half a
    // metre, too coarse for a rope.
    const double d[3] = {global[0] - h[0], global[1] - h[1], global[2] - h[2]};
    return float(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

bool Hitch::partnerInReach(const double global[3]) const
{
    // Without a state the hitch has no global position, and globalPosition would give the centre
    // of the earth.
    if (!_lastState)
        return false;
    const float d = distanceTo(global);
    return std::isfinite(d) && d <= kReachFactor * _towLength;
}

void Hitch::setOpenControl(bool open)
{
    // Acts on a change of the control, not on its level. Otherwise a control held at closed would
    // lock the hitch again right after the rope broke or the partner let go.
    if (open == _controlOpenLast)
        return;
    _controlOpenLast = open;
    _open = open;
}

// Clears the forces at both ends and marks the hitch as open and broken; update later sees the
// change of _open and tells the pilot. Locking the hitch again clears the mark.
void Hitch::breakRope()
{
    _forceMagnitude = 0;
    _open = true;
    setBroken(true);
    Math::zero3(_farEndForce);
    Math::zero3(_forceBody);
}

// Order matters here: the tension along the rope comes first and may break it, then the weight is
// added to both ends, and the sum is tested against the breaking force once more.
void Hitch::computeForce(Ground*, const RigidBody*, const State* s)
{
    if (!_lastState)
        _lastState = std::make_unique<State>();
    *_lastState = *s;

    // The far end and the rope's direction, body axes.
    float end[3];
    s->posGlobalToLocal(_winchPos, end);
    float delta[3], dir[3] = {0, 0, 0};
    Math::sub3(end, _pos, delta);
    const float len = Math::mag3(delta);
    if (len > 0)
        Math::mul3(1 / len, delta, dir);
    // With a partner the distance runs from the origin of the body axes, with a winch from the
    // hitch. The direction of the pull runs from the hitch in both cases.
    _towDist = _towConnectedToPropertyNode ? Math::mag3(end) : len;
    float v[3];
    Math::vmul33(s->orient, s->v, v);
    _speedInTowDirection = Math::dot3(v, dir);

    if (_towConnectedToPropertyNode && _towConnectedToMPNode) {
        // Estimates the distance without the delay of the partner's data: closing at 2 m/s
        // relative to the partner's speed with a lag of 0.4 s adds 2 * 0.4 * 0.5 = 0.4 m.
        _towDistTimeLagCorrected = (_speedInTowDirection - _partnerSpeed) * _mpTimeLag * 0.5f + _towDist;
        if (_forceIsCalculatedByOther) {
            // The partner's force pulls only while the partner is where the rope reaches.
            if (_open || !_partnerInReach)
                Math::zero3(_forceBody);
            else
                Math::vmul33(s->orient, _partnerForce, _forceBody);
            return;
        }
    } else
        _towDistTimeLagCorrected = _towDist;

    if (_open) {
        Math::zero3(_forceBody);
        return;
    }

    const float l = _towLength, d = _towDist, k = _towElasticConstant;
    float f = 0;
    // The elastic constant is a force per unit of strain: a 60 m rope stretched to 61.2 m pulls
    // with 0.02 k. A rope of almost no length would divide by zero, so it gets twice the breaking
    // force and breaks below. A slack rope pulls with nothing.
    if (d > l)
        f = l > 0.001f ? k * (d - l) / l : 2 * _towBrakeForce;
    _forceMagnitude = f;
    if (f >= _towBrakeForce) {
        breakRope();
        return;
    }
    Math::mul3(f, dir, _forceBody);
    Math::mul3(-f, dir, _farEndForce);
    // Taken before the weight is added, as update compares the pure tension with the winch's power
    // and pull.
    _winchActualForce = f;

    // The rope's weight, shared between its ends by their heights over the ground.
    float g[4];
    s->groundPlaneInBody(_groundPlane, g);
    const float* down = g;
    const float hp = g[3] - Math::dot3(down, _pos);
    const float he = g[3] - Math::dot3(down, end);
    _dbgHitchHeight = hp;
    _dbgTowEndHeight = he;
    const float weight = l * _towWeightPerM * kGravity;
    // Length of the rope stretched by its own weight. Without elasticity the plain length stands
    // in, which avoids a division by zero.
    const float stretched = k > 0 ? l * weight / k + l : l;
    // The higher end carries more. Equal heights give a half each; a hitch higher than the far end
    // by half the rope length gets (0.5 + 1) * 0.5 = 0.75. The clamp covers height differences
    // larger than the rope.
    float fp = stretched > 0 ? ((hp - he) / stretched + 1) * 0.5f : 0.5f;
    fp = std::clamp(fp, 0.0f, 1.0f);
    float fe = 1 - fp;

    // A rope no longer than the hitch's height cannot reach the ground below it, so the sag is
    // worked out just for longer ones. The debug values are set to -1 in the other case.
    if (stretched > hp) {
        float a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = -fp * weight * down[i] + f * dir[i];
            b[i] = -fe * weight * down[i] - f * dir[i];
        }
        const float mp = Math::mag3(a), me = Math::mag3(b);
        // Besides being shown, this share goes into the sag below, so it is part of the force
        // calculation despite its prefix. With no load at either end the lowest point is put in
        // the middle.
        _dbgTowRelLoPos = mp + me > 0.001f ? mp / (mp + me) : 0.5f;
        float c[3];
        Math::cross3(down, end, c);
        const float horizontal = Math::mag3(c);
        const float loaded = k > 0 ? ((mp + me) / (2 * k) + 1) * l : l;
        // The absolute value keeps the root real when the horizontal distance exceeds the loaded
        // rope length.
        const float sag = std::sqrt(std::fabs(loaded * loaded - horizontal * horizontal)) * _dbgTowRelLoPos;
        _dbgTowLowestPosHeight = sag;
        // What lies on the ground carries itself.
        if (hp < sag) {
            // The hitch carries just the hanging part: at a height of 1 over a sag of 4 its share
            // drops to a quarter. The far end is reduced likewise by its own height.
            fp = hp > 0.001f ? fp * hp / sag : 0.0f;
            fe = he > 0.001f ? fe * he / (sag - hp + he) : 0.0f;
        }
    } else {
        _dbgTowRelLoPos = -1;
        _dbgTowLowestPosHeight = -1;
    }

    for (int i = 0; i < 3; ++i) {
        _forceBody[i] += fp * weight * down[i];
        _farEndForce[i] += fe * weight * down[i];
    }
    _forceMagnitude = Math::mag3(_forceBody);
    float farEarth[3];
    // The far-end force leaves in earth axes, since the partner that reads it knows nothing of
    // this aircraft's body axes.
    Math::tmul33(s->orient, _farEndForce, farEarth);
    Math::set3(farEarth, _farEndForce);
    // Weight may push a rope over its limit that held under tension alone.
    if (_forceMagnitude >= _towBrakeForce)
        breakRope();
}

void Hitch::placeWinch(bool pressed)
{
    if (!_lastState)
        return;
    if (!pressed) {
        s_placeWinchLatch = false;
        return;
    }
    // A held button places the winch once. The latch opens again when the button is reported as
    // released.
    if (s_placeWinchLatch)
        return;
    s_placeWinchLatch = true;

    // On the ground under the hitch, the initial rope length minus a metre ahead.
    float g[4];
    _lastState->groundPlaneInBody(_groundPlane, g);
    const float l0 = _winchInitialTowLength;
    const float y[3] = {0, 1, 0};
    float ahead[3];
    // The normal points down, and down crossed with left is forward, so the winch stands ahead of
    // the aircraft along the ground.
    Math::cross3(g, y, ahead);
    float w[3];
    // The missing metre leaves the rope slack. With 1000 m of rope and a height of 1 m the
    // distance is about 999 m, so update does not refuse the lock as too short.
    for (int i = 0; i < 3; ++i)
        w[i] = _pos[i] + g[3] * g[i] + (l0 - 1) * ahead[i];
    _lastState->posLocalToGlobal(w, _winchPos);
    _towLength = l0;
    tell("sim/messages/pilot", "Connected to winch!");
    _open = false;
    setBroken(false);
    float d[3];
    Math::sub3(w, _pos, d);
    // Set at once because update may test the lock before the next computeForce measures the
    // distance.
    _towDist = Math::mag3(d);
}

void Hitch::findPartner(bool pressed, bool automatic)
{
    if (!_lastState || !_node)
        return;
    if (!automatic) {
        if (!pressed) {
            s_findPartnerLatch = false;
            return;
        }
        if (s_findPartnerLatch)
            return;
        s_findPartnerLatch = true;
        // Remembers that the pilot wants a tow; the automatic search in update runs only while
        // this is set.
        _towRequested = true;
    }
    _towConnectedToPropertyNode = false;
    KSPropertyNode* models = aiModels();
    if (!models)
        return;

    std::string reference = kNobody;
    float range = _towLength;
    if (automatic) {
        reference = cut(propertyRoot()->getStringValue("sim/multiplay/callsign", ""));
        _towLength = _winchInitialTowLength;
    }
    // Distances are compared as squares, starting from the rope length, so an aircraft beyond the
    // rope's reach is not considered.
    double best = double(range) * range;
    double here[3];
    globalPosition(here);

    KSPropertyNode* found = nullptr;
    for (int i = 0; i < models->nChildren(); ++i) {
        KSPropertyNode* c = models->getChild(i);
        const std::string kind = c->getNameString();
        const bool mp = kind == "multiplayer";
        if (!mp && kind != "aircraft")
            continue;
        // Automatically only a tug that has already hooked this aircraft.
        if (automatic && (!mp || c->getBoolValue("sim/hitches/aerotow/open", true) ||
                          cut(c->getStringValue("sim/hitches/aerotow/tow/connected-to-ai-or-mp-callsign", "")) !=
                              reference))
            continue;
        const double p[3] = {c->getDoubleValue("position/global-x", 0), c->getDoubleValue("position/global-y", 0),
                             c->getDoubleValue("position/global-z", 0)};
        const double d[3] = {p[0] - here[0], p[1] - here[1], p[2] - here[2]};
        const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // The second test is written so that NaN fails it as well. Of two equally near aircraft
        // the first one stays.
        if (!std::isfinite(d2) || !(d2 < best))
            continue;
        best = d2;
        // Each nearer aircraft overwrites what the one before it left, so after the loop the
        // members and the tree describe the nearest.
        found = c;
        _partnerNode = c;
        _towConnectedToPropertyNode = true;
        _node->setStringValue("tow/node", c->getDisplayName());
        _towConnectedToAIorMPId = c->getIntValue("id", 0);
        _node->setStringValue("tow/connected-to-ai-or-mp-callsign", cut(c->getStringValue("callsign", "")));
        _open = false;
        _towConnectedToMPNode = mp;
        _towConnectedToAINode = !mp;
    }

    if (found) {
        std::ostringstream text;
        text << shownCallsign(found->getStringValue("callsign", ""))
             << (automatic ? ": I am on your hook, distance " : ", I am on your hook, distance ") << std::sqrt(best)
             << " meter.";
        tell(automatic ? "sim/messages/ai-plane" : "sim/messages/pilot", text.str());
        // The aircraft found by a tug takes over the tug's rope settings in readPartner; the one
        // that hooked by hand keeps its own.
        if (automatic)
            _isSlave = true;
        _towDist = _towLength * 0.5f;
        // Starting from open means that a partner whose hitch is not closed yet does not count as
        // one that has just released.
        _partnerOpenLast = true;
        _partnerInReach = true;
        // From now on the partner's values are held to what this hitch carried on its own.
        _limits = {_towBrakeForce, _winchMaxTowLength};
    } else if (!automatic)
        tell("sim/messages/atc", "Sorry, no aircraft for aerotow!");
}

// Takes over the partner's published values, with each number tested before use; one that fails
// leaves the last good value in place. Position comes first, because a partner beyond the reach of
// the rope has no say in the rest.
void Hitch::readPartner()
{
    KSPropertyNode* p = _partnerNode.get();
    const double pos[3] = {p->getDoubleValue("position/global-x", _winchPos[0]),
                           p->getDoubleValue("position/global-y", _winchPos[1]),
                           p->getDoubleValue("position/global-z", _winchPos[2])};
    if (std::isfinite(pos[0]) && std::isfinite(pos[1]) && std::isfinite(pos[2]))
        for (int i = 0; i < 3; ++i)
            _winchPos[i] = pos[i];
    _partnerInReach = partnerInReach(_winchPos);
    if (!_partnerInReach)
        return;

    const char* tow = "sim/hitches/aerotow/";
    auto get = [&](const char* leaf, float def) { return p->getFloatValue(std::string(tow) + leaf, def); };
    const float dist = get("tow/dist", 0), speed = get("speed-in-tow-direction", 0);
    if (std::isfinite(dist))
        _partnerDist = dist;
    if (std::isfinite(speed))
        _partnerSpeed = speed;
    const float force[3] = {get("tow/end-force-x", 0), get("tow/end-force-y", 0), get("tow/end-force-z", 0)};
    // In earth axes, and bounded by the breaking force stored when the tow was hooked, so the
    // partner cannot pull harder than this rope could.
    if (finite3(force) && Math::mag3(force) <= _limits.brakeForce)
        Math::set3(force, _partnerForce);

    if (_isSlave) {
        // The bounds come from _limits rather than from the current members, which this block
        // overwrites; otherwise each accepted value would become the bound for the next.
        const float length = get("tow/length", _towLength);
        if (std::isfinite(length) && length > 0 && length <= _limits.maxLength)
            _towLength = length;
        const float k = get("tow/elastic-constant", _towElasticConstant);
        if (std::isfinite(k) && k > 0 && k <= kMaxElasticConstant)
            _towElasticConstant = k;
        const float w = get("tow/weight-per-m-kg-m", _towWeightPerM);
        if (std::isfinite(w) && w >= 0 && w <= kMaxRopeWeightPerM)
            _towWeightPerM = w;
        const float brake = get("tow/brake-force", _towBrakeForce);
        if (std::isfinite(brake) && brake > 0 && brake <= _limits.brakeForce)
            _towBrakeForce = brake;
        // The partner may release this hitch but never close it: only the pilot's request
        // hooks a tow.
        if (p->getBoolValue(std::string(tow) + "open", _open))
            _open = true;
        _partnerIsSlave = p->getBoolValue(std::string(tow) + "is-slave", false);
        // Two slaves would copy each other's settings for ever.
        if (_partnerIsSlave)
            _isSlave = false;
    } else {
        const bool partnerOpen = p->getBoolValue(std::string(tow) + "open", _partnerOpenLast);
        // Reacts to the change from closed to open. Setting _openReported along with _open keeps
        // update from adding its own message about the same release.
        if (partnerOpen != _partnerOpenLast) {
            _partnerOpenLast = partnerOpen;
            if (!_open && partnerOpen) {
                _open = true;
                _openReported = true;
                tell("sim/messages/ai-plane",
                     shownCallsign(_node->getStringValue("tow/connected-to-ai-or-mp-callsign", "")) +
                         ": I have released the tow!");
            }
        }
    }

    // How late the partner's values arrive, from how its distance lags behind ours.
    if (_partnerDist != _partnerDistSeen || _partnerSpeed != _partnerSpeedSeen) {
        _partnerDistSeen = _partnerDist;
        _partnerSpeedSeen = _partnerSpeed;
        const float dv = std::fabs(_speedInTowDirection - _partnerSpeed);
        if (dv > 0.1f) {
            // A distance error divided by a speed difference is a time. Speeds closer than 0.1
            // would blow up the quotient, and results outside 0 to 5 are dropped as implausible.
            const float lag = (_partnerDist - _towDist) / (_speedInTowDirection - _partnerSpeed);
            if (lag > 0 && lag < 5) {
                // A larger speed difference makes a sample more reliable and gives it more weight,
                // up to 5 percent. A difference of 2 weighs 0.02, so a lag of 0.5 with a new
                // sample of 1.0 becomes 0.51.
                const float m = std::min(0.05f, dv * 0.01f);
                _mpTimeLag = (1 - m) * _mpTimeLag + m * lag;
            }
        }
    }
}

// Looks the partner up afresh from the stored name on each call, since its node can vanish or be
// reused, and then reads its values.
void Hitch::followPartner(float dt)
{
    KSPropertyNode* models = aiModels();
    const std::string stored = cut(_node->getStringValue("tow/node", ""));
    _partnerNode = models ? childByDisplayName(models, stored) : nullptr;

    const std::string callsign = cut(_node->getStringValue("tow/connected-to-ai-or-mp-callsign", ""));
    if ((_towConnectedToMPNode || _towConnectedToAINode) &&
        (!_partnerNode || cut(_partnerNode->getStringValue("callsign", "")) != callsign)) {
        // The partner's node went or changed hands: look for its callsign again, now and then.
        _searchTimer -= dt;
        // After a search the timer starts again from 10, so a lost partner does not cost a walk
        // through the models on every call.
        if (_searchTimer < 0 || _searchTimer > 10) {
            _searchTimer = 10;
            const char* kind = _towConnectedToMPNode ? "multiplayer" : "aircraft";
            if (models)
                for (int i = 0; i < models->nChildren(); ++i) {
                    KSPropertyNode* c = models->getChild(i);
                    if (c->getNameString() == kind && cut(c->getStringValue("callsign", "")) == callsign) {
                        _partnerNode = c;
                        _node->setStringValue("tow/node", c->getDisplayName());
                    }
                }
        }
    }
    if (_partnerNode)
        readPartner();
}

// Reports lock changes first, then searches for or follows a partner, and moves the winch last, so
// the winch works with the open state and rope length that the partner may just have changed.
void Hitch::update(float dt)
{
    if (_open != _openReported) {
        // A lock is refused when the far end lies beyond the rope, with a little room for
        // rounding: a 60 m rope allows 60.0006 m. _openReported stays true, so the refusal is not
        // announced as an opening too.
        if (_openReported && _towDist > _towLength * 1.00001f) {
            tell("sim/messages/pilot", "Could not lock hitch (tow length is insufficient) on hitch " + hitchLabel());
            _open = true;
            return;
        }
        // Locking clears the broken mark, so the test below finds it set only when the rope broke
        // and thereby opened the hitch.
        if (_openReported)
            setBroken(false);
        else
            _towRequested = false; // a tow that ends ends the pilot's wish to be towed
        if (isBroken() && _open)
            tell("sim/messages/pilot", "Oh no, the tow is broken");
        else
            tell("sim/messages/pilot", std::string(_open ? "Opened hitch " : "Locked hitch ") + hitchLabel());
        _openReported = _open;
    }

    // The automatic search: a tug that hooks this aircraft, once the pilot asked for a tow.
    if (_open && _mpAutoConnectPeriod != 0) {
        _isSlave = false;
        _autoConnectTimer -= dt;
        if (_autoConnectTimer < 0 || _autoConnectTimer > _mpAutoConnectPeriod) {
            _autoConnectTimer = _mpAutoConnectPeriod;
            if (_towRequested)
                findPartner(true, true);
        }
    }

    if (!_towConnectedToPropertyNode) {
        // Unconnected, the limits follow the hitch's own settings.
        _limits = {_towBrakeForce, _winchMaxTowLength};
        _partnerInReach = false;
    } else if (_node)
        followPartner(dt);

    // Copied to the tied members before the returns below, so the force is published even with the
    // winch at rest.
    Math::set3(_farEndForce, _towEndForce);

    if (_open || _winchRelSpeed == 0)
        return;

    // Releases when the rope pulls too steeply downwards from the nose. A body force of (1000, 0,
    // -2000) lies 63 degrees below it and opens a hitch set to 60. Small forces are left out, as
    // their direction says little, and an angle of 0 turns this off.
    if (Math::mag3(_farEndForce) > 100 && _automaticReleaseAngle != 0 &&
        _automaticReleaseAngle < -57.295776f * std::atan2(_forceBody[2], _forceBody[0])) {
        tell("sim/messages/pilot", "Cable autoreleased");
        _open = true;
        return;
    }

    // The winch hauls in at the speed its power and pull allow.
    const float v = _winchRelSpeed, f = _winchActualForce;
    float power = 1;
    if (v > 0.01f) {
        // The pull at which the winch's power is used up at this speed. At 1.5 times that pull the
        // speed halves, at twice it stops, and beyond that the rope is drawn out. At speeds of
        // 0.01 and below, the power does not limit.
        const float fp = _winchMaxPower / (v * _winchMaxSpeed);
        if (f > fp)
            power = 1 - (f - fp) / fp;
    }
    // Above its maximum force the winch slips: 10 percent too much gives -2, which pays rope out
    // at twice the maximum speed.
    const float slip = f > _winchMaxForce ? -20 * (f - _winchMaxForce) / _winchMaxForce : 0.0f;
    _towLength -= (v * power + slip) * dt * _winchMaxSpeed;
    if (_towLength < _winchMinTowLength || _towLength > _winchMaxTowLength) {
        _towLength = _towLength < _winchMinTowLength ? _winchMinTowLength : _winchMaxTowLength;
        // A winch paying out is switched off at the limit. One hauling in keeps its setting and is
        // held at the limit on each call.
        if (v < 0)
            _winchRelSpeed = 0;
    }
}

} // namespace zelsim
