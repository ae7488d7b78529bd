#pragma once
// Stand-ins for the AI objects the flight models and the multiplayer manager see: a base
// with an id, a name, a kind, a position, its property node and a removal mark, the AI
// aircraft with what its wake needs (attitude, speeds and its type's wing and weight), and
// the multiplayer peer, which files the motion samples and property values it is handed
// under its node, and the pilot client's remote aircraft, positioned by the client. The AI subsystem replaces them when it arrives; until then tests and
// callers build them directly.
//
// Threads: main thread only.

#include "src/MultiPlayer/mp_messages.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class AVAIFlightPlan;

class AVAIBase : public KSReferenced
{
public:
    enum object_type { otNull = 0, otAircraft = 1, otShip = 2, otCarrier = 3, otMultiplayer = 4, otSwift = 5 };

    AVAIBase(object_type type, int id) : _type(type), _id(id) {}
    virtual ~AVAIBase() = default;

    bool isa(object_type type) const { return _type == type; }
    int getID() const { return _id; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    /// True heading in degrees.
    double getHeading() const { return _heading; }
    void setHeading(double degrees) { _heading = degrees; }
    /// Earth-centred cartesian position, metres.
    const KSVec3<double>& getCartesianPos() const { return _cart; }
    void setCartesianPos(const KSVec3<double>& cart) { _cart = cart; }
    /// The manager drops an object so marked.
    bool getDie() const { return _die; }
    void setDie(bool die) { _die = die; }

    /// The name of the object's subtree under "/ai/models" ("aircraft", "multiplayer").
    const char* getTypeString() const;
    /// The object's own node, given by the AI manager when it attaches the object.
    KSPropertyNode* getProps() const { return _props.get(); }
    void setProps(KSPropertyNode* node) { _props = node; }
    /// Called by the AI manager once the object has its node, and when it drops it.
    virtual void bind() {}
    virtual void unbind() {}
    double getLatitude() const { return _latitudeDeg; }   // degrees
    double getLongitude() const { return _longitudeDeg; } // degrees

protected:
    double _latitudeDeg = 0;
    double _longitudeDeg = 0;

private:
    KSPropertyNode_ptr _props;
    object_type _type;
    int _id;
    std::string _name;
    double _heading = 0;
    KSVec3<double> _cart;
    bool _die = false;
};

/// The numbers of an AI aircraft type its wake is built from.
struct AVAIPerformance {
    double wingSpanFt = 0;
    double wingChordFt = 0;
    double weightLbs = 0;
};

class AVAIAircraft : public AVAIBase
{
public:
    explicit AVAIAircraft(int id) : AVAIBase(otAircraft, id) {}

    double getPitch() const { return _pitch; }                 // degrees
    void setPitch(double degrees) { _pitch = degrees; }
    double getRoll() const { return _roll; }                   // degrees
    void setRoll(double degrees) { _roll = degrees; }
    double getSpeed() const { return _speedKt; }               // true airspeed, knots
    void setSpeed(double knots) { _speedKt = knots; }
    double getVerticalSpeedFPS() const { return _verticalFps; } // ft/s, up
    void setVerticalSpeedFPS(double fps) { _verticalFps = fps; }
    const AVAIPerformance& getPerformance() const { return _performance; }
    void setPerformance(const AVAIPerformance& p) { _performance = p; }
    bool getNoRoll() const { return _noRoll; }
    void setNoRoll(bool noRoll) { _noRoll = noRoll; }
    /// The aircraft's flight plan; none for these stand-ins.
    AVAIFlightPlan* GetFlightPlan() const { return nullptr; }

private:
    double _pitch = 0;
    double _roll = 0;
    double _speedKt = 0;
    double _verticalFps = 0;
    AVAIPerformance _performance;
    bool _noRoll = false;
};

/// A remote pilot of the multiplayer manager: keeps the latest motion samples (a short
/// buffer) and writes the latest one's position, and every property value it carries, into
/// its node.
class AVAIMultiplayer : public AVAIBase
{
public:
    static constexpr size_t kMaxSamples = 16;

    AVAIMultiplayer() : AVAIBase(otMultiplayer, 0) {}

    void setPath(const std::string& path) { _path = path; }
    const std::string& getPath() const { return _path; }
    void setFallbackModelIndex(int index) { _fallbackModelIndex = index; }
    int getFallbackModelIndex() const { return _fallbackModelIndex; }
    void setCallSign(const std::string& callsign) { _callsign = callsign; }
    const std::string& getCallSign() const { return _callsign; }

    /// Creates the node at `path` below the object's node and files values of `id` there.
    void addPropertyId(uint32_t id, const std::string& path);
    /// Records the stamp; a sample not older than the last one kept is kept and its values
    /// taken over (the caller's list is left empty).
    void addMotionInfo(AVMotionInfo& motion, int64_t stamp);
    void clearMotionInfo() { _samples.clear(); }
    int64_t getLastTimestamp() const { return _lastTimestamp; }
    const std::deque<AVMotionInfo>& samples() const { return _samples; }

    void bind() override;

private:
    std::string _path;
    std::string _callsign;
    int _fallbackModelIndex = 0;
    int64_t _lastTimestamp = 0;
    std::deque<AVMotionInfo> _samples;
    std::map<uint32_t, KSPropertyNode_ptr> _propertyIds;
};

/// A remote aircraft of the pilot-client bridge ("/ai/models/swift[n]"): the client names its
/// model and moves it; until its first position it has no ground below it.
class AVAISwiftAircraft : public AVAIBase
{
public:
    /// The model path is the model text from its first "/Aircraft/" on, or "INVALID_PATH".
    AVAISwiftAircraft(const std::string& callsign, const std::string& modelString);

    const std::string& getCallSign() const { return _callsign; }
    const std::string& getModelPath() const { return _modelPath; }
    /// Position (radians and metres), attitude in degrees, speed in knots; `positionValid`
    /// lets ground queries probe below it.
    void updatePosition(const KSGeod& position, double pitchDeg, double rollDeg, double headingDeg, double speedKt,
                        bool positionValid);
    /// The scenery's elevation in metres below the position's longitude and latitude,
    /// probed down from 9144 m; NaN before the first position or where the probe finds no
    /// ground, 0 while the simulator has no scenery at all.
    double getGroundElevation(const KSGeod& position) const;

    void bind() override;

private:
    void write();

    std::string _callsign;
    std::string _modelPath;
    // The subtree's nodes that every position writes, made when the object is bound.
    std::vector<KSPropertyNode_ptr> _shown;
    bool _positionValid = false;
    double _altitudeFt = 0, _pitch = 0, _roll = 0, _heading = 0, _speedKt = 0;
};
