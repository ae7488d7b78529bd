/*
 * Turns the "property" and "float-property" keywords into expression leaves that hold an atomic
 * copy of a property's value. Parsing reads the node once; after that a change listener stores
 * each new value and resets the technique's validity, so evaluation only loads the atomic. The
 * listener's callback writes into the leaf, which is why the destructor detaches it from the node
 * first.
 */
#include "keelson/scene/material/technique_predicates.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/scene/material/effect.hpp"

namespace keelson {

namespace {

template <typename T>
T readNode(const KSPropertyNode* node)
{
    if constexpr (std::is_same_v<T, bool>)
        return node->getBoolValue();
    else
        return node->getFloatValue();
}

} // namespace

void EffectPropertyListener::valueChanged(KSPropertyNode* node)
{
    osg::ref_ptr<Technique> technique;
    // The value must be stored before the reset, or a context validating in between could settle
    // on the old one.
    if (_store)
        _store(node);
    if (_technique.lock(technique))
        technique->resetValidity();
}

template <typename T>
PropertyExpression<T>::PropertyExpression(KSPropertyNode* node, Technique* technique)
    : _node(node), _value(readNode<T>(node))
{
    if (technique) {
        _listener = std::make_unique<EffectPropertyListener>(
            technique, [this](const KSPropertyNode* n) { _value.store(readNode<T>(n), std::memory_order_release); });
        _node->addChangeListener(_listener.get(), false);
    }
}

template <typename T>
PropertyExpression<T>::~PropertyExpression()
{
    if (_listener)
        _node->removeChangeListener(_listener.get());
    _listener.reset();
}

template class PropertyExpression<bool>;
template class PropertyExpression<float>;

namespace {

template <typename T>
Expression* parsePropertyLeaf(const KSPropertyNode* exp, expression::Parser* parser)
{
    KSPropertyNode* root = getPropertyRoot();
    if (!root)
        throw expression::ParseError("property expression without a property root");
    KSPropertyNode* node = root->getNode(exp->getStringValue(), true);
    // Under a parser of another kind the technique is null, no listener is attached, and the leaf
    // keeps the value read at parse time.
    auto* techniqueParser = dynamic_cast<TechniquePredParser*>(parser);
    return new PropertyExpression<T>(node, techniqueParser ? techniqueParser->getTechnique() : nullptr);
}

const expression::ExpressionParser::ParserRegistrar registerProperty("property", parsePropertyLeaf<bool>);
const expression::ExpressionParser::ParserRegistrar registerFloatProperty("float-property", parsePropertyLeaf<float>);

} // namespace

} // namespace keelson

extern "C" void ks_link_technique_predicates() {}
