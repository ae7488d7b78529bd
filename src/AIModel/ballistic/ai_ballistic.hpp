#pragma once
// A released body that flies by its own simple physics: Mach-dependent drag, gravity,
// buoyancy, wind and an optional external force with ground friction; or, slaved, rides on
// a parent (the user's aircraft or an AI object) at fixed offsets. It reports a terrain
// impact, a collision within its fuse range and the end of its life through its "impact"
// subtree and the impact report node (by default "/ai/models/model-impact"), which receives
// the object's unsimplified path.
//
// Lengths in feet except the geodetic elevation (m); speed in knots, vertical and horizontal
// speeds in ft/s, forces in lb, mass in slugs.
//
// Threads: main thread only, inside the AI manager's update.

#include "src/AIModel/base/ai_base.hpp"

#include <functional>
#include <string>

class AVAIBallistic : public AVAIBase
{
public:
    static constexpr double kSlugToLb = 32.1740485564;

    /// What the ground is made of where the object meets it.
    struct GroundMaterial
    {
        bool solid = true;
        double frictionFactor = 1, loadResistance = 0;
        std::string name;
    };
    /// Where the ground is below a point and, when the query knows it, its material (left
    /// as given otherwise); the scenery's query unless a test sets another.
    using GroundQuery =
        std::function<bool(double latDeg, double lonDeg, double fromM, double& elevationM, GroundMaterial& material)>;
    static void setGroundQuery(GroundQuery query);

    explicit AVAIBallistic(int kind = otBallistic);
    ~AVAIBallistic() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    bool init(SearchOrder order) override;
    void update(double dt) override;
    void bind() override;
    void reinit() override;
    const char* getTypeString() const override { return "ballistic"; }

    // Set by the submodel manager (or the scenario reader) before the object is attached.
    void setAzimuth(double deg);
    void setElevation(double deg);
    void setRotation(double deg) { _rotation = deg; _roll = deg; }
    void setAzimuthRandomError(double deg) { _azimuthSpread = deg; }
    void setElevationRandomError(double deg) { _elevationSpread = deg; }
    void setRandom(bool on) { _random = on; }
    void setLife(double seconds);
    void setLifeRandomness(double fraction) { _lifeRandomness = fraction; }
    void setDragArea(double ft2) { _dragArea = ft2; }
    void setCd(double cd) { _cd = _cdInit = cd; }
    void setCdRandomness(double fraction) { _cdRandomness = fraction; }
    void setBuoyancy(double fps2) { _buoyancy = fps2; }
    void setWind(bool on) { _wind = on; }
    void setWindFromEast(double fps) { _windFromEast = fps; }
    void setWindFromNorth(double fps) { _windFromNorth = fps; }
    void setMass(double slug) { _mass = slug; }
    void setWeight(double lb) { _weight = lb; }
    void setStabilisation(bool on) { _aeroStabilised = on; }
    void setForceStabilisation(bool on) { _forceStabilised = on; }
    void setNoRoll(bool on) { _noRoll = on; }
    void setImpact(bool on) { _reportImpact = on; }
    void setExpiry(bool on) { _reportExpiry = on; }
    void setCollision(bool on) { _reportCollision = on; }
    void setImpactReportNode(const std::string& path);
    void setFuseRange(double ft) { _fuseRange = ft; }
    void setSubID(int id) { _subID = id; }
    void setExternalForce(bool on) { _externalForce = on; }
    void setForcePath(const std::string& path);
    void setGroundOffset(double ft) { _groundOffset = ft; }
    void setLoadOffset(double ft) { _loadOffset = ft; }
    void setXoffset(double ft) { _xOffset = ft; }
    void setYoffset(double ft) { _yOffset = ft; }
    void setZoffset(double ft) { _zOffset = ft; }
    void setPitchoffset(double deg) { _pitchOffset = deg; }
    void setRolloffset(double deg) { _rollOffset = deg; }
    void setYawoffset(double deg) { _yawOffset = deg; }
    void setTgtXoffset(double ft) { _tgtXOffset = ft; }
    void setTgtYoffset(double ft) { _tgtYOffset = ft; }
    void setTgtZoffset(double ft) { _tgtZOffset = ft; }
    void setSlaved(bool on) { _slaved = on; }
    void setSlavedLoad(bool on) { _slavedLoad = on; }
    void setContents(KSPropertyNode* node);
    void setSubmodelPath(const std::string& path) { _submodelPath = path; }
    void bindParentNodes(KSPropertyNode* node);

    double getLife() const { return _life; }
    double getLifeTimer() const { return _lifeTimer; }
    double getMass() const { return _mass; }
    double getAzimuth() const
    {
        settleTrack();
        return _azimuth;
    }
    double getElevationAngle() const
    {
        settleTrack();
        return _elevationAngle;
    }
    double getCd() const { return _cd; }
    bool getSlaved() const { return _slaved; }
    bool getSlavedLoad() const { return _slavedLoad; }
    double getLoadOffset() const { return _loadOffset; }
    double getTgtXOffset() const { return _tgtXOffset; }
    double getTgtYOffset() const { return _tgtYOffset; }
    double getTgtZOffset() const { return _tgtZOffset; }
    double getXOffset() const { return _xOffset; }
    double getYOffset() const { return _yOffset; }
    double getZOffset() const { return _zOffset; }
    double getPitchOffset() const { return _pitchOffset; }
    double getRollOffset() const { return _rollOffset; }
    const KSGeod& getOffsetPos() const { return _offsetPos; }
    bool impactReported() const { return _impactReported; }
    const std::string& getMaterialName() const { return _materialName; }
    bool getSolid() const { return _solid; }
    double getFrictionFactor() const { return _frictionFactor; }
    bool collisionReported() const { return _collisionReported; }
    bool expiryReported() const { return _expiryReported; }
    bool isInvisible() const { return _invisible; }
    int getSubID() const { return _subID; }
    double getHeightAboveGround() const { return _heightAgl; }

    /// The earth-centred point at the object's body offsets from a position with an attitude.
    KSVec3<double> offsetPointCart(const KSGeod& position, double hdg, double pitch, double roll) const;

    /// Stores the geodetic form of the offset point as the offset (formation) position.
    /// Returns the offset point's earth-centred point.
    KSVec3<double> setOffsetPoint(const KSGeod& position, double hdg, double pitch, double roll);

    // First-order filters toward a target, k = dt / (dt + c), for kinds that steer
    // (the wingman): value = (1 - k) value + k target.
    /// The heading filter goes the short way through north; the result is not wrapped.
    void smoothHeading(double target, double dt, double c);
    void smoothPitch(double target, double dt, double c);
    void smoothRoll(double target, double dt, double c);
    /// Acts on the smoothed height (ft) and the smoothed speed (kt).
    void smoothHeight(double target, double dt, double c);
    void smoothSpeed(double target, double dt, double c);
    /// Moves the x, y and z offsets toward the target offsets.
    void smoothOffsets(double dt, double c);
    double getSmoothedHeight() const { return _smoothedHeight; }
    double getSmoothedSpeed() const { return _smoothedSpeed; }
    void setSmoothedHeight(double ft) { _smoothedHeight = ft; }
    void setSmoothedSpeed(double kt) { _smoothedSpeed = kt; }

    /// The parent position from the parent's latitude, longitude and altitude nodes; false
    /// (nothing changes) without a parent.
    bool readParentPosition();
    const KSGeod& getParentPos() const { return _parentPos; }
    KSPropertyNode* getParentNode() const { return _parent.get(); }

    // Where the load hangs relative to its hitch: the hitch is the point at the object's
    // offsets in the user aircraft's axes.
    double distanceToHitchFt() const;
    double elevationToHitchDeg() const;
    double bearingToHitchDeg() const;
    /// The angle from the hitch point up to the user aircraft, degrees.
    double userElevationFromHitchDeg() const;
    /// The course from the offset position to the user aircraft less the heading, [-180, 180).
    double userRelativeBearingDeg() const;

protected:
    /// The sines and cosines of a position's latitude and longitude.
    struct Horizon {
        double sinLat = 0, cosLat = 1, sinLon = 0, cosLon = 1;
    };
    /// Speed, flight path and the north and east speeds from the move to `position` over dt.
    void trackMovement(double dt, const KSGeod& position);
    /// As above, for a caller that knows the position's earth-centred point and horizon.
    void trackMovement(double dt, const KSGeod& position, const KSVec3<double>& cart, const Horizon& horizon);
    /// The earth-centred point of the position trackMovement last took.
    const KSVec3<double>& trackedCart() const { return _prevCart; }
    /// The horizon of that position.
    const Horizon& trackedHorizon() const { return _prevHorizon; }
    /// The user aircraft's earth-centred hitch point (the offset point in its axes).
    KSVec3<double> hitchPointCart() const;
    double _hs = 0, _northFps = 0, _eastFps = 0;

private:
    void stepFreeFlight(double dt);
    void stepSlaved(double dt);
    void placeSlavedLoad();
    bool queryGround(double fromM);
    void checkTerrainImpact();
    void checkCollision();
    void expire();
    void reportImpact(double elevationM, const AVAIBase* hit);
    void moveTo(const KSGeod& g) { setGeodPos(g); }

    double cartX() const { return getCartesianPos().x(); }
    double cartY() const { return getCartesianPos().y(); }
    double cartZ() const { return getCartesianPos().z(); }
    bool getSlavedFlag() const { return _slaved; }
    void setSlavedFlag(bool on) { _slaved = on; }
    bool getInvisibleFlag() const { return _invisible; }
    void setInvisibleFlag(bool on) { _invisible = on; }

    /// The course and flight path angle of the step trackMovement last measured, worked out
    /// when first asked for: a formation flies on its speeds and seldom asks.
    void settleTrack() const;
    mutable double _azimuth = 0, _elevationAngle = 0;
    mutable struct {
        bool course = false, path = false;  // still to be worked out
        double north = 0, east = 0, rise = 0, length = 0;  // the step's, in metres
    } _pendingTrack;
    double _rotation = 0;
    double _azimuthSpread = 0, _elevationSpread = 0;
    bool _random = false;
    double _life = 900, _lifeRandomness = 0, _lifeTimer = 0;
    double _dragArea = 0.007, _cd = 0.029, _cdInit = 0.029, _cdRandomness = 0;
    double _buoyancy = 0;
    bool _wind = true;
    double _windFromEast = 0, _windFromNorth = 0;
    double _mass = 0, _weight = 0, _contentsLb = 0;
    bool _aeroStabilised = false, _forceStabilised = false;
    bool _reportImpact = false, _reportExpiry = false, _reportCollision = false;
    bool _impactReported = false, _collisionReported = false, _expiryReported = false;
    KSPropertyNode_ptr _impactReportNode;
    double _fuseRange = 0;
    bool _externalForce = false;
    std::string _forcePath, _contentsPath, _submodelPath;
    KSPropertyNode_ptr _contentsNode;
    double _groundOffset = 0, _loadOffset = 0;
    double _tgtXOffset = 0, _tgtYOffset = 0, _tgtZOffset = 0;
    double _smoothedHeight = 0, _smoothedSpeed = 0;
    bool _slavedLoad = false;
    KSGeod _parentPos;
    double _xOffset = 0, _yOffset = 0, _zOffset = 0, _pitchOffset = 0, _rollOffset = 0, _yawOffset = 0;
    bool _slaved = false;

    double _heightAgl = 1e10, _groundElevM = 0;
    bool _solid = true;
    double _frictionFactor = 1, _loadResistance = 0;
    std::string _materialName;
    KSGeod _offsetPos, _prevOffsetPos;
    KSVec3<double> _prevCart{0, 0, 0};
    Horizon _prevHorizon;  // of _prevOffsetPos
    bool _tracked = false;
    KSPropertyNode_ptr _parent;
    KSPropertyNode_ptr _pLat, _pLon, _pAlt, _pPitch, _pRoll, _pHdg, _pSpeed;
};
