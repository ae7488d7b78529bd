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
        _serviceable = node->getBoolValue();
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
    _runStale = true;
    KSSubsystemGroup::set_subsystem(name, subsystem, minTimeSec);
}

void Autopilot::clearSubsystems()
{
    _runStale = true;
    _run.clear();
    _runMembers.clear();
    KSSubsystemGroup::clearSubsystems();
}

void Autopilot::takeMembers()
{
    _run.clear();
    _runMembers.clear();
    for (const std::string& name : member_names()) {
        Member* m = member(name);
        // Called straight only while its record would add nothing: no interval, no time
        // carried from a failed or suspended frame.
        Component* component = dynamic_cast<Component*>(m->subsystem.get());
        if (m->min_step_sec > 0 || m->elapsed_sec != 0 || (component && component->is_suspended()))
            component = nullptr;
        if (component)
            component->keepStep();
        _run.push_back(component);
        _runMembers.push_back(m);
    }
    _runStale = false;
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

void Autopilot::failed(Entry& entry, Member& m, double dt)
{
    entry = nullptr; // the record runs it from now on
    const KSSharedPtr<KSSubsystem> component = m.subsystem;
    m.subsystem = new Rethrow(std::current_exception(), component.get());
    m.update(dt);
    m.subsystem = component;
}

void Autopilot::update(double dt)
{
    if (!_serviceable || dt <= DBL_MIN)
        return;
    if (_runStale || _run.size() != memberCount())
        takeMembers();
    Entry* const run = _run.data();
    Entry* const end = run + _run.size();
    for (Entry* at = run; at != end; ++at) {
        Entry& entry = *at;
        Component* component = entry;
        // The record of an entry, found from its position only when it is needed.
        auto member = [&]() -> Member& { return *_runMembers[size_t(at - run)]; };
        if (!component) {
            member().update(dt);
            continue;
        }
        bool ran = true;
        try {
            // The component's step tells a suspension (and then does nothing) from the
            // component's own fields.
            ran = Component::walkStep(*component, dt);
        } catch (const ks_exception&) {
            failed(entry, member(), dt);
        } catch (const std::bad_alloc&) {
            failed(entry, member(), dt);
        } catch (...) {
            // Not a group's to catch: it leaves the group as from the record, its time kept.
            member().elapsed_sec = dt;
            entry = nullptr;
            throw;
        }
        if (!ran) [[unlikely]] {
            // A suspended member carries its frames' time: the record keeps it.
            entry = nullptr;
            member().update(dt);
        }
    }
}

} // namespace AVXMLAutopilot
