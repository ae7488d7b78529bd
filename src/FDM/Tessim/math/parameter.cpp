/*
 * Turns text from a model into readable parameters and finds the nodes under which tables and
 * functions are published. SetFromText makes a constant or a property value, then AVOperand::Of
 * picks the quickest way to read it. A property missing at load stays unbound, and
 * AVPropertyValue::GetNode looks it up again at each read until it exists, then keeps the node.
 * Errors raised without a location are rethrown at their element where one is at hand.
 */
#include "src/FDM/Tessim/math/parameter.hpp"

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <typeinfo>

namespace Tessim {

AVParameterValue::AVParameterValue(Element* el, AVPropertyManager* pm)
{
    if (el->GetNumDataLines() != 1 || el->GetDataLine(0).empty())
        throw el->Error("The element <" + el->GetName() + "> must either contain a value number or a property name.");
    try {
        SetFromText(el->GetDataLine(0), pm);
    } catch (const AVEvaluationError& e) {
        throw el->Error(e.getMessage());
    }
}

void AVParameterValue::SetFromText(const std::string& text, AVPropertyManager* pm)
{
    if (AVTesBase::IsNumber(text)) {
        const double v = AVTesBase::ToNumber(text);
        // The loaders locate this at their element.
        if (!std::isfinite(v))
            throw AVEvaluationError("The value " + text + " is not a finite number.");
        param = new AVRealValue(v);
    } else
        param = new AVPropertyValue(text, pm);
    // The operand points into the held parameter without owning it, so it has to be rebuilt
    // whenever param is replaced. A throw above leaves the old pair intact.
    operand = AVOperand::Of(param.get());
}

std::string AVParameterValue::GetName() const
{
    // The cast also accepts types derived from AVPropertyValue. A constant keeps six decimals, so
    // 0.0000001 is named "0.000000".
    if (const auto* pv = dynamic_cast<const AVPropertyValue*>(param.get()))
        return pv->GetSignedName();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", param->GetValue());
    return buffer;
}

KSPropertyNode* PublicationNode(AVPropertyManager* pm, std::string& name, const std::string& prefix, const Element* el,
                                const char* kind, std::string& propertyName)
{
    if (prefix.empty()) {
        propertyName = AVPropertyManager::ToPropertyName(name, false);
    } else if (!AVTesBase::IsNumber(prefix)) {
        propertyName = AVPropertyManager::ToPropertyName(prefix + "/" + name, false);
    } else if (name.find('#') != std::string::npos) {
        // The caller's name is changed too: "engine[#]/thrust" with prefix "2" becomes
        // "engine[2]/thrust".
        name = ReplaceFirst(name, "#", prefix);
        propertyName = AVPropertyManager::ToPropertyName(name, false);
    } else {
        // Without a "#" the number has no place: nothing is published rather than the root
        // of the tree being tied.
        std::cerr << el->SourceLocation() << "Malformed " << kind << " name with number: " << prefix
                  << " and property name: " << name << " but no \"#\" sign for substitution." << std::endl;
        return nullptr;
    }
    KSPropertyNode* node = nullptr;
    try {
        node = pm->GetNode(propertyName, true);
    } catch (const std::string& refusal) {
        throw el->Error(refusal);
    }
    // Refused here, before the caller can tie a second source to the same node. This function
    // itself ties nothing.
    if (node && node->isTied()) {
        std::cerr << el->SourceLocation() << "Property " << propertyName << " has already been successfully bound (late)."
                  << std::endl;
        throw el->Error("Failed to bind the property to an existing already tied node.");
    }
    return node;
}

// Compares exact types, so a derived class that overrides GetValue stays Other and is read through
// its virtual call. The result does not own p, which must not be null and must outlive it.
AVOperand AVOperand::Of(const AVParameter* p)
{
    // A number-or-property read from an element is read as what it holds: its holder keeps
    // the held parameter alive as long as itself.
    if (typeid(*p) == typeid(AVParameterValue))
        return static_cast<const AVParameterValue*>(p)->Operand();
    AVOperand o;
    o.param = p;
    if (typeid(*p) == typeid(AVRealValue)) {
        o.kind = Constant;
        o.constant = p->GetValue();
    } else if (typeid(*p) == typeid(AVPropertyValue)) {
        // A property bound already is read straight from its node; a late one (or a
        // template's placeholder) through the value, which binds it or follows its node.
        const auto* pv = static_cast<const AVPropertyValue*>(p);
        if (pv->BoundNode() && pv->GetSign() != 0.0) {
            o.kind = Node;
            o.node = pv->BoundNode();
            // Holds the sign as a factor: for "-x" tied to a variable at 3.0, Value gives 3.0 *
            // -1.0 = -3.0.
            o.constant = pv->GetSign();
            // Decided by the tie present now. VariableValue checks it again at each read, so a
            // later untie or another accessor falls back to the node's own read.
            if (const KSRaw* raw = o.node->getRawValue(); o.node->isTied() && raw && typeid(*raw) == typeid(AVTiedVariable))
                o.kind = Variable;
        } else {
            o.kind = Property;
        }
    } else if (typeid(*p) == typeid(AVTable)) {
        o.kind = Table;
    }
    return o;
}

std::string AVRealValue::GetName() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "constant value %f", value);
    return buffer;
}

AVPropertyValue::AVPropertyValue(const std::string& p, AVPropertyManager* pm) : propertyManager(pm), path(p)
{
    // One leading minus is removed: "-a/b" is looked up as "a/b" with sign -1.
    if (!path.empty() && path[0] == '-') {
        path.erase(0, 1);
        sign = -1.0;
    }
    if (pm && pm->HasNode(path)) {
        try {
            node = pm->GetRoot()->getNode(path);
        } catch (const std::string&) {
        }
    }
}

KSPropertyNode* AVPropertyValue::GetNode() const
{
    if (node)
        return node.get();
    KSPropertyNode* found = nullptr;
    // A quiet look-up: the caller reports a property that is still missing once, not on
    // every frame.
    if (propertyManager) {
        try {
            found = propertyManager->GetRoot()->getNode(path);
        } catch (const std::string&) {
        }
    }
    if (!found)
        throw AVEvaluationError("AVPropertyValue::GetValue() The property " + path + " does not exist.");
    // Kept in a mutable member, so later reads skip the look-up.
    node = found;
    return found;
}

std::string AVPropertyValue::GetName() const { return node ? node->getNameString() : path; }

bool AVPropertyValue::IsConstant() const
{
    // An unbound property does not count as constant, since its node is still unknown. A tied one
    // can change through its source, and a writable one through SetValue.
    return node && !node->isTied() && !node->getAttribute(KSPropertyNode::WRITE);
}

std::string AVPropertyValue::GetFullPath() const { return node ? Tessim::GetFullPath(node.get()) : path; }

std::string AVPropertyValue::GetReadableName() const { return node ? Tessim::GetReadableName(node.get()) : path; }

} // namespace Tessim
