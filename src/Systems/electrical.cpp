/*
 * Models an aircraft's electrical network as voltage spreading from suppliers through switched
 * connectors to buses and outputs. init() reads a model file, builds the components and tries to
 * flatten each supplier's walk into an array of steps. In each frame the suppliers push their
 * voltage in a fixed order, a component keeps the highest it is offered along with the supplier
 * that gave it, and the loads are then drawn from those suppliers. The flattened form reuses the
 * last result while its inputs stay the same; a network too large to flatten is walked
 * recursively.
 */
#include "src/Systems/electrical.hpp"

#include "src/Main/av_props.hpp"
#include "src/Systems/system_config.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

/// The node at an absolute path, created; null (logged) when the path is not a valid one.
KSPropertyNode* nodeAt(const std::string& path, const std::string& where)
{
    // A malformed path arrives as a thrown std::string. That case, an empty path and a null node
    // all fall through to the one log line below.
    try {
        if (!path.empty())
            if (KSPropertyNode* node = avGetNode(path, true))
                return node;
    } catch (const std::string&) {
    }
    KS_LOG(KS_SYSTEMS, KS_ALERT, where << ": not a property path: '" << path << "'");
    return nullptr;
}

} // namespace

// ---- The system ----------------------------------------------------------------------------------

AVElectricalSystem::AVElectricalSystem(const KSPropertyNode* config, const std::string& source)
    : _source(source)
{
    if (config) {
        _path = config->getStringValue("path", "");
        // Stored as 1 or 0 because bind() takes any value below 0 to mean that the configuration
        // gave no preset.
        if (const KSPropertyNode* preset = config->getChild("serviceable"))
            _presetServiceable = preset->getBoolValue() ? 1 : 0;
    }
}

AVElectricalSystem::~AVElectricalSystem()
{
    KS_LOG(KS_SYSTEMS, KS_INFO, "Destroying elec system");
}

void AVElectricalSystem::bind()
{
    _serviceableNode = avGetNode("/systems/electrical/serviceable", true);
    // The preset only fills a node that has no value yet, so a state set earlier survives.
    if (_presetServiceable >= 0 && !_serviceableNode->hasValue())
        _serviceableNode->setBoolValue(_presetServiceable == 1);
}

void AVElectricalSystem::unbind()
{
    _voltsNode.reset();
    _ampsNode.reset();
    _serviceableNode.reset();
}

void AVElectricalSystem::init()
{
    _voltsNode = avGetNode("/systems/electrical/volts", true);
    _ampsNode = avGetNode("/systems/electrical/amps", true);
    _alternatorNode = avGetNode("/systems/electrical/suppliers/alternator", true);
    _rpmNode = avGetNode("/engines/engine[0]/rpm", true);
    _masterBat = avGetNode("/controls/engines/engine[0]/master-bat", true);
    _masterAlt = avGetNode("/controls/engines/engine[0]/master-alt", true);
    _beacon = avGetNode("/controls/switches/flashing-beacon", true);
    _navLights = avGetNode("/controls/switches/nav-lights", true);
    // Covers an owner that calls init() without bind(), and a new init() after unbind().
    if (!_serviceableNode)
        bind();

    // Looked up without creating it, so the override counts only if something has set the node. An
    // existing node with an empty value also replaces the configured path, and the aircraft then
    // has no network.
    if (const KSPropertyNode* override = avGetNode("/sim/systems/electrical/path")) {
        const std::string replacement = override->getStringValue();
        if (!_path.empty())
            KS_LOG(KS_SYSTEMS, KS_INFO,
                   "NOTICE: System manager configuration specifies an electrical system: "
                       << _path << " but it is being overridden by the one specified in the -set.xml file: " << replacement);
        _path = replacement;
    }

    if (_path.empty()) {
        KS_LOG(KS_SYSTEMS, KS_INFO, "No xml-based electrical model specified for this model!");
    } else {
        const KSPath file = avsystems::resolveSystemFile(_path, "electrical system model");
        if (file.isNull()) {
            KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to find electrical system model: " << KSPath(_path));
            return;
        }
        KS_LOG(KS_SYSTEMS, KS_DEV_WARN, "Reading deprecated xml electrical system model from\n    " << file.utf8Str());
        try {
            KSPropertyNode_ptr root(new KSPropertyNode);
            readProperties(file, root.get());
            // An unknown element is turned into an exception so that it ends in the same handler
            // as an unreadable file. _enabled stays false in both cases, and update() then returns
            // at once.
            if (!buildNetwork(root.get(), file.utf8Str()))
                throw ks_exception("electrical system model has an unknown element", file.utf8Str());
            _enabled = true;
        } catch (const ks_exception& e) {
            KS_LOG(KS_SYSTEMS, KS_ALERT, "Failed to load electrical system model: " << file << ": " << e.getFormattedMessage());
        }
    }
    if (!_enabled)
        _ampsNode->setDoubleValue(0.0);
}

void AVElectricalSystem::shutdown()
{
    // These lists hold plain pointers to the components, so they are emptied before the lists that
    // own them. The supplier frames stay filled, but update() cannot reach them once _enabled is
    // false, and compilePasses() refills them.
    _passOrder.clear();
    _all.clear();
    _steps.clear();
    _passBegin.clear();
    _published.clear();
    _compiled = false;
    _connectors.clear();
    _outputs.clear();
    _buses.clear();
    _suppliers.clear();
    _enabled = false;
}

// ---- Building ------------------------------------------------------------------------------------

void AVElectricalSystem::addPublished(AVElectricalComponent* component, const KSPropertyNode* element,
                                      const std::string& source)
{
    // One component may publish to several properties. A bad path is logged and left out; the
    // component itself is still built.
    for (const KSPropertyNode_ptr& prop : element->getChildren("prop"))
        if (KSPropertyNode* node = nodeAt(prop->getStringValue(), avsystems::describe(source, prop.get())))
            component->addPublishedProperty(node);
}

bool AVElectricalSystem::addSupplier(const KSPropertyNode* element, const std::string& source)
{
    auto s = std::make_unique<AVElectricalSupplier>();
    s->setName(element->getStringValue("name", ""));
    const std::string kind = element->getStringValue("kind", "");
    // An unknown or absent kind becomes inert. Such a supplier is kept and can be found by name,
    // but buildNetwork() gives it no place in the pass order, so it never starts a pass.
    s->model = kind == "battery"      ? AVElectricalSupplier::AV_BATTERY
               : kind == "alternator" ? AVElectricalSupplier::AV_ALTERNATOR
               : kind == "external"   ? AVElectricalSupplier::AV_EXTERNAL
                                      : AVElectricalSupplier::AV_INERT;
    s->idealVolts = static_cast<float>(avsystems::number(element, "volts", 0, source));
    switch (s->model) {
    case AVElectricalSupplier::AV_ALTERNATOR:
        s->idealAmps = static_cast<float>(avsystems::number(element, "amps", 60, source));
        s->rpmSource = element->getStringValue("rpm-source", "");
        s->rpmThreshold = static_cast<float>(avsystems::number(element, "rpm-threshold", 600, source));
        // The threshold divides the engine's rpm: a threshold of 0 or less has no meaning.
        if (!(s->rpmThreshold > 0)) {
            KS_LOG(KS_SYSTEMS, KS_ALERT,
                   avsystems::describe(source, element) << ": alternator '" << s->getName() << "' refused: rpm-threshold "
                                                        << s->rpmThreshold << " must be above 0");
            // The supplier is dropped here, but the rest of the network is still built, as
            // buildNetwork() does not look at the result. A connector that names this supplier
            // later logs that it can't find it.
            return false;
        }
        if (!s->rpmSource.empty())
            s->rpmNode = nodeAt(s->rpmSource, avsystems::describe(source, element) + "/rpm-source");
        break;
    case AVElectricalSupplier::AV_EXTERNAL:
        s->idealAmps = static_cast<float>(avsystems::number(element, "amps", 60, source));
        break;
    case AVElectricalSupplier::AV_BATTERY:
        s->ampHours = static_cast<float>(avsystems::number(element, "amp-hours", 40, source));
        // Written as a negated comparison so that NaN is refused along with 0 and negative values.
        if (!(s->ampHours > 0)) {
            KS_LOG(KS_SYSTEMS, KS_ALERT,
                   avsystems::describe(source, element) << ": battery '" << s->getName() << "' refused: amp-hours "
                                                        << s->ampHours << " must be above 0");
            return false;
        }
        // Despite its name the setting is a fraction: 0.8 means four fifths full, while 80 is
        // clamped to 1, a full battery.
        s->fractionRemaining =
            std::clamp(static_cast<float>(avsystems::number(element, "percent-remaining", 1.0, source)), 0.0f, 1.0f);
        s->chargeAmps = static_cast<float>(avsystems::number(element, "charge-amps", 7.0, source));
        break;
    default:
        break;
    }
    // Must come before the move below, which leaves s empty.
    addPublished(s.get(), element, source);
    _suppliers.push_back(std::move(s));
    return true;
}

// Links are resolved by name while the connector is being read, so the suppliers, buses and
// outputs it names must stand earlier in the model file. componentByName() does not search
// connectors, so one connector cannot name another.
void AVElectricalSystem::addConnector(const KSPropertyNode* element, const std::string& source)
{
    auto c = std::make_unique<AVElectricalConnector>();
    const std::string where = avsystems::describe(source, element);
    for (const KSPropertyNode_ptr& child : element->getChildrenList()) {
        const std::string name = child->getNameString();
        if (name == "input") {
            const std::string target = child->getStringValue();
            AVElectricalComponent* from = componentByName(target);
            if (!from)
                KS_LOG(KS_SYSTEMS, KS_ALERT, where << ": Can't find named source: " << target);
            else if (from->getKind() == AVElectricalComponent::AV_ELEC_OUTPUT)
                KS_LOG(KS_SYSTEMS, KS_ALERT, where << ": Attempt to connect to something that can't provide an output: " << target);
            else
                from->addOutput(c.get());
        } else if (name == "output") {
            const std::string target = child->getStringValue();
            AVElectricalComponent* to = componentByName(target);
            if (!to) {
                KS_LOG(KS_SYSTEMS, KS_ALERT, where << ": Can't find named source: " << target);
                continue;
            }
            c->addOutput(to);
            if (to->getKind() == AVElectricalComponent::AV_ELEC_SUPPLIER) {
                if (static_cast<AVElectricalSupplier*>(to)->model == AVElectricalSupplier::AV_BATTERY)
                    to->addOutput(c.get());  // the battery feeds the network back through this connector
                else
                    KS_LOG(KS_SYSTEMS, KS_ALERT, where << ": Attempt to connect to something that can't provide an input: " << target);
            }
        } else if (name == "switch") {
            AVConnectorSwitch s;
            // A switch counts as closed unless its initial state reads "off" or "false"; other
            // text, such as "on", leaves it closed.
            bool closed = true, stated = false;
            for (const KSPropertyNode_ptr& sc : child->getChildrenList()) {
                const std::string key = sc->getNameString();
                if (key == "prop") {
                    s.node = nodeAt(sc->getStringValue(), avsystems::describe(source, sc.get()));
                } else if (key == "initial-state") {
                    stated = true;
                    const std::string state = sc->getStringValue();
                    if (state == "off" || state == "false")
                        closed = false;
                } else if (key == "rating-amps") {
                    s.ratingAmps = static_cast<float>(avsystems::number(child.get(), "rating-amps", 0, source));
                    s.circuitBreaker = true;
                }
            }
            if (!s.node) {
                KS_LOG(KS_SYSTEMS, KS_ALERT,
                       avsystems::describe(source, child.get()) << ": switch without a \"prop\": it stays closed");
            } else if (stated || !s.node->hasValue()) {
                // Without "initial-state" a position the property already holds (saved
                // switch positions, a script's setting) is kept.
                s.node->setBoolValue(closed);
            }
            // A switch without a node is appended too; compilePasses() passes over it as
            // permanently closed.
            c->appendSwitch(std::move(s));
        }
    }
    // Other components already hold plain pointers to this connector. They stay valid, because the
    // move hands over ownership without moving the object.
    _connectors.push_back(std::move(c));
}

bool AVElectricalSystem::buildNetwork(const KSPropertyNode* root, const std::string& source)
{
    for (const KSPropertyNode_ptr& element : root->getChildrenList()) {
        const std::string kind = element->getNameString();
        if (kind == "supplier") {
            addSupplier(element.get(), source);
        } else if (kind == "bus") {
            auto b = std::make_unique<AVElectricalBus>();
            b->setName(element->getStringValue("name", ""));
            addPublished(b.get(), element.get(), source);
            _buses.push_back(std::move(b));
        } else if (kind == "output") {
            auto o = std::make_unique<AVElectricalOutput>();
            o->setName(element->getStringValue("name", ""));
            o->ratedDraw = static_cast<float>(avsystems::number(element.get(), "rated-draw", 0.1, source));
            addPublished(o.get(), element.get(), source);
            _outputs.push_back(std::move(o));
        } else if (kind == "connector") {
            addConnector(element.get(), source);
        } else {
            // One unknown element rejects the whole model: init() turns the false into an
            // exception and the network stays disabled.
            KS_LOG(KS_SYSTEMS, KS_ALERT, avsystems::describe(source, element.get()) << ": Unknown component type specified: " << kind);
            return false;
        }
    }
    _passOrder.clear();
    // The order of the passes settles ties. A component changes hands only for a strictly higher
    // voltage, so with external power and alternator both at 28 V a bus stays with external power.
    // Within one kind the suppliers run in the order of the file.
    for (int model : {AVElectricalSupplier::AV_EXTERNAL, AVElectricalSupplier::AV_ALTERNATOR, AVElectricalSupplier::AV_BATTERY})
        for (const auto& s : _suppliers)
            if (s->model == model)
                _passOrder.push_back(s.get());
    // Suppliers must come first: a supplier's slot in _all then equals its index in _suppliers.
    // updateCompiled() fills _supplyVolts by that index and runPass() reads it by slot.
    _all.clear();
    for (const auto& c : _suppliers)
        _all.push_back(c.get());
    for (const auto& c : _buses)
        _all.push_back(c.get());
    for (const auto& c : _outputs)
        _all.push_back(c.get());
    for (const auto& c : _connectors)
        _all.push_back(c.get());
    // Needs the finished lists, since slots are positions in _all. A false result is no failure of
    // the model, only the choice of updateRecursive() for its frames.
    _compiled = compilePasses();
    if (!_compiled)
        KS_LOG(KS_SYSTEMS, KS_INFO, "electrical network of " << _all.size() << " components walked recursively");
    return true;
}

// Flattens the passes into _steps, then prepares what a frame needs: slots, switch indexes,
// published nodes and the arrays for voltages and feeders. It returns false, with no steps kept,
// when the network unrolls too far.
bool AVElectricalSystem::compilePasses()
{
    _steps.clear();
    _passBegin.clear();
    // Detached before anything can fail, so that a return of false leaves no component tied to
    // arrays from an earlier build.
    for (AVElectricalComponent* c : _all)
        c->keepFrameStateIn(nullptr, nullptr);
    // Unrolling copies each part of the network once for every path into it: beyond this
    // many visits (a densely meshed network) the recursive walk is kept.
    const size_t limit = 64 * _all.size() + 1024;
    std::vector<AVElectricalComponent*> path;
    for (AVElectricalSupplier* s : _passOrder) {
        _passBegin.push_back(uint32_t(_steps.size()));
        // The first step of a pass has itself as parent; runPass() gives that step the supply
        // voltage and does not look at its parent. The limit covers all passes together: 20
        // components allow 64 * 20 + 1024 = 2304 steps.
        if (!unroll(s, uint32_t(_steps.size()), path, limit)) {
            _steps.clear();
            _passBegin.clear();
            return false;
        }
    }
    // A closing entry, so that pass p ends at _passBegin[p + 1] for the last pass too.
    _passBegin.push_back(uint32_t(_steps.size()));
    _stepVolts.assign(_steps.size(), 0.0f);

    // Each step learns its component's slot, kind and switches.
    for (Step& step : _steps) {
        step.slot = uint32_t(std::find(_all.begin(), _all.end(), step.component) - _all.begin());
        step.kind = uint8_t(step.component->getKind());
        step.battery = step.kind == AVElectricalComponent::AV_ELEC_SUPPLIER &&
                       static_cast<AVElectricalSupplier*>(step.component)->model == AVElectricalSupplier::AV_BATTERY;
        step.switches = 0;
        step.switchNode[0] = step.switchNode[1] = nullptr;
        if (step.kind != AVElectricalComponent::AV_ELEC_CONNECTOR)
            continue;
        for (const AVConnectorSwitch& sw : static_cast<AVElectricalConnector*>(step.component)->getSwitches()) {
            if (!sw.node)
                continue; // always closed
            // A step has room for two switches. On meeting a third it is marked kAskConnector, and
            // its switches go into the shared _askSwitches list further down.
            if (step.switches == 2) {
                step.switches = Step::kAskConnector;
                break;
            }
            step.switchNode[step.switches++] = sw.node.get();
        }
    }
    // Components are handed addresses inside these two arrays just below, so the arrays must not
    // be resized or replaced afterwards. The frame code therefore only fills them or copies into
    // them.
    _frameVolts.assign(_all.size(), 0.0f);
    _frameFeeder.assign(_all.size(), nullptr);
    for (size_t slot = 0; slot < _all.size(); ++slot)
        _all[slot]->keepFrameStateIn(&_frameVolts[slot], &_frameFeeder[slot]);
    _supplyVolts.assign(_suppliers.size(), 0.0f);
    _published.clear();
    for (size_t slot = 0; slot < _all.size(); ++slot)
        for (const KSPropertyNode_ptr& node : _all[slot]->getPublishedProperties())
            _published.push_back({node.get(), uint32_t(slot)});
    _outputSlots.clear();
    for (const auto& o : _outputs)
        _outputSlots.push_back(uint32_t(std::find(_all.begin(), _all.end(), o.get()) - _all.begin()));
    _switchNodes.clear();
    _askSwitches.clear();
    // Gives each distinct switch node one index, however many steps depend on it. Unrolling
    // repeats connectors, and switches can share a property, so several steps often lead to the
    // same index.
    const auto switchIndex = [this](const KSPropertyNode* node) {
        auto at = std::find(_switchNodes.begin(), _switchNodes.end(), node);
        if (at == _switchNodes.end())
            at = _switchNodes.insert(at, node);
        return uint32_t(at - _switchNodes.begin());
    };
    for (Step& step : _steps) {
        if (step.kind != AVElectricalComponent::AV_ELEC_CONNECTOR)
            continue;
        if (step.switches == Step::kAskConnector) {
            // For these steps the two fields change meaning: the first is a start in _askSwitches,
            // the second a count. Three switches added when the list holds five entries give 5 and
            // 3.
            step.switchIndex[0] = uint32_t(_askSwitches.size());
            for (const AVConnectorSwitch& sw : static_cast<AVElectricalConnector*>(step.component)->getSwitches())
                if (sw.node)
                    _askSwitches.push_back(switchIndex(sw.node.get()));
            step.switchIndex[1] = uint32_t(_askSwitches.size()) - step.switchIndex[0];
            continue;
        }
        for (uint8_t k = 0; k < step.switches; ++k)
            step.switchIndex[k] = switchIndex(step.switchNode[k]);
    }
    _switchSeen.assign(_switchNodes.size(), 0);
    _readSwitches.clear();
    // Clears the valid flag, so the first frame after a build runs its passes.
    _last = LastPasses{};
    _supplierFrames.clear();
    for (const auto& s : _suppliers)
        _supplierFrames.push_back({s.get()});
    return true;
}

// Writes a component's step, then those of everything it feeds, so a subtree is one unbroken
// range. If A feeds B and C and both feed D, the steps are A, B, D, C, D with parents 0, 0, 1, 0,
// 3 and ends 5, 3, 3, 5, 5. D appears twice because only the current path is checked for repeats,
// not the whole walk.
bool AVElectricalSystem::unroll(AVElectricalComponent* component, uint32_t parent,
                                std::vector<AVElectricalComponent*>& path, size_t limit)
{
    if (_steps.size() >= limit)
        return false;
    const uint32_t index = uint32_t(_steps.size());
    _steps.push_back({component, parent, 0});
    // A component already on the path cannot take a higher voltage there (a cycle carries
    // at most the voltage that entered it), so pushVoltage would stop at it: left out.
    path.push_back(component);
    for (AVElectricalComponent* output : component->getOutputs())
        if (std::find(path.begin(), path.end(), output) == path.end() && !unroll(output, index, path, limit))
            return false;
    path.pop_back();
    // The end is known only after the outputs are unrolled. The step is reached by index because
    // the vector may have moved its storage while growing.
    _steps[index].end = uint32_t(_steps.size());
    return true;
}

// Does the work of pushVoltage() for one supplier without recursion. A step that takes the voltage
// leads on to the next step; one that does not jumps to its end, which passes over everything
// below it.
void AVElectricalSystem::runPass(uint32_t begin, uint32_t end, float volts)
{
    // Run only while the network is serviceable: otherwise nothing takes a voltage.
    float* frameVolts = _frameVolts.data();
    AVElectricalSupplier** frameFeeder = _frameFeeder.data();
    // The voltage the step before took: most steps are fed by the one just before them
    // (a connector and what it feeds), which then need not wait for its stored voltage.
    float previous = volts;
    for (uint32_t i = begin; i < end;) {
        const Step& step = _steps[i];
        // A step is reached only if its parent took a voltage in this pass, so the parent's stored
        // value is current. For the steps A, B, D, C, D, step 3 (C) reads the value stored for A,
        // while step 4 (D) uses the one just taken by C.
        const float in = i == begin || step.parent + 1 == i ? previous : _stepVolts[step.parent];
        float v = in;
        if (step.kind == AVElectricalComponent::AV_ELEC_CONNECTOR) {
            // The switches in order, up to the first open one, as the connector asks them.
            bool closed = true;
            if (step.switches == Step::kAskConnector) [[unlikely]] {
                for (uint32_t k = 0; k < step.switchIndex[1] && closed; ++k)
                    closed = readSwitch(_askSwitches[step.switchIndex[0] + k]);
            } else {
                // The second switch is read only if the first is closed. A switch behind an open
                // one cannot affect the result, so it stays out of the list that updateCompiled()
                // compares.
                closed = (step.switches < 1 || readSwitch(step.switchIndex[0])) &&
                         (step.switches < 2 || readSwitch(step.switchIndex[1]));
            }
            // Zero is never above a component's frame voltage, which starts at 0, so the test
            // below skips all that hangs on an open connector.
            if (!closed)
                v = 0.0f;
        } else if (step.battery && in - 0.1f > _supplyVolts[step.slot]) {
            // Charging, as pushVoltage has it: the battery takes nothing further.
            auto* s = static_cast<AVElectricalSupplier*>(step.component);
            // Only the highest offer is noted here; the current is drawn once, in
            // drawFromSuppliers(). A 24 V battery offered 28 V charges, since 27.9 is above 24;
            // offered 24.05 V it does not.
            if (in > s->chargeVolts) {
                s->chargeVolts = in;
                s->chargedBy = _pass;
            }
            i = step.end;
            continue;
        }
        // Skipping the subtree loses nothing when an earlier pass holds this component at the same
        // or a higher voltage, as that pass has already offered its voltage to the parts below.
        // With a bus at 28 V from the alternator, a 24 V battery pass stops here.
        if (!(v > frameVolts[step.slot])) {
            i = step.end;
            continue;
        }
        frameVolts[step.slot] = v;
        frameFeeder[step.slot] = _pass;
        _stepVolts[i] = v;
        previous = v;
        ++i;
    }
}

// The first match wins, with suppliers before buses and buses before outputs, so a supplier hides
// a bus of the same name.
AVElectricalComponent* AVElectricalSystem::componentByName(const std::string& name) const
{
    for (const auto& s : _suppliers)
        if (s->getName() == name)
            return s.get();
    for (const auto& b : _buses)
        if (b->getName() == name)
            return b.get();
    for (const auto& o : _outputs)
        if (o->getName() == name)
            return o.get();
    return nullptr;
}

// ---- The frame -----------------------------------------------------------------------------------

float AVElectricalSystem::pushVoltage(AVElectricalComponent* component, double dt, float volts)
{
    // The voltages set here live in the frame arrays when the network is compiled. The flag makes
    // updateCompiled() restore its saved result even if none of its inputs has changed.
    _frameTouched = true;
    float v = 0;
    float load = 0;
    if (_serviceable) {
        switch (component->getKind()) {
        case AVElectricalComponent::AV_ELEC_SUPPLIER: {
            auto* s = static_cast<AVElectricalSupplier*>(component);
            if (s->model == AVElectricalSupplier::AV_BATTERY && volts - 0.1f > s->supplyVoltage()) {
                // Charging: drawn once per frame, from the supplier of the highest voltage.
                if (volts > s->chargeVolts) {
                    s->chargeVolts = volts;
                    s->chargedBy = _pass;
                }
                // The load returned serves a direct caller. updateRecursive() ignores it, because
                // a later pass may take over parts already counted; sumOutputLoads() counts them
                // at the end.
                return s->chargeAmps;
            }
            v = volts;
            break;
        }
        case AVElectricalComponent::AV_ELEC_BUS:
            v = volts;
            break;
        case AVElectricalComponent::AV_ELEC_OUTPUT:
            v = volts;
            if (volts > 1.0f)
                load = static_cast<AVElectricalOutput*>(component)->ratedDraw;
            break;
        case AVElectricalComponent::AV_ELEC_CONNECTOR:
            v = static_cast<AVElectricalConnector*>(component)->isClosed() ? volts : 0.0f;
            break;
        default:
            break;
        }
    }
    // Also ends the recursion in a cycle: a component met again already holds at least the voltage
    // coming back to it. That depends on setting the voltage below before the outputs are visited.
    if (!(v > component->getVolts()))
        return 0;
    component->setVolts(v);
    component->setFeeder(_pass);
    for (AVElectricalComponent* output : component->getOutputs()) {
        // An output feeds nothing further: taken here rather than through another call, as
        // most of a network's components are outputs.
        if (output->getKind() == AVElectricalComponent::AV_ELEC_OUTPUT && output->getOutputs().empty()) {
            // Keeps the same rules as the recursive call: only a higher voltage is taken, and the
            // load counts above 1 V.
            if (v > output->getVolts()) {
                output->setVolts(v);
                output->setFeeder(_pass);
                output->publish(v);
                if (v > 1.0f)
                    load += static_cast<AVElectricalOutput*>(output)->ratedDraw;
            }
            continue;
        }
        load += pushVoltage(output, dt, v);
    }
    // A component raised again by a later pass publishes again, so its node ends the frame with
    // the highest voltage.
    component->publish(v);
    return load;
}

void AVElectricalSystem::update(double dt)
{
    if (!_enabled)
        return;
    // Read once, so all passes of a frame see the same state. A missing node counts as
    // unserviceable.
    _serviceable = _serviceableNode && _serviceableNode->getBoolValue();
    if (_compiled) [[likely]]
        updateCompiled(dt);
    else
        updateRecursive(dt);
}

void AVElectricalSystem::updateRecursive(double dt)
{
    // Within a frame voltages only rise, so without this reset a component would keep its old
    // voltage after its supplier failed or a switch opened.
    for (AVElectricalComponent* c : _all) {
        c->setVolts(0);
        c->setFeeder(nullptr);
    }
    for (const auto& s : _suppliers) {
        s->load = 0;
        s->chargeVolts = 0;
        s->chargedBy = nullptr;
    }
    for (AVElectricalSupplier* s : _passOrder) {
        _pass = s;
        pushVoltage(s, dt, s->supplyVoltage());
    }
    _pass = nullptr;
    // Must wait until all passes are done, since a component's feeder can change up to the last
    // one.
    settleLoads(dt);
    // What no pass reached reads 0 (the walk has published what it reached already).
    for (AVElectricalComponent* c : _all)
        if (c->getVolts() == 0.0f)
            c->publish(0.0f);
    summarise();
}

// Compares this frame's inputs with those of the last passes and runs the passes again only on a
// difference. Drawing current, publishing and the summary happen in either case.
void AVElectricalSystem::updateCompiled(double dt)
{
    SupplierFrame* const suppliers = _supplierFrames.data();
    const size_t count = _supplierFrames.size();
    float* const supply = _supplyVolts.data();
    // The passes would leave what they left last time when they would run from the same
    // serviceability, supply voltages and positions of the switches they read.
    bool same = _last.valid && _last.serviceable == _serviceable;
    _last.serviceable = _serviceable;
    for (size_t i = 0; i < count; ++i) {
        // Nothing a pass does changes a supplier's voltage: read once for the frame.
        SupplierFrame& f = suppliers[i];
        AVElectricalSupplier* s = f.supplier;
        const float volts = s->supplyVoltageThisFrame();
        const uint32_t bits = std::bit_cast<uint32_t>(volts);
        // Compared as bits, so a NaN that stays the same counts as unchanged. The loop does not
        // stop at the first difference, because each supplier still needs its voltage read and its
        // fields restored.
        same &= bits == f.lastSupplyBits;
        f.lastSupplyBits = bits;
        supply[i] = volts;
        // What the last passes left; passes that run instead start from none of it.
        s->chargeVolts = f.lastChargeVolts;
        s->chargedBy = f.lastChargedBy;
        // drawFromSuppliers() adds charging current to this load. An alternator with 12 A of
        // outputs and a battery charging at 7 A ends the frame at 19 A; without the restore the
        // next frame would start from 19 and reach 26.
        s->load = f.lastOutputLoad;
    }
    // The switch checks and the publishing are unrolled: a frame makes a few dozen of each,
    // and a loop's own count and branch would be a third of each one's instructions.
    if (same) {
#pragma GCC unroll 4
        for (const ReadSwitch& r : _readSwitches)
            if (keelson::boolOf(r.node) != r.closed) {
                // Only switches the last passes read are compared. One hidden behind an open
                // switch can move freely, because it matters only after the open one closes, and
                // that is noticed here.
                same = false;
                break;
            }
    }
    if (!same) [[unlikely]] {
        runPasses();
    } else if (_frameTouched) {
        // Copied element by element into the existing storage, since the components hold addresses
        // inside these arrays.
        std::copy(_last.volts.begin(), _last.volts.end(), _frameVolts.begin());
        std::copy(_last.feeder.begin(), _last.feeder.end(), _frameFeeder.begin());
        _frameTouched = false;
    }
    // Runs even when the passes were skipped, because the current drawn over dt has to be
    // accounted for in each frame.
    drawFromSuppliers(dt, true);
    // Each component's final voltage, once; what no pass reached reads 0.
    const float* volts = _frameVolts.data();
#pragma GCC unroll 4
    for (const Published& p : _published)
        p.node->setFloatValue(volts[p.slot]);
    summarise();
}

// Works out voltages, feeders, charging and output loads from zero, then saves them in _last and
// the supplier frames for later frames to reuse. When unserviceable, no pass runs and no switch is
// recorded, so the saved result is all zeros until the serviceable state or a supply voltage
// changes.
void AVElectricalSystem::runPasses()
{
    std::fill(_frameVolts.begin(), _frameVolts.end(), 0.0f);
    std::fill(_frameFeeder.begin(), _frameFeeder.end(), nullptr);
    for (SupplierFrame& f : _supplierFrames) {
        f.supplier->chargeVolts = 0;
        f.supplier->chargedBy = nullptr;
    }
    _readSwitches.clear();
    if (_serviceable) {
        for (size_t p = 0; p < _passOrder.size(); ++p) {
            _pass = _passOrder[p];
            const uint32_t begin = _passBegin[p];
            runPass(begin, _passBegin[p + 1], _supplyVolts[_steps[begin].slot]);
        }
        _pass = nullptr;
    }
    // Resets only the marks of switches read in these passes, which spares clearing the whole
    // array.
    for (const ReadSwitch& r : _readSwitches)
        _switchSeen[r.index] = 0;
    // Has to come before the saving below, which stores each supplier's load as its output load,
    // still without charging current.
    sumOutputLoads();
    _last.volts = _frameVolts;
    _last.feeder = _frameFeeder;
    for (SupplierFrame& f : _supplierFrames) {
        f.lastChargeVolts = f.supplier->chargeVolts;
        f.lastChargedBy = f.supplier->chargedBy;
        f.lastOutputLoad = f.supplier->load;
    }
    _last.valid = true;
    _frameTouched = false;
}

void AVElectricalSystem::sumOutputLoads()
{
    // Each load is counted once, for the supplier that feeds it at the end of the passes: a
    // part of the network first reached at a lower voltage and then at a higher one draws
    // from the second supplier only. The sum of one supplier's loads is kept in hand while
    // the outputs it feeds come one after the other (in the same order, so the same sum).
    for (const auto& s : _suppliers)
        s->load = 0;
    AVElectricalSupplier* feeder = nullptr;
    float load = 0;
    const auto take = [&](float volts, AVElectricalSupplier* f, float draw) {
        if (!(volts > 1.0f) || !f)
            return;
        if (f != feeder) {
            if (feeder)
                feeder->load = load;
            feeder = f;
            // Picks up what this supplier had already gathered. With draws of 5 and 3 A from the
            // alternator, 2 from the battery and 4 from the alternator again, 8 is stored at the
            // first change and read back here, giving 12.
            load = f->load;
        }
        load += draw;
    };
    if (_compiled) {
        // The outputs' voltages and feeders straight from the frame's arrays.
        const float* volts = _frameVolts.data();
        AVElectricalSupplier* const* feeders = _frameFeeder.data();
        for (size_t i = 0; i < _outputs.size(); ++i)
            take(volts[_outputSlots[i]], feeders[_outputSlots[i]], _outputs[i]->ratedDraw);
    } else {
        for (const auto& o : _outputs)
            take(o->getVolts(), o->getFeeder(), o->ratedDraw);
    }
    // The last run of outputs has no change of feeder after it to store its sum.
    if (feeder)
        feeder->load = load;
}

[[gnu::always_inline]] inline void AVElectricalSystem::drawFromSuppliers(double dt, bool thisFrame)
{
    const float step = static_cast<float>(dt);
    // Charging goes first, so that the charging supplier's load already includes it when that
    // supplier is drawn on below. The negative current marks a flow into the battery.
    for (const auto& s : _suppliers)
        if (s->chargedBy) {
            s->drawCurrent(-s->chargeAmps, step);
            s->chargedBy->load += s->chargeAmps;
        }
    for (AVElectricalSupplier* s : _passOrder) {
        const float left = thisFrame ? s->drawCurrentThisFrame(s->load, step) : s->drawCurrent(s->load, step);
        const bool over = left < 0;
        // Logged only on the step into overload; a supplier that stays overloaded does not repeat
        // the message each frame.
        if (over && !s->overloaded) [[unlikely]]
            reportOverload(*s);
        s->overloaded = over;
    }
}

void AVElectricalSystem::reportOverload(const AVElectricalSupplier& supplier)
{
    KS_LOG(KS_SYSTEMS, KS_ALERT,
           "Error drawing more current than available! (" << supplier.getName() << ": " << supplier.load << " A)");
}

// The recursive frame's counterpart to the saved loads: the outputs are summed anew each time,
// then drawn in the same way as for the compiled form.
void AVElectricalSystem::settleLoads(double dt)
{
    sumOutputLoads();
    drawFromSuppliers(dt, false);
}

// Estimates the overall volts and amps from the master switches, the lights, the first engine's
// rpm and the alternator node, not from the network's components. It runs after publishing, so its
// values stand if a component publishes to the same two nodes.
[[gnu::always_inline]] inline void AVElectricalSystem::summarise()
{
    const float alternator = keelson::floatOf(_alternatorNode.get()) / 60.0f;
    const float rpm = keelson::floatOf(_rpmNode.get());
    const bool bat = keelson::boolOf(_masterBat.get());
    const bool alt = keelson::boolOf(_masterAlt.get());
    // The higher source wins. At 500 rpm with both masters on, the battery's 24 V beats the
    // alternator's 20 V; above 800 rpm the alternator's 28 V takes over.
    float volts = bat ? 24.0f : 0.0f;
    if (alt) {
        if (rpm > 800)
            volts = std::max(volts, 28.0f);
        else if (rpm > 200)
            volts = std::max(volts, 20.0f);
    }
    _voltsNode->setFloatValue(volts);

    float amps = 0;
    if (bat) {
        // With the alternator node at 60 and the engine above 800 rpm this gives 40 A, less the
        // fixed 15 A: 25, or 10 with beacon and navigation lights on, which is then capped at 7.
        const float h = alt && rpm > 800 ? alternator * 40.0f : 0.0f;
        float m = h - 15.0f;
        if (keelson::boolOf(_beacon.get()))
            m -= 7.5f;
        if (keelson::boolOf(_navLights.get()))
            m -= 7.5f;
        // The cap applies to charging only. With the alternator contributing nothing and both
        // lights on, the result is -30 A, a discharge.
        amps = std::min(7.0f, m);
    }
    _ampsNode->setFloatValue(amps);
}
