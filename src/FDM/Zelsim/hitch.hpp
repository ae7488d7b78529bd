#pragma once
// A tow hook of a glider or a tug. An elastic rope joins it either to a winch on the ground or
// to a tow partner: an AI or multiplayer aircraft found under /ai/models. The hitch computes
// the rope force (stretch, rope weight shared between both ends, sag to the ground), breaks
// the rope above its breaking force, releases the cable past a given angle, runs the winch,
// finds and follows partners by callsign, exchanges its tow state with a multiplayer partner
// through the properties of its node (/sim/hitches/<name>; a hitch seen by partners is named
// "aerotow"), and tells the pilot what happens under /sim/messages.
//
// A partner's values are outside input. They are used only when finite and within this
// hitch's own limits, and only while the partner is within the tow's reach:
//   - the rope length in (0, winch/max-tow-length-m], the breaking force in (0, the breaking
//     force this hitch had when it was connected], the elastic constant in
//     (0, kMaxElasticConstant], the rope weight in [0, kMaxRopeWeightPerM];
//   - a rope force the partner computed of at most that breaking force (no rope carries more);
//   - reach: the partner at most kReachFactor rope lengths from the hitch.
// A value that fails keeps the tow's last good one; a partner out of reach pulls nothing.
// The automatic search attaches only to a partner within its range and only after the pilot
// asked for a tow (FINDAITOW), until the hitch next opens; a partner may open this hitch but
// never close it. Callsigns shown to the pilot
// are cut to kMaxShownCallsign bytes and stripped of control characters.
//
// Per integration step the model calls update (from its step set-up), gives the hitch the
// ground under it, then computeForce in every force evaluation. Main thread only; the
// PLACEWINCH and FINDAITOW latches are shared by all hitches of the process.

#include "src/FDM/Zelsim/state.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"

#include <memory>
#include <string>

namespace zelsim {

class Ground;
class RigidBody;

class Hitch
{
public:
    static constexpr float kMaxElasticConstant = 1e7f;
    static constexpr float kMaxRopeWeightPerM = 10;
    static constexpr float kReachFactor = 2;
    static constexpr size_t kMaxShownCallsign = 16;

    /// The hitch's node is /sim/hitches/<name>; name must be a plain property name.
    explicit Hitch(const std::string& name);
    ~Hitch();
    Hitch(const Hitch&) = delete;
    Hitch& operator=(const Hitch&) = delete;

    /// A callsign as it may be shown to the pilot.
    static std::string shownCallsign(const std::string& callsign);

    // ---- Description ----
    void setPosition(const float pos[3]);
    void setForceIsCalculatedByOther(bool b) { _forceIsCalculatedByOther = b; }
    void setTowLength(float x) { _towLength = x; }
    void setTowElasticConstant(float x) { _towElasticConstant = x; }
    void setTowBreakForce(float x) { _towBrakeForce = x; }
    void setTowWeightPerM(float x) { _towWeightPerM = x; }
    void setMpAutoConnectPeriod(float x) { _mpAutoConnectPeriod = x; }
    void setWinchPosition(const double pos[3]);
    void setWinchMaxSpeed(float x) { _winchMaxSpeed = x; }
    void setWinchPower(float watts) { _winchMaxPower = watts; }
    void setWinchMaxForce(float x) { _winchMaxForce = x; }
    void setWinchInitialTowLength(float x) { _winchInitialTowLength = x; }
    void setWinchMaxTowLength(float x) { _winchMaxTowLength = x; }
    void setWinchMinTowLength(float x) { _winchMinTowLength = x; }
    void setAutomaticReleaseAngle(float deg) { _automaticReleaseAngle = deg; }

    // ---- Controls ----
    void setWinchRelSpeed(float v) { _winchRelSpeed = v; }
    /// Sets `open` only when the control changed, so the pilot's actions and the hitch's own
    /// opening do not fight.
    void setOpenControl(bool open);
    void placeWinch(bool pressed);
    void findPartner(bool pressed, bool automatic);

    // ---- Model side ----
    void position(float out[3]) const;
    void setGroundPlane(const double plane[4], const float velocity[3]);
    void update(float dt);
    void computeForce(Ground* ground, const RigidBody* body, const State* s);
    void forceAndPosition(float force[3], float pos[3]) const;

    // ---- State ----
    bool isOpen() const { return _open; }
    void setOpen(bool open) { _open = open; }
    bool isBroken() const;
    float actualForce() const { return _winchActualForce; }
    float force() const { return _forceMagnitude; }
    float towLength() const { return _towLength; }
    float towDist() const { return _towDist; }
    bool isSlave() const { return _isSlave; }
    bool isConnectedToPartner() const { return _towConnectedToPropertyNode; }
    KSPropertyNode* node() { return _node.get(); }
    const std::string& name() const { return _name; }

private:
    struct Limits
    {
        float brakeForce;
        float maxLength;
    };
    void tell(const char* where, const std::string& text) const;
    std::string hitchLabel() const;
    void setBroken(bool b);
    void breakRope();
    void globalPosition(double out[3]) const;
    float distanceTo(const double global[3]) const;
    bool partnerInReach(const double global[3]) const;
    void followPartner(float dt);
    void readPartner();
    KSPropertyNode* aiModels() const;

    std::string _name;
    KSPropertyNode_ptr _node;
    KSPropertyNode_ptr _partnerNode;
    TiedPropertyList _tied;
    std::unique_ptr<State> _lastState;
    double _groundPlane[4] = {0, 0, 1, -100000};
    float _groundVelocity[3] = {0, 0, 0};
    float _forceBody[3] = {0, 0, 0};
    float _farEndForce[3] = {0, 0, 0};
    bool _openReported = true;
    bool _controlOpenLast = true;
    bool _partnerOpenLast = true;
    bool _partnerIsSlave = false;
    float _partnerDist = 0, _partnerSpeed = 0;
    float _partnerForce[3] = {0, 0, 0};
    float _partnerDistSeen = 0, _partnerSpeedSeen = 0;
    float _autoConnectTimer = 0;
    float _searchTimer = 10;
    bool _towRequested = false;
    bool _partnerInReach = false;
    Limits _limits{100000, 1000};

    // Tied to the hitch node.
    float _pos[3] = {0, 0, 0};
    bool _open = true;
    bool _forceIsCalculatedByOther = false;
    float _towLength = 60;
    float _towElasticConstant = 100000;
    float _towBrakeForce = 100000;
    float _towWeightPerM = 1;
    float _automaticReleaseAngle = 0;
    float _winchMaxSpeed = 40;
    float _winchRelSpeed = 0;
    float _winchInitialTowLength = 1000;
    float _winchMinTowLength = 0;
    float _winchMaxTowLength = 1000;
    float _winchMaxPower = 100000;
    float _winchMaxForce = 10000;
    float _winchActualForce = 0;
    double _winchPos[3] = {0, 0, 0};
    float _towEndForce[3] = {0, 0, 0};
    float _forceMagnitude = 0;
    float _towDist = 0;
    float _towDistTimeLagCorrected = 0;
    bool _towConnectedToPropertyNode = false;
    bool _towConnectedToMPNode = false;
    bool _towConnectedToAINode = false;
    int _towConnectedToAIorMPId = 0;
    bool _isSlave = false;
    float _speedInTowDirection = 0;
    float _mpAutoConnectPeriod = 0;
    float _mpTimeLag = 1;
    float _dbgHitchHeight = 0;
    float _dbgTowEndHeight = 0;
    float _dbgTowRelLoPos = 0;
    float _dbgTowLowestPosHeight = 0;
};

} // namespace zelsim
