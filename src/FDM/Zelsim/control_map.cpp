/*
 * Carries property values to the parts of the aircraft. addMapping links a property to an output,
 * which is one control on one object and sub-object; setInput scales a new value into each mapping
 * of that property; applyControls then sums the mappings of every output, limits its speed of
 * travel and hands the result to the object through deliver. The input lists own the mapping
 * records and the outputs only point at them, so a mapping must live as long as its output.
 * Handles are positions in the lists, so entries must not be removed or reordered.
 */
#include "src/FDM/Zelsim/control_map.hpp"

#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/hitch.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zelsim {

namespace {
// The position of a name is its ControlType value, so the order must follow the enumeration. A
// name left out would still compile, shifting those after it and leaving a null pointer at the
// end.
constexpr std::array<const char*, ControlMap::NUM_CONTROLS> kNames = {
    "THROTTLE", "MIXTURE", "CONDLEVER", "STARTER", "MAGNETOS", "ADVANCE", "REHEAT", "PROP", "BRAKE", "STEER",
    "EXTEND", "HEXTEND", "LEXTEND", "LACCEL", "INCIDENCE", "FLAP0", "FLAP1", "SLAT", "SPOILER", "VECTOR",
    "FLAP0EFFECTIVENESS", "FLAP1EFFECTIVENESS", "BOOST", "CASTERING", "PROPPITCH", "PROPFEATHER", "COLLECTIVE",
    "CYCLICAIL", "CYCLICELE", "ROTORGEARENGINEON", "TILTYAW", "TILTPITCH", "TILTROLL", "ROTORBRAKE",
    "ROTORENGINEMAXRELTORQUE", "ROTORRELTARGET", "ROTORBALANCE", "REVERSE_THRUST", "WASTEGATE",
    "WINCHRELSPEED", "HITCHOPEN", "PLACEWINCH", "FINDAITOW",
};
} // namespace

ControlMap::ControlMap() = default;
ControlMap::~ControlMap() = default;

ControlMap::ControlType ControlMap::parseControl(const std::string& name, const ks_location& location)
{
    for (int i = 0; i < NUM_CONTROLS; ++i)
        if (name == kNames[i])
            return ControlType(i);
    throw ks_exception("Unrecognized control type '" + name + "' in Zelsim aircraft description.", "Zelsim",
                       location);
}

std::string ControlMap::getControlName(int type)
{
    if (type < 0 || type >= NUM_CONTROLS)
        throw ks_range_exception("No control type " + std::to_string(type), "Zelsim");
    return kNames[type];
}

// With rangeMax this gives the full travel of a control, which applyControls uses to turn a
// transition time into a speed. Neither bounds the output itself; clamping, where there is any,
// happens in deliver.
float ControlMap::rangeMin(ControlType type)
{
    switch (type) {
    case STEER: case FLAP0: case FLAP1: case COLLECTIVE: case CYCLICAIL: case CYCLICELE: case WINCHRELSPEED:
        return -1;
    case INCIDENCE: return -0.34906584f;
    case FLAP0EFFECTIVENESS: case FLAP1EFFECTIVENESS: return 1;
    default: return 0;
    }
}

float ControlMap::rangeMax(ControlType type)
{
    switch (type) {
    case INCIDENCE: return 0.34906584f;
    case FLAP0EFFECTIVENESS: case FLAP1EFFECTIVENESS: return 10;
    case MAGNETOS: return 3;
    default: return 1;
    }
}

// Each distinct path has one handle, so several mappings can share a property. The node is created
// if it does not exist yet. Paths are compared as text, so two spellings of one property get
// separate handles.
int ControlMap::getInputPropertyHandle(const std::string& path)
{
    for (const PropHandle& p : _properties)
        if (p.name == path)
            return p.handle;
    KSPropertyNode_ptr node = propertyRoot()->getNode(path, true);
    _inputs.emplace_back();
    const int handle = int(_inputs.size()) - 1;
    _properties.push_back({path, handle, node});
    return handle;
}

// deliver casts an untyped pointer according to the control alone, so this table must agree with
// the casts there. A control added to the enumeration but not listed here falls to the default and
// counts as a hitch control.
ControlMap::Target::Kind ControlMap::targetKind(ControlType type)
{
    switch (type) {
    case THROTTLE: case MIXTURE: case CONDLEVER: case STARTER: case MAGNETOS: case ADVANCE: case REHEAT:
    case PROP: case VECTOR: case BOOST: case PROPPITCH: case PROPFEATHER: case REVERSE_THRUST: case WASTEGATE:
        return Target::THRUSTER;
    case BRAKE: case STEER: case EXTEND: case CASTERING:
        return Target::GEAR;
    case INCIDENCE: case FLAP0: case FLAP1: case SLAT: case SPOILER: case FLAP0EFFECTIVENESS:
    case FLAP1EFFECTIVENESS:
        return Target::WING;
    case HEXTEND:
        return Target::HOOK;
    case LEXTEND: case LACCEL:
        return Target::LAUNCHBAR;
    case COLLECTIVE: case CYCLICAIL: case CYCLICELE: case TILTYAW: case TILTPITCH: case TILTROLL:
    case ROTORBALANCE:
        return Target::ROTOR;
    case ROTORGEARENGINEON: case ROTORBRAKE: case ROTORENGINEMAXRELTORQUE: case ROTORRELTARGET:
        return Target::ROTORGEAR;
    default: // WINCHRELSPEED, HITCHOPEN, PLACEWINCH, FINDAITOW
        return Target::HITCH;
    }
}

int ControlMap::getOutputHandle(const Target& target, int subObj, ControlType type)
{
    if (type < 0 || type >= NUM_CONTROLS || target.kind != targetKind(type))
        throw ks_exception("Control type " + (type >= 0 && type < NUM_CONTROLS ? getControlName(type) : std::to_string(int(type))) +
                               " does not act on this kind of object",
                           "Zelsim");
    // Mappings with the same object, sub-object and control share one output, which is what makes
    // their values add up.
    for (const auto& o : _outputs)
        if (o->target == target && o->subObj == subObj && o->control == type)
            return o->handle;
    auto out = std::make_unique<OutRec>(OutRec{target, subObj, type, {}, 0, 0, 0, int(_outputs.size())});
    _outputs.push_back(std::move(out));
    return int(_outputs.size()) - 1;
}

void ControlMap::addMapping(const std::string& path, ControlType type, const Target& target, int subObj,
                            int options, float src0, float src1, float dst0, float dst1)
{
    // The output is resolved first, so a control that does not fit its target throws before a
    // property or a mapping is created.
    OutRec& out = *_outputs[getOutputHandle(target, subObj, type)];
    const int input = getInputPropertyHandle(path);
    auto map = std::make_unique<MapRec>(MapRec{int(out.maps.size()), options, 0, src0, src1, dst0, dst1});
    // The raw pointer is taken before ownership moves to the input list. It stays valid when that
    // list grows, because only the owning pointers move and not the record.
    out.maps.push_back(map.get());
    _inputs[input].push_back(std::move(map));
}

// The time is what a move over the control's full range takes; zero or less means no limit.
// Unknown handles are ignored.
void ControlMap::setTransitionTime(int handle, float seconds)
{
    if (handle >= 0 && handle < numOutputs())
        _outputs[handle]->time = seconds;
}

void ControlMap::reset()
{
    // Only the mapped values are cleared. The last outputs stay, so an output with a transition
    // time travels back from where it was instead of jumping.
    for (auto& list : _inputs)
        for (auto& m : list)
            m->val = 0;
}

void ControlMap::setInput(int input, float value)
{
    if (input < 0 || input >= int(_inputs.size()))
        return;
    for (auto& mp : _inputs[input]) {
        MapRec& m = *mp;
        // The input is held within src0 to src1 and then scaled linearly, so src0 must be less
        // than src1; a reversed control swaps dst0 and dst1 instead. With source -1 to 1 and
        // destination 0 to 1, an input of 0.5 gives 1.5 / 2 = 0.75.
        const float x = value < m.src0 ? m.src0 : (value > m.src1 ? m.src1 : value);
        m.val = (x - m.src0) / (m.src1 - m.src0) * (m.dst1 - m.dst0) + m.dst0;
    }
}

float ControlMap::getOutputLeft(int handle) const { return _outputs.at(handle)->oldL; }
float ControlMap::getOutputRight(int handle) const { return _outputs.at(handle)->oldR; }

void ControlMap::applyControls(float dt)
{
    for (auto& op : _outputs) {
        OutRec& o = *op;
        float lval = 0, rval = 0;
        for (const MapRec* m : o.maps) {
            float c = m->val;
            // Multiplying by the magnitude keeps the sign, so -0.5 becomes -0.25.
            if (m->opt & OPT_SQUARE)
                c = c * std::fabs(c);
            if (m->opt & OPT_INVERT)
                c = -c;
            lval += c;
            // A split mapping drives the two sides in opposite directions. A split 0.4 and a plain
            // 0.2 on the same output give 0.6 on the left and -0.2 on the right.
            rval += (m->opt & OPT_SPLIT) ? -c : c;
        }

        // A transition limits how far an output moves in one step.
        if (o.time > 0) {
            // FLAP0 spans -1 to 1, so with a transition of 4 s and a step of 0.1 s it moves at
            // most 0.1 / 4 * 2 = 0.05. A smaller remaining difference passes unchanged, so the
            // target is reached exactly.
            const float limit = dt / o.time * (rangeMax(o.control) - rangeMin(o.control));
            if (std::fabs(lval - o.oldL) > limit)
                lval = o.oldL + limit * (lval > o.oldL ? 1.0f : -1.0f);
            if (std::fabs(rval - o.oldR) > limit)
                rval = o.oldR + limit * (rval > o.oldR ? 1.0f : -1.0f);
        }
        // The values are kept as they were before any clamping in deliver, and the next step
        // measures its travel from them.
        o.oldL = lval;
        o.oldR = rval;
        deliver(o, lval, rval);
    }
}

void ControlMap::deliver(const OutRec& o, float lval, float rval)
{
    void* obj = o.target.object;
    // An output without an object still keeps its position for the getters but drives nothing.
    if (!obj)
        return;
    // These casts are unchecked and rely on the kind test in getOutputHandle. The stored pointer
    // must have been made from a pointer to the very class named here, since a void pointer
    // carries no adjustment between base and derived classes.
    auto thruster = [obj] { return static_cast<Thruster*>(obj); };
    auto gear = [obj] { return static_cast<Gear*>(obj); };
    auto wing = [obj] { return static_cast<Wing*>(obj); };
    auto propEngine = [obj] { return static_cast<Thruster*>(obj)->getPropEngine(); };
    auto jet = [obj] { return static_cast<Thruster*>(obj)->getJet(); };
    auto engine = [obj] { return static_cast<Thruster*>(obj)->getEngine(); };

    switch (o.control) {
    case THROTTLE: thruster()->setThrottle(std::clamp(lval, -1.0f, 1.0f)); break;
    case MIXTURE: thruster()->setMixture(std::clamp(lval, 0.0f, 1.0f)); break;
    case CONDLEVER:
        // A thruster may lack the engine type a control addresses; the value is then dropped
        // silently, as in the similar cases below.
        if (Engine* e = engine(); e && e->getTurbineEngine())
            e->getTurbineEngine()->setCondLever(lval);
        break;
    // Any value other than zero counts as on. With a transition time, such a switch is on from the
    // first step of travel and off only once the value is back at exactly 0.
    case STARTER: thruster()->setStarter(lval != 0); break;
    case MAGNETOS:
        if (PropEngine* p = propEngine())
            p->setMagnetos(int(lval));
        break;
    case ADVANCE:
        if (PropEngine* p = propEngine())
            p->setAdvance(lval);
        break;
    case REHEAT:
        if (Jet* j = jet())
            j->setReheat(lval);
        break;
    case VECTOR:
        if (Jet* j = jet())
            j->setRotation(lval);
        break;
    case REVERSE_THRUST:
        if (Jet* j = jet())
            j->setReverse(lval != 0);
        break;
    case BOOST:
        if (Engine* e = engine())
            e->setBoost(lval);
        break;
    case WASTEGATE:
        if (Engine* e = engine(); e && e->getPistonEngine())
            e->getPistonEngine()->setWastegate(lval);
        break;
    case PROPPITCH:
        if (PropEngine* p = propEngine())
            p->setPropPitch(lval);
        break;
    case PROPFEATHER:
        if (PropEngine* p = propEngine())
            p->setPropFeather(int(lval));
        break;
    case BRAKE: gear()->setBrake(std::clamp(lval, 0.0f, 1.0f)); break;
    case STEER: gear()->setRotation(lval); break;
    case EXTEND: gear()->setExtension(std::clamp(lval, 0.0f, 1.0f)); break;
    case CASTERING: gear()->setCastering(lval != 0); break;
    case INCIDENCE: wing()->setIncidence(lval); break;
    case FLAP0: wing()->setControlSurfacePos(Wing::FLAP0, lval, rval); break;
    case FLAP1: wing()->setControlSurfacePos(Wing::FLAP1, lval, rval); break;
    case SPOILER: wing()->setControlSurfacePos(Wing::SPOILER, lval, rval); break;
    // Slats take the left sum only, so a split mapping has no effect on them; the same holds for
    // the other controls that pass lval alone.
    case SLAT: wing()->setControlSurfacePos(Wing::SLAT, lval, 0); break;
    case FLAP0EFFECTIVENESS: wing()->setFlapEffectiveness(Wing::FLAP0, lval); break;
    case FLAP1EFFECTIVENESS: wing()->setFlapEffectiveness(Wing::FLAP1, lval); break;
    case HEXTEND: static_cast<Hook*>(obj)->setExtension(std::clamp(lval, 0.0f, 1.0f)); break;
    case LEXTEND: static_cast<Launchbar*>(obj)->setExtension(std::clamp(lval, 0.0f, 1.0f)); break;
    case LACCEL: static_cast<Launchbar*>(obj)->setAcceleration(lval); break;
    case COLLECTIVE: static_cast<Rotor*>(obj)->setCollective(lval); break;
    case CYCLICAIL: static_cast<Rotor*>(obj)->setCyclicail(lval); break;
    case CYCLICELE: static_cast<Rotor*>(obj)->setCyclicele(lval); break;
    case TILTYAW: static_cast<Rotor*>(obj)->setTiltYaw(lval); break;
    case TILTPITCH: static_cast<Rotor*>(obj)->setTiltPitch(lval); break;
    case TILTROLL: static_cast<Rotor*>(obj)->setTiltRoll(lval); break;
    case ROTORBALANCE: static_cast<Rotor*>(obj)->setRotorBalance(lval); break;
    case ROTORGEARENGINEON: static_cast<Rotorgear*>(obj)->setEngineOn(int(lval)); break;
    case ROTORBRAKE: static_cast<Rotorgear*>(obj)->setRotorBrake(lval); break;
    case ROTORENGINEMAXRELTORQUE: static_cast<Rotorgear*>(obj)->setRotorEngineMaxRelTorque(lval); break;
    case ROTORRELTARGET: static_cast<Rotorgear*>(obj)->setRotorRelTarget(lval); break;
    case WINCHRELSPEED: static_cast<Hitch*>(obj)->setWinchRelSpeed(lval); break;
    case HITCHOPEN: static_cast<Hitch*>(obj)->setOpenControl(lval != 0); break;
    case PLACEWINCH: static_cast<Hitch*>(obj)->placeWinch(lval != 0); break;
    case FINDAITOW: static_cast<Hitch*>(obj)->findPartner(lval != 0, false); break;
    default: break; // PROP changes nothing
    }
}

} // namespace zelsim
