#include "src/Autopilot/autopilot.hpp"

#include "src/Autopilot/digital_filter.hpp"
#include "src/Autopilot/logic.hpp"
#include "src/Autopilot/pi_controller.hpp"
#include "src/Autopilot/pid_controller.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <cfloat>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <utility>

namespace AVXMLAutopilot {

namespace {

class StateMachineFunctor : public FunctorBase<Component>
{
public:
    Component* create(KSPropertyNode* propertyRoot, const KSPropertyNode* configNode) override
    {
        return new StateMachineComponent(configNode, propertyRoot);
    }
};

using ComponentForge = std::map<std::string, std::unique_ptr<FunctorBase<Component>>>;

const ComponentForge& forge()
{
    static const ComponentForge table = [] {
        ComponentForge f;
        f["pid-controller"] = std::make_unique<CreateAndConfigureFunctor<PIDController, Component>>();
        f["pi-simple-controller"] = std::make_unique<CreateAndConfigureFunctor<PISimpleController, Component>>();
        f["predict-simple"] = std::make_unique<CreateAndConfigureFunctor<Predictor, Component>>();
        f["filter"] = std::make_unique<CreateAndConfigureFunctor<DigitalFilter, Component>>();
        f["logic"] = std::make_unique<CreateAndConfigureFunctor<Logic, Component>>();
        f["flipflop"] = std::make_unique<CreateAndConfigureFunctor<FlipFlop, Component>>();
        f["state-machine"] = std::make_unique<StateMachineFunctor>();
        return f;
    }();
    return table;
}

/// `property` children of `node`: the paths made below the property root, set when the
/// child carries a value attribute (which is then dropped from the child).
void initialProperties(KSPropertyNode* propertyRoot, KSPropertyNode* node)
{
    for (const KSPropertyNode_ptr& child : node->getChildren("property")) {
        KSPropertyNode* target = propertyRoot->getNode(child->getStringValue(), true);
        if (const KSPropertyNode* value = child->getNode("_attr_/value")) {
            target->setDoubleValue(value->getDoubleValue());
            child->removeChild("_attr_", 0);
        }
    }
}

} // namespace

FunctorBase<Component>* componentFactory(const std::string& elementName)
{
    const ComponentForge& f = forge();
    const auto it = f.find(elementName);
    return it == f.end() ? nullptr : it->second.get();
}

StateMachineComponent::StateMachineComponent(const KSPropertyNode* element, KSPropertyNode* propertyRoot)
    : _machine(keelson::StateMachine::create(element, propertyRoot))
{
}

void StateMachineComponent::update(bool firstTime, double dt) { _machine->update(dt); }

Autopilot::Autopilot(KSPropertyNode* rootNode, const KSPropertyNode* configNode) : _rootNode(rootNode)
{
    forge();
    // The configuration tree's `property` attributes are consumed as they are applied.
    KSPropertyNode* config = const_cast<KSPropertyNode*>(configNode ? configNode : rootNode);

    std::string rootPath = "/";
    if (const KSPropertyNode* n = rootNode->getChild("property-root"))
        rootPath = n->getStringValue();
    else if (const KSPropertyNode* c = config->getChild("property-root"))
        rootPath = c->getStringValue();
    _propertyRoot = avGetNode(rootPath, true);

    initialProperties(_propertyRoot.get(), config);
    if (config != rootNode)
        initialProperties(_propertyRoot.get(), rootNode);

    for (int i = 0; i < config->nChildren(); ++i) {
        const KSPropertyNode* child = config->getChild(i);
        const std::string& childName = child->getNameString();
        if (childName == "property" || childName == "property-root")
            continue;
        FunctorBase<Component>* factory = componentFactory(childName);
        if (!factory) {
            KS_LOG(KS_AUTOPILOT, KS_BULK, "unhandled element <" << childName << ">");
            continue;
        }
        KSSharedPtr<Component> component = factory->create(_propertyRoot.get(), child);
        if (component->getName().empty())
            component->setName("unnamed_component_" + std::to_string(i));
        const double interval = child->getDoubleValue("update-interval-secs", 0.0);
        KS_LOG(KS_AUTOPILOT, KS_DEBUG,
               "adding  autopilot component \"" << childName << "\" as \"" << component->getName()
                                                << "\" with interval=" << interval);
        addComponent(component.get(), interval);
    }
}

Autopilot::~Autopilot() = default;

void Autopilot::addComponent(Component* component, double updateInterval)
{
    if (!component)
        return;
    KSSharedPtr<Component> keep(component);
    const std::string name = component->getName();
    std::string candidate = name;
    for (int counter = 0; has_subsystem(candidate); ++counter)
        candidate = name + "_" + std::to_string(counter);
    if (candidate != name)
        KS_LOG(KS_AUTOPILOT, KS_DEV_WARN, "Duplicate autopilot component " << name << ", renamed to " << candidate);
    set_subsystem(candidate, keep, updateInterval);
}

void Autopilot::bind()
{
    KSPropertyNode* node = _rootNode->getNode("serviceable", true);
    // A value the aircraft gave before binding is taken over by the flag.
    if (node->getType() != KSPropertyNode::NONE && !node->isTied())
        setServiceable(node->getBoolValue());
    if (node->tie(KSRawValueMethods<Autopilot, bool>(*this, &Autopilot::isServiceable, &Autopilot::setServiceable),
                  false))
        _serviceableNode = node;
    else
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << node->getPath(true) << " to object methods");
    KSSubsystemGroup::bind();
}

void Autopilot::unbind()
{
    if (_serviceableNode)
        _serviceableNode->untie();
    _serviceableNode = nullptr;
    KSSubsystemGroup::unbind();
}

void Autopilot::set_subsystem(const std::string& name, const KSSharedPtr<KSSubsystem>& subsystem, double minTimeSec)
{
    _hold |= Stale;
    KSSubsystemGroup::set_subsystem(name, subsystem, minTimeSec);
}

void Autopilot::clearSubsystems()
{
    _hold |= Stale;
    _run.clear();
    _records.clear();
    KSSubsystemGroup::clearSubsystems();
}

void Autopilot::memberRecordRemoved() { _hold |= Stale; }

/// The stand-in of one member in the walk: a component (so that the walk calls it as it
/// calls any) whose step runs the member's record. `handedOver` marks a stand-in that took
/// over from its component since the walk last ran it: an exception seen at its position
/// then came from the component.
class Autopilot::RecordStep final : public Component
{
public:
    explicit RecordStep(Member& member) : _member(&member) { keepStep(); }

    Step step() const override { return &run; }
    using Component::update;
    void update(bool, double) override {}

    Member& member() const { return *_member; }
    bool handedOver = false;

private:
    static bool run(Component& component, double dt)
    {
        RecordStep& self = static_cast<RecordStep&>(component);
        self.handedOver = false;
        self._member->update(dt);
        return true;
    }
    Member* _member;
};

void Autopilot::takeMembers()
{
    _run.clear();
    _records.clear();
    for (const std::string& name : member_names()) {
        Member* m = member(name);
        _records.push_back(new RecordStep(*m));
        // Called straight only while its record would add nothing: no interval, no time
        // carried from a failed or suspended frame.
        Component* component = dynamic_cast<Component*>(m->subsystem.get());
        if (m->min_step_sec > 0 || m->elapsed_sec != 0 || (component && component->is_suspended()))
            component = nullptr;
        if (component)
            component->keepStep();
        _run.push_back(component ? component : _records.back().get());
    }
    _hold &= uint8_t(~Stale);
}

void Autopilot::memberSuspensionChanged(KSSubsystem& member)
{
    KSSubsystemGroup::memberSuspensionChanged(member);
    // A resumed component stays with its record, which carries the suspended frames' time.
    if (!member.is_suspended() || (_hold & Stale))
        return;
    for (size_t i = 0; i < _run.size(); ++i)
        if (_run[i] == &member) {
            _run[i] = _records[i].get();
            _records[i]->handedOver = true;
        }
}

namespace {

/// Stands in a member's record for a component whose step has just thrown: its step throws
/// that again, so that the record handles it as its own, and a suspension goes on to the
/// component.
class Rethrow final : public KSSubsystem
{
public:
    Rethrow(std::exception_ptr thrown, KSSubsystem* target) : _thrown(std::move(thrown)), _target(target) {}
    void update(double) override { std::rethrow_exception(_thrown); }
    using KSSubsystem::suspend;
    void suspend() override { _target->suspend(); }

private:
    std::exception_ptr _thrown;
    KSSubsystem* _target;
};

} // namespace

void Autopilot::handOver(Member& m, double dt)
{
    const KSSharedPtr<KSSubsystem> component = m.subsystem;
    m.subsystem = new Rethrow(std::current_exception(), component.get());
    m.update(dt);
    m.subsystem = component;
}

void Autopilot::failed(Entry* at, double dt)
{
    RecordStep& record = *_records[size_t(at - _run.data())];
    // The record's own lets out only what a group does not catch: it leaves as from a group.
    if (*at == &record && !record.handedOver)
        throw;
    *at = &record; // the record runs it from now on
    record.handedOver = false;
    Member& m = record.member();
    try {
        throw;
    } catch (const ks_exception&) {
        handOver(m, dt);
    } catch (const std::bad_alloc&) {
        handOver(m, dt);
    } catch (...) {
        // Not a group's to catch: it leaves the group as from the record, its time kept.
        m.elapsed_sec = dt;
        throw;
    }
}

void Autopilot::update(double dt)
{
    if (_hold != 0 || dt <= DBL_MIN) [[unlikely]] {
        if ((_hold & Unserviceable) || dt <= DBL_MIN)
            return;
        takeMembers();
    }
    // A suspended or failed component's entry is its record by now: no step of the walk
    // answers false, and none needs a test.
    auto walk = [this, dt](Entry* at) {
        try {
            Component::walkStep(**at, dt);
        } catch (...) {
            failed(at, dt);
        }
    };
    Entry* at = _run.data();
    Entry* const end = at + _run.size();
    // Four members a turn (those over a multiple of four first), so that the loop's own test
    // is paid once for four.
    switch (size_t(end - at) & 3) {
    case 3: walk(at++); [[fallthrough]];
    case 2: walk(at++); [[fallthrough]];
    case 1: walk(at++); [[fallthrough]];
    default: break;
    }
    for (; at != end; at += 4) {
        walk(at);
        walk(at + 1);
        walk(at + 2);
        walk(at + 3);
    }
}

} // namespace AVXMLAutopilot
