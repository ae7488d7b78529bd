#pragma once
// Stand-ins for the AI objects the flight models see: a base with an id, a name, a kind,
// a position and a removal mark, and the AI aircraft with what its wake needs (attitude,
// speeds and its type's wing and weight). The AI subsystem replaces them when it arrives;
// until then tests and callers build them directly.
//
// Threads: main thread only.

#include "keelson/math/vec3.hpp"
#include "keelson/threads/referenced.hpp"

#include <string>

class AVAIFlightPlan;

class AVAIBase : public KSReferenced
{
public:
    enum object_type { otNull = 0, otAircraft = 1, otShip = 2, otCarrier = 3 };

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

private:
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
