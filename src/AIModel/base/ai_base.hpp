#pragma once
// The common base of every AI object: identity, geodetic position, orientation, speeds and
// targets, the values relative to the user's aircraft ("radar" values), the standard
// atmosphere at the object's altitude, and the publication of that state in the object's own
// property subtree (a child of "/ai/models" the manager chooses).
//
// Binding ties the subtree's nodes to the object's fields and accessors, so nothing is copied
// per frame. A subtree is reused by later objects of the same type; binding writes the new
// object's own values into it rather than taking over the previous object's.
//
// Ids: one process-wide counter; the first object gets 1, each later one the next number, and
// past the largest int the count goes on from the smallest, never giving 0 (no id) or -1 (the
// manager's mark of a removed object).
//
// Models: init() finds the object's model files by its search order, puts a paged
// level-of-detail node over them in the scene and hangs a model-data hook on the loads; the
// pager reads the files on its own threads when they come into range, and the base update
// takes each load over (radius, sound effects, interior). The destructor takes the model out
// of the scene.
//
// Threads: main thread only (construction, configuration, bind, update and destruction);
// only the model-data hook is called on the pager's threads.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/tiedpropertylist.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/PagedLOD>
#include <osg/ref_ptr>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AVAIFlightPlan;
class AVAIManager;
class AVAIModelData;
class AVFX;
class KSModelPlacement;
namespace keelson {
class BVHMaterial;
}

/// What the radar values need of the user's aircraft and the manager's radar switches.
struct AVAIRadarView {
    bool radarOn = true;
    bool radarDebug = false;
    double radarRangeNm = 0;
    double userHeading = 0;  // degrees true
    double userPitch = 0;    // degrees
    KSGeod userPos;          // the user's aircraft
};

class AVAIBase : public KSReferenced
{
public:
    enum SearchOrder { DATA_ONLY = 0, PREFER_AI = 1, PREFER_DATA = 2 };
    /// Kind codes: fixed for an object's life, compared by isa().
    enum object_type {
        otNull = 0, otAircraft = 1, otShip = 2, otCarrier = 3, otBallistic = 4, otStorm = 6, otThermal = 7,
        otStatic = 8, otWingman = 9, otGroundVehicle = 10, otEscort = 11, otMultiplayer = 12
    };
    /// The level-of-detail children: the low-detail model first, the detailed one second.
    static constexpr unsigned kLowResChild = 0, kHighResChild = 1;

    AVAIBase(int kind, bool groundContact);
    virtual ~AVAIBase();
    AVAIBase(const AVAIBase&) = delete;
    AVAIBase& operator=(const AVAIBase&) = delete;

    virtual void readFromScenario(const KSPropertyNode* entry);
    /// Why the last scenario entry cannot be flown (a position or speed that is no finite
    /// number, a latitude off the earth); empty when it can. The manager drops such objects.
    const std::string& scenarioEntryError() const { return _entryError; }
    /// Loads the model and puts it in the scene; false (with an alert) when the object has a
    /// model already. True also when no model file was found: the object runs unseen.
    virtual bool init(SearchOrder order);
    /// Publishes the model's paths once the model node exists.
    void initModel();
    /// Nothing in the base; the kinds that re-read their state do it here.
    virtual void reinit() {}
    /// The per-frame base step; `dt` is not used by the base.
    virtual void update(double dt);
    /// Publishes the object's state in `props`, the subtree the manager gave it.
    virtual void bind();
    virtual void unbind();
    virtual double getDefaultModelRadius() { return 20; }
    virtual const char* getTypeString() const { return "null"; }

    int getID() const { return _id; }
    bool isa(int kind) const { return _kind == kind; }
    bool hasGroundContact() const { return _groundContact; }
    KSPropertyNode* getProps() const { return _props.get(); }
    void setProps(KSPropertyNode* props) { _props = props; }

    /// The id counter's last value; the next object takes the one after it. For start-up
    /// and checks of the wrap-around.
    static void setLastId(int last);

    // Models.
    /// The model files to show, low-detail first; may be empty. Sets the installed flag when
    /// a model file of the object is found.
    std::vector<std::string> resolveModelPaths(SearchOrder order);
    /// Applies the static level-of-detail settings to the model and interior nodes.
    void applyLodRanges();
    /// Loads the interior a model declared, once its path is known.
    void loadInterior();
    void removeModelFromScene();
    void dropSoundEffects();
    /// Moves the model to the object's position and attitude.
    void placeModel();
    /// The ground's elevation (m) below the point, looked for from `fromM` metres down, the
    /// object's own model left out; false without scenery or without ground there. With
    /// `material`, also the ground's material there (left null where the scenery has none).
    bool queryGroundElevation(double latDeg, double lonDeg, double fromM, double& elevationM,
                              const keelson::BVHMaterial** material = nullptr) const;
    /// Where the ground is below a point (metres), in place of the scenery's query: for tests
    /// and probes that fly over ground of their own. An empty query restores the scenery's.
    using ElevationQuery = std::function<bool(double latDeg, double lonDeg, double fromM, double& elevationM)>;
    static void setElevationQuery(ElevationQuery query);
    bool isInstalled() const { return _installed; }
    bool isInitialized() const { return _initialized; }
    void setInvisible(bool on) { _invisible = on; }
    void setLowResModelPath(const std::string& path) { _modelPathLowres = path; }
    osg::PagedLOD* getModelNode() const { return _model.get(); }
    osg::PagedLOD* getInteriorNode() const { return _interior.get(); }
    AVAIModelData* getModelData() const { return _modelData.get(); }
    AVFX* getSoundEffects() const { return _fx.get(); }
    double getInteriorRange() const { return _interiorRange; }
    KSModelPlacement* getPlacement() const { return _aimodel.get(); }

    /// The manager the object was attached to (null before), for the user's values.
    AVAIManager* getManager() const { return _manager; }
    void setManager(AVAIManager* manager) { _manager = manager; }

    // Setters (degrees, knots, feet).
    void setHeading(double deg) { _hdg = _tgtHeading = deg; }
    void setSpeed(double kt) { _speed = _tgtSpeed = kt; }
    void setAltitude(double ft);
    void setLatitude(double deg);
    void setLongitude(double deg);
    void setRoll(double deg) { _roll = _tgtRoll = deg; _noRoll = false; }
    void setPitch(double deg) { _pitch = _tgtPitch = deg; }
    void setVerticalSpeed(double fps) { _vs = fps; }
    void setSpeedNorth(double degPerSec) { _speedNorthDegSec = degPerSec; }
    void setSpeedEast(double degPerSec) { _speedEastDegSec = degPerSec; }
    void setCallsign(const std::string& s) { _callsign = s; }
    void setName(const std::string& s) { _name = s; }
    void setParentName(const std::string& s) { _parentName = s; }
    void setModelPath(const std::string& s) { _modelPath += s; }
    void setFallbackModelIndex(int i) { _fallbackModelIndex = i; }
    void setGeodPos(const KSGeod& pos) { _pos = pos; _altitude = pos.getElevationM() / 0.3048; }
    void setFlightPlan(std::unique_ptr<AVAIFlightPlan> plan);
    void markForRemoval(bool on = true) { _delete = on; }

    // Accessors.
    const char* getCallsign() const { return _callsign.c_str(); }
    const std::string& getName() const { return _name; }
    const std::string& getModelPath() const { return _modelPath; }
    int getFallbackModelIndex() const { return _fallbackModelIndex; }
    SearchOrder getSearchOrder() const { return _searchOrder; }
    double getLatitude() const;
    double getLongitude() const;
    double getAltitude() const { return _altitude; }
    double getHeading() const { return _hdg; }
    double getPitch() const { return _pitch; }
    double getRoll() const { return _roll; }
    bool getNoRoll() const { return _noRoll; }
    double getSpeed() const { return _speed; }
    double getTargetAltitude() const { return _tgtAltitude; }
    double getVerticalSpeed() const { return _vs; }
    const KSGeod& getGeodPos() const { return _pos; }
    KSVec3<double> getCartesianPos() const;
    /// The earth-centred position (m) of a point given in the object's body axes (m: x
    /// forward, y right, z down).
    KSVec3<double> getCartesianPosAt(const KSVec3<double>& offset) const;
    double getFtPerDegLat() const { return _ftPerDegLat; }
    double getFtPerDegLon() const { return _ftPerDegLon; }
    bool isMarkedForRemoval() const { return _delete; }
    bool hasValidFlightPlan() const;
    AVAIFlightPlan* getFlightPlan() const { return _fp.get(); }

    /// The user-relative values; returns the squared distance to the user in square feet, 0
    /// when the radar is off (nothing changes then). Out of 1.1 × the radar range only the
    /// in-range flag changes, unless the radar debug switch is on.
    double updateRadarValues(const AVAIRadarView& view);
    /// Whether the user's aircraft is in refuelling contact with this object: closer than
    /// 250 ft, with the object ahead of the user (along the user's heading) and above. Worked
    /// out from the positions whatever the radar switch says.
    bool inRefuelContact(const AVAIRadarView& view) const;
    bool inRange() const { return _inRange; }
    double getBearing() const { return _bearing; }
    double getElevation() const { return _elevation; }
    double getRangeNm() const { return _range; }
    double getHOffset() const { return _hOffset; }
    double getVOffset() const { return _vOffset; }
    double getXShift() const { return _xShift; }
    double getYShift() const { return _yShift; }
    double getRotation() const { return _rotation; }
    double getHtDiffFt() const { return _htDiff; }

    /// The standard-atmosphere values at the object's altitude and its Mach number.
    void computeAtmosphere();
    double getTemperatureF() const { return _temperature; }
    double getPressure() const { return _pressure; }      // lb/ft²
    double getDensity() const { return _rho; }            // slug/ft³
    double getSoundSpeedFps() const { return _soundSpeed; }
    double getMach() const { return _mach; }

    /// The object's velocity for its sound effects, metres per second in the local north,
    /// east and up directions.
    KSVec3<double> getSoundVelocityMps() const;

    static bool isSunDown();

    /// Looks up the subtree of the object named by the parent name among "/ai/models"'s
    /// children, the last first. A parent once found stays selected. An object whose parent
    /// cannot be found marks itself for removal.
    bool findParentNode();
    KSPropertyNode* getSelectedParent() const { return _selectedParent.get(); }

protected:
    double getGlobalX() const { return getCartesianPos().x(); }
    double getGlobalY() const { return getCartesianPos().y(); }
    double getGlobalZ() const { return getCartesianPos().z(); }

    int _kind;
    bool _groundContact;
    int _id;
    std::string _callsign, _name, _parentName, _modelPath;
    std::string _entryError;
    int _fallbackModelIndex = 0;
    SearchOrder _searchOrder = DATA_ONLY;
    int _subID = 0;

    KSGeod _pos;
    double _hdg = 0, _roll = 0, _pitch = 0, _speed = 0, _altitude = 0, _vs = 0;
    double _speedNorthDegSec = 0, _speedEastDegSec = 0;
    double _ftPerDegLat = 0, _ftPerDegLon = 0;
    double _tgtHeading = 0, _tgtAltitude = 0, _tgtSpeed = 0, _tgtRoll = 0, _tgtPitch = 0;

    bool _inRange = false;
    double _bearing = 0, _elevation = 0, _range = 0, _hOffset = 0, _vOffset = 0;
    double _xShift = 0, _yShift = 0, _rotation = 0, _htDiff = 0;

    double _rho = 1, _temperature = 280, _pressure = 100000, _soundSpeed = 340, _mach = 0;

    bool _delete = false;
    bool _noRoll = true;

    KSPropertyNode_ptr _props;
    keelson::TiedPropertyList _tiedProperties;
    KSPropertyNode_ptr _replayTimeNode;
    KSPropertyNode_ptr _selectedParent;
    std::unique_ptr<AVAIFlightPlan> _fp;

    AVAIManager* _manager = nullptr;
    std::string _modelPathLowres;
    bool _installed = false, _initialized = false, _invisible = true;
    double _interiorRange = 50;
    std::unique_ptr<KSModelPlacement> _aimodel;
    osg::ref_ptr<osg::PagedLOD> _model, _interior;
    osg::ref_ptr<AVAIModelData> _modelData;
    KSSharedPtr<AVFX> _fx;

private:
    /// Takes over a newly loaded model file: radius and sound effects.
    void takeOverModelData();
};
