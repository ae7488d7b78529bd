#pragma once
// The aircraft's DC electrical network, read from an XML network file: suppliers (batteries,
// alternators, external power), buses, outputs (the consumers) and connectors with switches
// between them.
//
// Every frame the network pushes each supplier's voltage through it: first every external
// supply, then every alternator, then every battery, each component taking only a voltage
// strictly higher than the one it already has this frame (which also ends every cycle). So
// the supply of the highest voltage ends up feeding each part of the network. Each component
// publishes its voltage to the properties the file names; every output above 1 V draws its
// rated current from the supplier that feeds it at the end of the passes, counted once; a
// battery reached at more than its own voltage charges, and its charging current is drawn
// from the supplier that charges it. An alternator or external supply asked for more than it
// gives is reported when the overload begins. After the network, "/systems/electrical/volts"
// and "/systems/electrical/amps" get their values by a fixed rule of the master switches and
// the engine's rpm, independent of the network.
//
// Bad input (a missing or malformed file, an unknown element, a connector naming an unknown or
// unfit component, a value that is not a number) is logged with the file and the element; the
// part in question is left out and the rest built; an unknown element leaves this network
// disabled. Hot path: update() walks held pointers and nodes; no lookup by path. The passes
// are compiled when the network is built: each supplier's reach unrolled into the order in
// which pushVoltage visits it, so that a frame runs them as flat loops; a network whose
// unrolled passes would be too large keeps the recursive walk. A compiled network keeps its
// components' voltages and feeders in flat arrays (the components read and write them
// there) and publishes every voltage once a frame, through one list of the nodes. What the
// passes leave depends only on the supply voltages, the positions of the switches they read
// (not one behind an open switch or where no voltage came) and whether the network is
// serviceable: a frame that finds all of them as the frame before takes the last
// passes' voltages, feeders, charging and output loads instead of running them again (the
// outputs' rated draws are read when the passes run).
//
// Threads: main thread only, inside the fdm group's update.

#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/props/node_reads.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AVElectricalSupplier;

class AVElectricalComponent
{
public:
    enum Kind { AV_ELEC_SUPPLIER = 1, AV_ELEC_BUS = 2, AV_ELEC_OUTPUT = 3, AV_ELEC_CONNECTOR = 4 };

    explicit AVElectricalComponent(int kind) : _kind(kind) {}
    virtual ~AVElectricalComponent() = default;
    AVElectricalComponent(const AVElectricalComponent&) = delete;
    AVElectricalComponent& operator=(const AVElectricalComponent&) = delete;

    int getKind() const { return _kind; }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    /// The highest voltage that reached the component this frame.
    float getVolts() const { return *_volts; }
    void setVolts(float volts) { *_volts = volts; }
    /// The supplier whose pass gave the component its voltage this frame; null when none.
    AVElectricalSupplier* getFeeder() const { return *_feeder; }
    void setFeeder(AVElectricalSupplier* feeder) { *_feeder = feeder; }
    /// Where the component's voltage and feeder are kept: the places a network gives it in
    /// its frame's arrays, or (both null) the component's own.
    void keepFrameStateIn(float* volts, AVElectricalSupplier** feeder)
    {
        const float v = getVolts();
        AVElectricalSupplier* f = getFeeder();
        _volts = volts ? volts : &_ownVolts;
        _feeder = feeder ? feeder : &_ownFeeder;
        setVolts(v);
        setFeeder(f);
    }

    /// The components this one feeds, in order (not owned).
    const std::vector<AVElectricalComponent*>& getOutputs() const { return _outputs; }
    void addOutput(AVElectricalComponent* output) { _outputs.push_back(output); }

    /// The node at `path` (created) receives the component's voltage every frame.
    void addPublishedProperty(KSPropertyNode* node) { _props.emplace_back(node); }
    void publish(float volts) const
    {
        for (const KSPropertyNode_ptr& node : _props)
            node->setFloatValue(volts);
    }
    const std::vector<KSPropertyNode_ptr>& getPublishedProperties() const { return _props; }

private:
    const int _kind;
    std::string _name;
    float _ownVolts = 0;
    AVElectricalSupplier* _ownFeeder = nullptr;
    float* _volts = &_ownVolts;
    AVElectricalSupplier** _feeder = &_ownFeeder;
    std::vector<AVElectricalComponent*> _outputs;
    std::vector<KSPropertyNode_ptr> _props;
};

class AVElectricalSupplier : public AVElectricalComponent
{
public:
    enum Model { AV_BATTERY = 0, AV_ALTERNATOR = 1, AV_EXTERNAL = 2, AV_INERT = 3 };

    AVElectricalSupplier() : AVElectricalComponent(AV_ELEC_SUPPLIER) {}

    /// Battery: volts·(x⁵ + 32)/32 with x = 1 − 3·(1 − fraction remaining), which is 1.03125
    /// times the nominal voltage when full, the nominal voltage at two thirds and 0 when empty.
    /// Alternator: the nominal voltage times rpm/threshold (at most 1). External: nominal.
    float supplyVoltage() const;
    /// Battery: discharges by amps·dt/3600 amp-hours (charges for negative amps) and answers
    /// the amp-hours left. Alternator and external: the current still available after `amps`,
    /// negative when overloaded.
    float drawCurrent(float amps, float dt);
    /// supplyVoltage() for a frame: an alternator keeps the share of its output that its rpm
    /// gives, for drawCurrentThisFrame() (the rpm source is read once a frame).
    float supplyVoltageThisFrame();
    /// drawCurrent() with the share that supplyVoltageThisFrame() kept: the same result while
    /// the rpm source holds what it held then.
    float drawCurrentThisFrame(float amps, float dt);

    int model = AV_INERT;
    float idealVolts = 0;
    float idealAmps = 60;
    std::string rpmSource;
    KSPropertyNode_ptr rpmNode;
    float rpmThreshold = 600;
    float ampHours = 40;
    float fractionRemaining = 1;
    float chargeAmps = 7;

    // This frame's bookkeeping.
    float load = 0;                              // amps drawn from this supplier
    float chargeVolts = 0;                       // highest voltage that charged this battery
    AVElectricalSupplier* chargedBy = nullptr;   // the supplier of that voltage
    bool overloaded = false;                     // overloaded in the last frame
    float rpmShare = 0;                          // min(rpm / threshold, 1) as the frame read it
};

// Inline: a frame asks each supplier for both.
inline float AVElectricalSupplier::supplyVoltage() const
{
    switch (model) {
    case AV_BATTERY: {
        const float x = static_cast<float>(1.0 - 3.0 * static_cast<float>(1.0 - fractionRemaining));
        const float x5 = x * x * x * x * x;
        return idealVolts * (x5 + 32.0f) * 0.03125f;
    }
    case AV_ALTERNATOR: {
        const float rpm = rpmNode ? keelson::floatOf(rpmNode.get()) : 0.0f;
        return std::min(rpm / rpmThreshold, 1.0f) * idealVolts;
    }
    case AV_EXTERNAL:
        return idealVolts;
    default:
        return 0;
    }
}

inline float AVElectricalSupplier::drawCurrent(float amps, float dt)
{
    switch (model) {
    case AV_BATTERY: {
        // A battery that gives nothing over a step forward keeps a charge within its bounds
        // as it is (the sum below subtracts a positive zero and clamps to itself): its draw
        // is a frame's most common one, as the battery charges or stands by.
        if (std::bit_cast<uint32_t>(amps) == 0 && dt > 0 && dt <= FLT_MAX && ampHours > 0 && fractionRemaining >= 0
            && fractionRemaining <= 1) [[likely]]
            return ampHours * fractionRemaining;
        // A full battery charged over a step forward stays full: the sum adds what is at
        // least zero (minus infinity at most before the capacity's division, a negative zero
        // at least) to 1 and clamps it to 1. The charging draw of a full battery is the other
        // common one, while the alternator runs.
        if (fractionRemaining == 1 && amps <= 0 && dt > 0 && dt <= FLT_MAX && ampHours > 0 && ampHours <= FLT_MAX)
            return ampHours;
        const float ampHoursUsed = static_cast<float>(static_cast<float>(amps * dt) / 3600.0);
        fractionRemaining = std::clamp(fractionRemaining - ampHoursUsed / ampHours, 0.0f, 1.0f);
        return ampHours * fractionRemaining;
    }
    case AV_ALTERNATOR: {
        const float rpm = rpmNode ? keelson::floatOf(rpmNode.get()) : 0.0f;
        return std::min(rpm / rpmThreshold, 1.0f) * idealAmps - amps;
    }
    case AV_EXTERNAL:
        return idealAmps - amps;
    default:
        return 0;
    }
}

inline float AVElectricalSupplier::supplyVoltageThisFrame()
{
    if (model != AV_ALTERNATOR)
        return supplyVoltage();
    const float rpm = rpmNode ? keelson::floatOf(rpmNode.get()) : 0.0f;
    rpmShare = std::min(rpm / rpmThreshold, 1.0f);
    return rpmShare * idealVolts;
}

inline float AVElectricalSupplier::drawCurrentThisFrame(float amps, float dt)
{
    if (model != AV_ALTERNATOR)
        return drawCurrent(amps, dt);
    return rpmShare * idealAmps - amps;
}

class AVElectricalBus : public AVElectricalComponent
{
public:
    AVElectricalBus() : AVElectricalComponent(AV_ELEC_BUS) {}
};

class AVElectricalOutput : public AVElectricalComponent
{
public:
    AVElectricalOutput() : AVElectricalComponent(AV_ELEC_OUTPUT) {}
    float ratedDraw = 0.1f;  // amps drawn while energised above 1 V
};

/// A switch in series in a connector: the bool property of its position (none: always
/// closed) and a stored rating (a rating makes it a circuit breaker; no limit is applied).
struct AVConnectorSwitch {
    KSPropertyNode_ptr node;
    float ratingAmps = 0;
    bool circuitBreaker = false;
    bool isClosed() const { return !node || keelson::boolOf(node.get()); }
};

class AVElectricalConnector : public AVElectricalComponent
{
public:
    AVElectricalConnector() : AVElectricalComponent(AV_ELEC_CONNECTOR) {}
    /// Every switch closed; a connector without switches is always closed.
    bool isClosed() const
    {
        for (const AVConnectorSwitch& s : _switches)
            if (!s.isClosed())
                return false;
        return true;
    }
    void appendSwitch(AVConnectorSwitch s) { _switches.push_back(std::move(s)); }
    const std::vector<AVConnectorSwitch>& getSwitches() const { return _switches; }

private:
    std::vector<AVConnectorSwitch> _switches;
};

class AVElectricalSystem : public KSSubsystem
{
public:
    /// Reads "path" (the network file, aircraft-relative) and the optional "serviceable"
    /// preset; `source` names the systems file in messages.
    explicit AVElectricalSystem(const KSPropertyNode* config, const std::string& source = "");
    ~AVElectricalSystem() override;

    /// Takes the summary nodes and reads and builds the network; "/sim/systems/electrical/path"
    /// replaces the configured path when it exists.
    void init() override;
    /// Takes "/systems/electrical/serviceable" (created; the configuration's preset written
    /// into it when it has no value).
    void bind() override;
    void unbind() override;
    /// Deletes every component.
    void shutdown() override;
    void update(double dt) override;

    /// Builds the components of a network file's root in file order; false on an unknown
    /// element (later elements are not read). `source` names the file in messages.
    bool buildNetwork(const KSPropertyNode* root, const std::string& source = "");
    /// Suppliers first, then buses, then outputs; connectors are never found.
    AVElectricalComponent* componentByName(const std::string& name) const;
    /// Energises `component` and what it feeds with `volts` when that is higher than what
    /// it has this frame; answers the load that this visit switched on.
    float pushVoltage(AVElectricalComponent* component, double dt, float volts);

    bool isEnabled() const { return _enabled; }
    const std::string& getPath() const { return _path; }
    const std::vector<std::unique_ptr<AVElectricalSupplier>>& suppliers() const { return _suppliers; }
    const std::vector<std::unique_ptr<AVElectricalBus>>& buses() const { return _buses; }
    const std::vector<std::unique_ptr<AVElectricalOutput>>& outputs() const { return _outputs; }
    const std::vector<std::unique_ptr<AVElectricalConnector>>& connectors() const { return _connectors; }

private:
    /// One visit of a compiled pass: the component, the step that feeds it, and one past the
    /// last step of what it feeds (where the pass goes on when the component takes nothing);
    /// the component's slot in the frame's arrays, its kind, and a connector's switch nodes
    /// when it has at most two with a node (`switches` the count, `switchIndex` their places
    /// in _switchNodes; kAskConnector: more, their places in _askSwitches from
    /// switchIndex[0], switchIndex[1] of them).
    struct Step {
        static constexpr uint8_t kAskConnector = 0xff;
        AVElectricalComponent* component;
        uint32_t parent;
        uint32_t end;
        uint32_t slot = 0;
        uint8_t kind = 0;
        bool battery = false;
        uint8_t switches = 0;
        const KSPropertyNode* switchNode[2] = {nullptr, nullptr};
        uint32_t switchIndex[2] = {0, 0};
    };
    /// The frame by the recursive walk (a network too large to compile), kept out of the
    /// compiled frame's way.
    [[gnu::noinline]] void updateRecursive(double dt);
    /// Compiles the passes; false (and no compiled passes) when they would be too large.
    bool compilePasses();
    bool unroll(AVElectricalComponent* component, uint32_t parent, std::vector<AVElectricalComponent*>& path,
                size_t limit);
    void runPass(uint32_t begin, uint32_t end, float volts);
    /// The frame over the compiled passes, on the frame's arrays, then published through
    /// one list.
    void updateCompiled(double dt);
    /// The loads, the charging and each supplier's draw, from the voltages and feeders the
    /// passes left in the components.
    void settleLoads(double dt);
    /// Each supplier's load from the outputs it feeds (its `load` from 0), from the voltages
    /// and feeders the passes left.
    void sumOutputLoads();
    /// The charging currents added to the loads, then each supplier's draw; `thisFrame`: the
    /// suppliers' draws with the rpm shares their voltages were read with this frame.
    void drawFromSuppliers(double dt, bool thisFrame);

    bool addSupplier(const KSPropertyNode* element, const std::string& source);
    void addConnector(const KSPropertyNode* element, const std::string& source);
    void addPublished(AVElectricalComponent* component, const KSPropertyNode* element, const std::string& source);
    void summarise();
    /// The message of an overload that begins, out of the frame's way (its stream would
    /// take the frame's stack and registers).
    [[gnu::cold, gnu::noinline]] static void reportOverload(const AVElectricalSupplier& supplier);

    bool _enabled = false;
    bool _serviceable = true;
    std::string _path;
    std::string _source;
    int _presetServiceable = -1;  // the configuration's "serviceable": -1 none, else 0 or 1

    std::vector<std::unique_ptr<AVElectricalSupplier>> _suppliers;
    std::vector<std::unique_ptr<AVElectricalBus>> _buses;
    std::vector<std::unique_ptr<AVElectricalOutput>> _outputs;
    std::vector<std::unique_ptr<AVElectricalConnector>> _connectors;
    // The suppliers in the order of the passes: external, alternators, batteries.
    std::vector<AVElectricalSupplier*> _passOrder;
    AVElectricalSupplier* _pass = nullptr;  // the supplier being pushed
    std::vector<AVElectricalComponent*> _all;  // every component, for the frame's reset and publishing
    std::vector<Step> _steps;                  // the compiled passes, one after the other
    std::vector<uint32_t> _passBegin;          // where each pass of _passOrder begins; one more at the end
    std::vector<float> _stepVolts;             // each step's voltage in the running pass
    // The compiled frame's state, by slot (the place in _all): voltage and feeder (where
    // the components keep theirs), and each supplier's voltage at the start of the frame
    // (suppliers come first in _all).
    std::vector<float> _frameVolts;
    std::vector<AVElectricalSupplier*> _frameFeeder;
    std::vector<float> _supplyVolts;
    struct Published {
        KSPropertyNode* node;
        uint32_t slot;
    };
    std::vector<Published> _published;  // every published node, in the order of _all
    bool _compiled = false;
    /// The last compiled frame's passes, with what they ran from (serviceability here, the
    /// supply voltages and the positions of the switches they read beside) and the frame's
    /// arrays they left.
    struct LastPasses {
        bool valid = false;
        bool serviceable = false;
        std::vector<float> volts;
        std::vector<AVElectricalSupplier*> feeder;
    };
    LastPasses _last;
    /// A supplier as the compiled frame goes over it, in the order of _suppliers: with the
    /// voltage the last passes ran from (by its bits: a sign or a NaN passes into what the
    /// passes publish) and the charging and output load they left it. One small array, so
    /// that the frame reads a supplier's voltage, compares it and puts back what the passes
    /// left in one pass.
    struct SupplierFrame {
        AVElectricalSupplier* supplier;
        uint32_t lastSupplyBits = 0;
        float lastChargeVolts = 0;
        AVElectricalSupplier* lastChargedBy = nullptr;
        float lastOutputLoad = 0; // the supplier's load from its outputs
    };
    std::vector<SupplierFrame> _supplierFrames;
    /// Runs the passes and keeps what they left as the last passes (the frames whose inputs
    /// changed, out of the way of the frames that take the last passes).
    [[gnu::noinline]] void runPasses();
    /// The frame's arrays were written outside the passes (pushVoltage called from outside)
    /// since the last passes ran: a frame that takes the last passes puts their voltages and
    /// feeders back.
    bool _frameTouched = false;
    std::vector<const KSPropertyNode*> _switchNodes; // every switch node the passes read
    std::vector<uint32_t> _askSwitches;              // the switch places of connectors asked in full
    /// A switch the last passes read, once each, with the position they read: the passes
    /// depend on no other switch (one behind an open one, or where no voltage came, is not
    /// read), so they would leave the same while these read the same.
    struct ReadSwitch {
        const KSPropertyNode* node;
        uint32_t index;
        bool closed;
    };
    std::vector<ReadSwitch> _readSwitches;
    std::vector<uint8_t> _switchSeen; // by place in _switchNodes: in _readSwitches this frame
    /// A switch's position read by a pass, noted in _readSwitches.
    bool readSwitch(uint32_t index)
    {
        const bool closed = keelson::boolOf(_switchNodes[index]);
        if (!_switchSeen[index]) {
            _switchSeen[index] = 1;
            _readSwitches.push_back({_switchNodes[index], index, closed});
        }
        return closed;
    }
    std::vector<uint32_t> _outputSlots;              // each output's slot, in the order of _outputs

    KSPropertyNode_ptr _voltsNode, _ampsNode, _serviceableNode;
    // Read by the summary rule.
    KSPropertyNode_ptr _alternatorNode, _rpmNode, _masterBat, _masterAlt, _beacon, _navLights;
};
