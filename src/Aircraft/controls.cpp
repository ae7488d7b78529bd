/*
 * Stores the control inputs and publishes them under /controls. An object works in one of two
 * modes: with _tree unset, values live in members that bind ties to property nodes; with _tree
 * set, the generated setters write to the tree instead. Most of the code comes from running small
 * macros over the rows of AVC_ALL_TABLES, so one row supplies a control's initial value, setter,
 * reset and tie. avControls returns the registered subsystem or, failing that, a tree reader.
 */
#include "src/Aircraft/controls.hpp"

#include "src/Main/globals.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

KSSubsystemMgr::Registrant<AVControls> registrant(KSSubsystemMgr::GENERAL);

// A written value as the control stores it (the bounds of a flag mean nothing).
template <typename T>
T limit(T v, double lo, double hi, T neutral)
{
    return ksLimit<T>(v, T(lo), T(hi), neutral);
}

KSPropertyNode* globalRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

} // namespace

// Keeps the registration's object file in every program that links the library.
extern "C" void av_link_controls_registration() {}

AVControls::AVControls()
{
// In a row, S stands for a single value and M for an array of n; an added X marks a hand-written
// setter. Further on, m names the member, C the method suffix, p the property, d the default, r
// whether resetAll touches it, and lo and hi the bounds. AVC_INIT pastes the kind onto its own
// name to pick the macro.
#define AVC_INIT_S(k, root, n, T, m, C, p, d, r, lo, hi)
#define AVC_INIT_SX AVC_INIT_S
// Fills arrays whatever r says, because resetAll leaves rows with a false r alone.
#define AVC_INIT_M(k, root, n, T, m, C, p, d, r, lo, hi) std::fill_n(_##m, n, T(d));
#define AVC_INIT_MX AVC_INIT_M
#define AVC_INIT(k, ...) AVC_INIT_##k(k, __VA_ARGS__)
#define AVC_INIT_TABLE(TABLE) TABLE(AVC_INIT)
    AVC_ALL_TABLES(AVC_INIT_TABLE)

    if (KSPropertyNode* root = globalRoot()) {
        _autoCoordination = root->getNode("/controls/flight/auto-coordination", true);
        // Looked up without creating it first, so 0.5 is written just when the node is absent and
        // a configured factor survives.
        _autoCoordinationFactor = root->getNode("/controls/flight/auto-coordination-factor", false);
        if (!_autoCoordinationFactor) {
            _autoCoordinationFactor = root->getNode("/controls/flight/auto-coordination-factor", true);
            _autoCoordinationFactor->setDoubleValue(0.5);
        }
    }
    // Comes after the nodes are fetched, because resetting the aileron runs the auto-coordination
    // that reads them.
    resetAll();
}

AVControls::AVControls(TreeMode) : AVControls() {}

AVControls::~AVControls() = default;

KSSharedPtr<AVControls> AVControls::makeTreeReader(KSPropertyNode* root)
{
    KSSharedPtr<AVControls> reader(new AVControls(TreeMode{}));
    // The tree is attached after construction, so the constructor's reset cannot write defaults
    // into it.
    reader->_treeRoot = root;
    reader->_tree = root;
    return reader;
}

template <typename T>
T AVControls::treeRead(const char* root, int index, const char* name, T fallback) const
{
    // Reading does not create nodes: a missing parent or child gives the fallback.
    const KSPropertyNode* base = static_cast<const KSPropertyNode*>(_tree)->getNode(std::string_view(root), index);
    const KSPropertyNode* node = base ? base->getNode(std::string_view(name)) : nullptr;
    if (!node)
        return fallback;
    if constexpr (std::is_same_v<T, bool>)
        return node->getBoolValue();
    else if constexpr (std::is_same_v<T, int>)
        return node->getIntValue();
    else
        return node->getDoubleValue();
}

template <typename T>
void AVControls::treeWrite(const char* root, int index, const char* name, T value)
{
    // Unlike treeRead, creates the missing nodes on the path.
    KSPropertyNode* node = _tree->getNode(root, index, true)->getNode(name, true);
    if constexpr (std::is_same_v<T, bool>)
        node->setBoolValue(value);
    else if constexpr (std::is_same_v<T, int>)
        node->setIntValue(value);
    else
        node->setDoubleValue(value);
}

// The template's body is in this file, so getters used in other source files need these three
// instantiations to link.
template bool AVControls::treeRead<bool>(const char*, int, const char*, bool) const;
template int AVControls::treeRead<int>(const char*, int, const char*, int) const;
template double AVControls::treeRead<double>(const char*, int, const char*, double) const;

// ---- Setters -----------------------------------------------------------------------------------

#define AVC_SET_S(k, root, n, T, m, C, p, d, r, lo, hi) \
    void AVControls::set##C(T v) \
    { \
        v = limit<T>(v, lo, hi, T(d)); \
        if (_tree) \
            treeWrite<T>(root, 0, p, v); \
        else \
            _##m = v; \
    }
// Expands to nothing because these controls have their setters written out below; a generated one
// would be a second definition.
#define AVC_SET_SX(...)
// Index -1 sets the whole array, 0 to n - 1 one element, and other indices are ignored. The value
// is limited once, before the loop.
#define AVC_SET_M(k, root, n, T, m, C, p, d, r, lo, hi) \
    void AVControls::set##C(int i, T v) \
    { \
        if (i < -1 || i >= n) \
            return; \
        v = limit<T>(v, lo, hi, T(d)); \
        for (int e = (i < 0 ? 0 : i), last = (i < 0 ? n - 1 : i); e <= last; ++e) { \
            if (_tree) \
                treeWrite<T>(root, e, p, v); \
            else \
                _##m[e] = v; \
        } \
    }
#define AVC_SET_MX(...)
#define AVC_SET(k, ...) AVC_SET_##k(k, __VA_ARGS__)
#define AVC_SET_TABLE(TABLE) TABLE(AVC_SET)
AVC_ALL_TABLES(AVC_SET_TABLE)

void AVControls::setAileron(double v)
{
    v = limit<double>(v, -1, 1, 0.0);
    if (_tree)
        treeWrite<double>("/controls/flight", 0, "aileron", v);
    else
        _aileron = v;
    // Must follow the store, since the rudder is computed from get_aileron.
    applyAutoCoordination();
}

void AVControls::applyAutoCoordination()
{
    if (!_autoCoordination || !_autoCoordination->getBoolValue())
        return;
    const double factor = _autoCoordinationFactor ? _autoCoordinationFactor->getDoubleValue() : 0.0;
    // Written as a negation so that a NaN factor stops here too.
    if (!(factor > 0))
        return;
    // A factor of 0.5 turns an aileron of 0.8 into a rudder of 0.4; a factor of 2 gives 1.6, held
    // at 1. The result replaces the rudder value that was there.
    const double rudder = std::clamp(factor * get_aileron(), -1.0, 1.0);
    if (_tree)
        treeWrite<double>("/controls/flight", 0, "rudder", rudder);
    else
        _rudder = rudder;
}

void AVControls::setEject(int i, bool v)
{
    if (i == -1) {
        std::fill_n(_eject, MAX_EJECTION_SEATS, v);
        return;
    }
    if (i < 0 || i >= MAX_EJECTION_SEATS)
        return;
    // A seat that is not ready (-1) or already gone (1) cannot be fired.
    const int status = get_eseat_status(i);
    _eject[i] = (status == -1 || status == 1) ? false : v;
}

// The index is flat over tanks and pumps, MAX_BOOSTPUMPS * tank + pump, the same layout bind uses
// for the nodes.
void AVControls::setBoostPump(int i, bool v)
{
    if (i == -1)
        std::fill_n(_boost_pump, MAX_TANKS * MAX_BOOSTPUMPS, v);
    else if (i >= 0 && i < MAX_TANKS * MAX_BOOSTPUMPS)
        _boost_pump[i] = v;
}

// ---- Move operations ---------------------------------------------------------------------------

#define AVC_MOVE_S(C, m) \
    void AVControls::move##C(double d) { set##C(get_##m() + d); }
// With -1 each engine moves from its own value, so 0.4 and 0.6 moved by 0.1 become 0.5 and 0.7 and
// keep their difference. Going through the setter applies the limits.
#define AVC_MOVE_M(C, m, T) \
    void AVControls::move##C(int engine, T d) \
    { \
        if (engine == -1) { \
            for (int e = 0; e < MAX_ENGINES; ++e) \
                set##C(e, T(get_##m(e) + d)); \
        } else if (engine >= 0 && engine < MAX_ENGINES) { \
            set##C(engine, T(get_##m(engine) + d)); \
        } \
    }
AVC_MOVE_S(Aileron, aileron)
AVC_MOVE_S(AileronTrim, aileron_trim)
AVC_MOVE_S(AltitudeSelect, altitude_select)
AVC_MOVE_S(BankAngleSelect, bank_angle_select)
AVC_MOVE_S(BrakeLeft, brake_left)
AVC_MOVE_S(BrakeRight, brake_right)
AVC_MOVE_M(CowlFlapsNorm, cowl_flaps_norm, double)
AVC_MOVE_S(DomeNorm, dome_norm)
AVC_MOVE_S(Elevator, elevator)
AVC_MOVE_S(ElevatorTrim, elevator_trim)
AVC_MOVE_S(Flaps, flaps)
AVC_MOVE_S(ForeAftAdjust, fore_aft_adjust)
AVC_MOVE_S(HeadingSelect, heading_select)
AVC_MOVE_S(InstrumentsNorm, instruments_norm)
AVC_MOVE_S(MachSelect, mach_select)
AVC_MOVE_M(Magnetos, magnetos, int)
AVC_MOVE_M(Mixture, mixture, double)
AVC_MOVE_S(OutflowValve, outflow_valve)
AVC_MOVE_S(PanelNorm, panel_norm)
AVC_MOVE_M(PropAdvance, prop_advance, double)
AVC_MOVE_S(Rudder, rudder)
AVC_MOVE_S(RudderTrim, rudder_trim)
AVC_MOVE_S(Slats, slats)
AVC_MOVE_S(SpeedSelect, speed_select)
AVC_MOVE_S(Speedbrake, speedbrake)
AVC_MOVE_S(Spoilers, spoilers)
AVC_MOVE_S(Steering, steering)
AVC_MOVE_M(Throttle, throttle, double)
AVC_MOVE_S(VerticalAdjust, vertical_adjust)
AVC_MOVE_S(VerticalSpeedSelect, vertical_speed_select)
AVC_MOVE_S(WingSweep, wing_sweep)

// ---- Life cycle --------------------------------------------------------------------------------

void AVControls::resetAll()
{
    // Members only: the aileron goes through its setter (and so auto-coordination) first,
    // the rudder after it, so the rudder ends at its default.
#define AVC_RESET_S(k, root, n, T, m, C, p, d, r, lo, hi) \
    if (r) \
        _##m = T(d);
// Skipped for a tree reader, whose setter would write the default into the shared tree.
#define AVC_RESET_SX(k, root, n, T, m, C, p, d, r, lo, hi) \
    if (r && !_tree) \
        set##C(T(d));
#define AVC_RESET_M(k, root, n, T, m, C, p, d, r, lo, hi) \
    if (r) \
        std::fill_n(_##m, n, T(d));
// Arrays are filled directly even when they have a hand-written setter, so the checks in such a
// setter play no part in a reset.
#define AVC_RESET_MX AVC_RESET_M
#define AVC_RESET(k, ...) AVC_RESET_##k(k, __VA_ARGS__)
#define AVC_RESET_TABLE(TABLE) TABLE(AVC_RESET)
    AVC_ALL_TABLES(AVC_RESET_TABLE)
    std::fill_n(_boost_pump, MAX_TANKS * MAX_BOOSTPUMPS, false);
}

void AVControls::bind()
{
    // Resets before tying, so the members hold their defaults when the nodes are attached to them.
    resetAll();
    KSPropertyNode* global = _tree ? nullptr : globalRoot();
    if (!global)
        return;

    auto archive = [](const KSPropertyNode_ptr& node) { node->setAttribute(KSPropertyNode::ARCHIVE, true); };
    // A bound object keeps every value in its members (only the tree reader, which ties
    // nothing, reads the tree): a node reads the member in place and stores the limited
    // value there, as the setter does for one instance; the hand-written setters are called.
    auto bounded = [](auto* member, double lo, double hi, auto neutral) {
        using T = std::remove_pointer_t<decltype(member)>;
        return KSRawValueBounded<T>(member, T(lo), T(hi), T(neutral));
    };
    // Names are relative to the root that AVC_TIE_TABLE sets for the current instance.
    auto tie = [&](const char* name, const auto& raw) {
        archive(_tiedProperties.Tie(_tiedProperties.getRoot()->getNode(name, true), raw));
    };
#define AVC_TIE_S(k, root, n, T, m, C, p, d, r, lo, hi) tie(p, bounded(&_##m, lo, hi, T(d)));
// Reads the member but writes through the setter, so a write to the aileron node also drives
// auto-coordination.
#define AVC_TIE_SX(k, root, n, T, m, C, p, d, r, lo, hi) \
    archive(_tiedProperties.TieReadDirect<T>(p, &_##m, [this](T v) { set##C(v); }));
#define AVC_TIE_M(k, root, n, T, m, C, p, d, r, lo, hi) tie(p, bounded(&_##m[instance], lo, hi, T(d)));
// The instance is captured by value because the function is called long after the loop variable is
// gone.
#define AVC_TIE_MX(k, root, n, T, m, C, p, d, r, lo, hi) \
    archive(_tiedProperties.TieReadDirect<T>(p, &_##m[instance], [this, instance](T v) { set##C(instance, v); }));
#define AVC_TIE(k, ...) AVC_TIE_##k(k, __VA_ARGS__)

    // The root and the instance count of a table, from its first row.
#define AVC_ROOT_OF(k, root, n, ...) root,
#define AVC_COUNT_OF(k, root, n, ...) n,
// Root and count come from the first row alone, so the rows of one table must agree on both. For
// each instance the root moves to that numbered node before its rows are tied.
#define AVC_TIE_TABLE(TABLE) \
    { \
        static constexpr const char* roots[] = {TABLE(AVC_ROOT_OF)}; \
        static constexpr int counts[] = {TABLE(AVC_COUNT_OF)}; \
        for (int instance = 0; instance < counts[0]; ++instance) { \
            _tiedProperties.setRoot(global->getNode(roots[0], instance, true)); \
            TABLE(AVC_TIE) \
            tiePumps(roots[0], instance); \
        } \
    }
    auto tiePumps = [&](const char* root, int tank) {
        if (std::string_view(root) != "/controls/fuel/tank")
            return;
        // The pumps of a tank sit side by side in the flat array: pump 0 of tank 1 is element
        // MAX_BOOSTPUMPS.
        for (int pump = 0; pump < MAX_BOOSTPUMPS; ++pump)
            archive(_tiedProperties.Tie(_tiedProperties.getRoot()->getNode("boost-pump", pump, true),
                                        bounded(&_boost_pump[MAX_BOOSTPUMPS * tank + pump], 0, 0, false)));
    };
    AVC_ALL_TABLES(AVC_TIE_TABLE)
    _tiedProperties.setRoot(nullptr);
}

// The ties refer to this object's members and setters, so they must be released before it is
// destroyed.
void AVControls::unbind() { _tiedProperties.Untie(); }

// Values change through setters and tied nodes, so there is no work to do per frame.
void AVControls::update(double) { suspend(); }

AVControls* AVGlobals::getControls() const { return dynamic_cast<AVControls*>(getSubsystem("controls")); }

AVControls& avControls()
{
    if (AVControls* controls = theGlobalState ? theGlobalState->getControls() : nullptr)
        return *controls;
    // One reader per tree: a new global state brings a new root.
    static KSSharedPtr<AVControls> reader;
    KSPropertyNode* root = globalRoot();
    // Replacing the reader drops the old one, so callers should not keep the reference across a
    // change of global state. With no global state the root is null, and the reader works on its
    // own members.
    if (!reader || reader->_tree != root)
        reader = AVControls::makeTreeReader(root);
    return *reader;
}
