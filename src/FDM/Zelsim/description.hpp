#pragma once
// The Zelsim aircraft description reader and, once the airplane is compiled, the per-step
// exchange between the model and the property tree.
//
// One XML file describes the airframe, masses, tanks, propulsion, gear and the control
// mappings; every start tag becomes calls on the airplane or the object it creates. A
// malformed description (an unknown element, a missing required attribute, an element out of
// its place) throws a ks_exception with the message and the reading stops; the caller refuses
// the aircraft.
//
// Main thread only.

#include "src/FDM/Zelsim/airplane.hpp"
#include "src/FDM/Zelsim/turbulence.hpp"

#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/props.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelsim {

class Hitch;
class Hook;
class Launchbar;
class PropEngine;
class Rotor;
class Thruster;

class AVFDM : public XMLVisitor
{
public:
    AVFDM();
    ~AVFDM() override;

    void startElement(const char* name, const XMLAttributes& atts) override;
    /// Refuses a description that left a propeller without an engine.
    void endXML() override;

    Airplane* getAirplane() { return &_airplane; }
    float getVehicleRadius() const { return _vehicle_radius; }

    void init();
    void getExternalInput(float dt = 1e6f);
    void iterate(float dt);
    void setOutputProperties(float dt);

private:
    struct EngRec
    {
        std::string prefix;
        Thruster* eng;
    };
    struct WeightRec
    {
        std::string prop;
        float size;
        int handle;
    };
    struct ControlOutput
    {
        int handle;
        KSPropertyNode_ptr prop;
        ControlMap::ControlType control;
        bool left;
        float min, max;
    };
    struct EngineNodes
    {
        KSPropertyNode_ptr running, cranking, propThrust, thrustLbs, fuelFlowGph, rpm, torqueFtlb, powerHp, mpOsi, mpInhg,
            oilTempDegf, boostGaugeInhg, n1, n2, epr, egtDegf;
    };
    struct FuelNodes
    {
        KSPropertyNode_ptr outOfFuel, fuelConsumedLbs;
    };
    // What nested elements address.
    enum class Kind { NONE, WING, GEAR, THRUSTER, HOOK, LAUNCHBAR, ROTOR, ROTORGEAR, HITCH };

    [[noreturn]] void fail(const std::string& message) const;
    const char* attr(const char* name) const;
    bool has(const char* name) const { return attr(name) != nullptr; }
    /// The attribute `name`'s text as a number a float holds; else the description is refused.
    double number(const char* name, const char* text) const;
    float num(const char* name) const;            // required
    /// A required attribute that must be above 0.
    float positive(const char* name) const;
    float num(const char* name, float def) const; // optional
    int inum(const char* name, int def) const;
    bool boolean(const char* name) const;
    float oneOf(const char* element, const char* legacy, const char* lbs, const char* kg, const char* units,
                bool mustBePositive = false) const;
    void v3(const char* x, const char* y, const char* z, float out[3]) const;
    ControlMap::ControlType control() const;
    ControlMap::Target target() const;

    void parseAirplane();
    void parseApproachCruise(const char* name);
    void parseSolveWeight();
    void parseCockpit();
    void parseWing(const char* name);
    void parseFlap(const char* name);
    void parseStall();
    void parseWeight();
    void parseBallast();
    void parseTank();
    void parseFuselage();
    void parseGear();
    void parseHook();
    void parseLaunchbar();
    void parseControlInput();
    void parseControlOutput();
    void parseControlSpeed();
    void parseControlSetting();
    void parseJet();
    void parsePropeller();
    void parsePistonEngine();
    void parseTurbineEngine();
    void parseElectricEngine();
    void parseThruster();
    void parseActionPoint(bool direction);
    void parseRotor();
    void parseRotorgear();
    void parseHitch();
    void parseTow();
    void parseWinch();
    Hitch* currentHitch(const char* element) const;
    /// Refuses a property path the tree would not take.
    void checkPath(const char* what, const std::string& path) const;
    void setRotorOutputs();
    PropEngine* currentPropEngine(const char* element) const;

    Airplane _airplane;
    std::unique_ptr<Turbulence> _turb;
    std::vector<WeightRec> _weights;
    std::vector<EngRec> _thrusters;
    std::vector<ControlOutput> _controlOutputs;
    float _vehicle_radius = 0;
    Kind _kind = Kind::NONE;
    void* _currObj = nullptr;
    int _currConfig = 0;
    int _nextEngine = 0;
    int _wingSection = 0;
    std::unique_ptr<Hook> _hook;
    std::unique_ptr<Launchbar> _launchbar;
    std::vector<PropEngine*> _propellers;
    std::string _element;
    const XMLAttributes* _atts = nullptr;

    KSPropertyNode_ptr _turbMagN, _turbRateN, _zelsimN, _gwN, _cgxN, _cgyN, _cgzN, _cgxmacN;
    KSPropertyNode_ptr _vxN, _vyN, _vzN, _vrxN, _vryN, _vrzN, _axN, _ayN, _azN, _arxN, _aryN, _arzN;
    std::vector<KSPropertyNode_ptr> _tankLevelN;
    std::vector<EngineNodes> _engineN;
    std::vector<FuelNodes> _fuelN;

    friend class DescriptionAccess;

public:
    Hook* getHook() { return _hook.get(); }
    Launchbar* getLaunchbar() { return _launchbar.get(); }
};

} // namespace zelsim
