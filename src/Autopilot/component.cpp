#include "src/Autopilot/component.hpp"

#include "src/Autopilot/flat_condition.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstring>

namespace AVXMLAutopilot {

KSSharedPtr<FlatCondition> readComponentCondition(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    return new FlatCondition(propertyRoot, element);
}

Component::~Component() = default;

bool Component::configure(KSPropertyNode* propertyRoot, const KSPropertyNode* element)
{
    for (int i = 0; i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        const std::string& childName = child->getNameString();
        if (!configure(child, childName, propertyRoot) && childName != "params")
            KS_LOG(KS_AUTOPILOT, KS_INFO, "Component::configure: unknown node: " << childName);
    }
    return true;
}

bool Component::configure(const KSPropertyNode* child, const std::string& childName,
                          KSPropertyNode* propertyRoot)
{
    if (childName == "name") {
        setName(child->getStringValue());
        return true;
    }
    if (childName == "update-interval-secs")
        return true; // the autopilot reads it as the member's minimum interval
    if (childName == "debug") {
        _debug = child->getBoolValue();
        _steady = false;
        return true;
    }
    if (childName == "enable") {
        configureEnable(child);
        return true;
    }
    return false;
}

void Component::configureEnable(const KSPropertyNode* enable)
{
    _steady = false;
    if (const KSPropertyNode* condition = enable->getChild("condition")) {
        // Enable conditions always read the global tree, whatever root the component has.
        _conditionOwner = readComponentCondition(avGetNode("/", true), condition);
        _condition = _conditionOwner.get();
        _enableRule = true;
        return;
    }
    // Of repeated children the last counts; `prop` is read after `property` and wins.
    auto last = [enable](const char* name) -> const KSPropertyNode* {
        const PropertyList all = enable->getChildren(name);
        return all.empty() ? nullptr : all.back().get();
    };
    if (const KSPropertyNode* n = last("property"))
        _enableProperty = avGetNode(n->getStringValue(), true);
    if (const KSPropertyNode* n = last("prop"))
        _enableProperty = avGetNode(n->getStringValue(), true);
    if (const KSPropertyNode* n = last("value")) {
        _enableValue = n->getStringValue();
        _enableBool = *_enableValue == "true" ? 1 : *_enableValue == "false" ? 0 : -1;
    }
    if (const KSPropertyNode* n = last("honor-passive"))
        _honorPassive = n->getBoolValue();
    _enableRule = _condition || _enableProperty;
}

void Component::suspend(bool suspended)
{
    KSSubsystem::suspend(suspended);
    _stepSuspended = _suspended;
}

bool Component::stepThroughTable(Component& component, double dt)
{
    if (component._stepSuspended)
        return false;
    component.update(dt);
    return true;
}

void Component::update(double dt)
{
    bool firstTime = false;
    if (beginStep(firstTime))
        update(firstTime, dt);
    else
        disabled(dt);
}

} // namespace AVXMLAutopilot
