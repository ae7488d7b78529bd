#pragma once
// Turns property values (pilot controls, autopilot outputs, anything in the tree) into the
// control settings of the model's objects: throttles, brakes, flaps, steering and so on. Any
// number of inputs may drive one control of one object and one input any number of controls.
// Each step: reset, setInput for every input with its property's value, applyControls.
//
// An output is one (object, sub-object, control type). Objects are passed typed (a thruster,
// a gear, a wing, the hook, the launch bar, a rotor, the rotor gear, a hitch), and a type that
// does not act on that kind of object (BRAKE on a thruster) is refused when the mapping is
// added, so delivery never mistakes one object for another.
//
// Lookups by name are done while building; a step walks plain arrays. Main thread only.

#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelsim {

class Gear;
class Hitch;
class Hook;
class Launchbar;
class Rotor;
class Rotorgear;
class Thruster;
class Wing;

class ControlMap
{
public:
    /// A model object that controls act on.
    struct Target
    {
        enum Kind { THRUSTER, GEAR, WING, HOOK, LAUNCHBAR, ROTOR, ROTORGEAR, HITCH } kind;
        void* object;

        Target(Thruster* t) : kind(THRUSTER), object(t) {}
        Target(Gear* g) : kind(GEAR), object(g) {}
        Target(Wing* w) : kind(WING), object(w) {}
        Target(Hook* h) : kind(HOOK), object(h) {}
        Target(Launchbar* l) : kind(LAUNCHBAR), object(l) {}
        Target(Rotor* r) : kind(ROTOR), object(r) {}
        Target(Rotorgear* r) : kind(ROTORGEAR), object(r) {}
        Target(Hitch* h) : kind(HITCH), object(h) {}
        bool operator==(const Target&) const = default;
    };

    enum ControlType : int {
        THROTTLE, MIXTURE, CONDLEVER, STARTER, MAGNETOS, ADVANCE, REHEAT, PROP, BRAKE, STEER, EXTEND,
        HEXTEND, LEXTEND, LACCEL, INCIDENCE, FLAP0, FLAP1, SLAT, SPOILER, VECTOR, FLAP0EFFECTIVENESS,
        FLAP1EFFECTIVENESS, BOOST, CASTERING, PROPPITCH, PROPFEATHER, COLLECTIVE, CYCLICAIL, CYCLICELE,
        ROTORGEARENGINEON, TILTYAW, TILTPITCH, TILTROLL, ROTORBRAKE, ROTORENGINEMAXRELTORQUE,
        ROTORRELTARGET, ROTORBALANCE, REVERSE_THRUST, WASTEGATE, WINCHRELSPEED, HITCHOPEN, PLACEWINCH,
        FINDAITOW,
        NUM_CONTROLS
    };
    enum Option : int { OPT_SPLIT = 0x01, OPT_INVERT = 0x02, OPT_SQUARE = 0x04 };

    struct PropHandle
    {
        std::string name;
        int handle;
        KSPropertyNode_ptr node;
    };

    ControlMap();
    ~ControlMap();

    /// The type of an exact, case-sensitive name. An unknown name is a ks_exception carrying
    /// the name and the given location: the description is refused, nothing else ends.
    static ControlType parseControl(const std::string& name, const ks_location& location = {});
    /// ks_range_exception outside the table.
    static std::string getControlName(int type);
    static float rangeMin(ControlType type);
    static float rangeMax(ControlType type);

    int getInputPropertyHandle(const std::string& path);
    /// The kind of object a control type acts on.
    static Target::Kind targetKind(ControlType type);
    /// ks_exception when the type does not act on the target's kind of object.
    int getOutputHandle(const Target& target, int subObj, ControlType type);
    void addMapping(const std::string& path, ControlType type, const Target& target, int subObj, int options = 0,
                    float src0 = 0, float src1 = 1, float dst0 = 0, float dst1 = 1);
    void setTransitionTime(int handle, float seconds);

    void reset();
    void setInput(int input, float value);
    void applyControls(float dt);

    float getOutputLeft(int handle) const;
    float getOutputRight(int handle) const;
    int numProperties() const { return int(_properties.size()); }
    const PropHandle& getProperty(int i) const { return _properties[i]; }
    int numOutputs() const { return int(_outputs.size()); }

private:
    struct MapRec
    {
        int idx;
        int opt;
        float val;
        float src0, src1, dst0, dst1;
    };
    struct OutRec
    {
        Target target;
        int subObj;
        ControlType control;
        std::vector<MapRec*> maps;
        float time = 0;
        float oldL = 0, oldR = 0;
        int handle;
    };
    void deliver(const OutRec& o, float lval, float rval);

    std::vector<PropHandle> _properties;
    std::vector<std::vector<std::unique_ptr<MapRec>>> _inputs; // by input handle; owns the mappings
    std::vector<std::unique_ptr<OutRec>> _outputs;
};

} // namespace zelsim
