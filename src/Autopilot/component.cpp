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
    clearIdleWhileDisabled(); // a class's disabled() may read what it configures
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
    configureRule(enable);
    // A step kept before may be one made for the rule's former form.
    keepStepAgain();
}

void Component::configureRule(const KSPropertyNode* enable)
{
    _steady = false;
    if (!_store)
        _store = std::make_unique<RuleStore>();
    RuleStore& store = *_store;
    if (const KSPropertyNode* condition = enable->getChild("condition")) {
        // Enable conditions always read the global tree, whatever root the component has.
        store.condition = readComponentCondition(avGetNode("/", true), condition);
        settleRule();
        return;
    }
    // Of repeated children the last counts; `prop` is read after `property` and wins.
    auto last = [enable](const char* name) -> const KSPropertyNode* {
        const PropertyList all = enable->getChildren(name);
        return all.empty() ? nullptr : all.back().get();
    };
    if (const KSPropertyNode* n = last("property"))
        store.node = avGetNode(n->getStringValue(), true);
    if (const KSPropertyNode* n = last("prop"))
        store.node = avGetNode(n->getStringValue(), true);
    if (const KSPropertyNode* n = last("value")) {
        store.value = n->getStringValue();
        store.hasValue = true;
    }
    if (const KSPropertyNode* n = last("honor-passive"))
        _honorPassive = n->getBoolValue();
    settleRule();
}

void Component::settleRule()
{
    // A condition, once configured, decides; else the property, compared with the value
    // when one is given.
    const RuleStore& store = *_store;
    _condition = nullptr;
    _enableText = store.value.c_str();
    _seenChanges = ~uint64_t(0);
    if (store.condition) {
        _rule = Rule::Condition;
        _condition = store.condition.get();
    } else if (store.node) {
        _enableNode = store.node.get();
        _rule = !store.hasValue               ? Rule::Property
                : store.value == "true"  ? Rule::TextTrue
                : store.value == "false" ? Rule::TextFalse
                                         : Rule::Text;
    } else {
        _rule = Rule::None;
    }
}

bool Component::sameEnableText() const
{
    // The view's text is the getter's, read in place for a plain text node.
    return sameCText(_enableNode->getStringView(), _enableText, _store->value.size());
}

bool Component::seeEnableText() const
{
    const uint64_t changes = _enableNode->textChanges();
    _seenAnswer = sameEnableText();
    _seenChanges = changes;
    return _seenAnswer;
}

void Component::suspend(bool suspended)
{
    KSSubsystem::suspend(suspended);
    keepStep();
}

bool Component::stepThroughTable(Component& component, double dt)
{
    component.update(dt);
    return true;
}

void Component::update(double dt)
{
    bool firstTime = false;
    if (beginStep(firstTime))
        update(firstTime, dt);
    else
        disabledStep(dt);
}

} // namespace AVXMLAutopilot
