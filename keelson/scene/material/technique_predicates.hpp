#pragma once
// Property leaves of technique predicates ("property", "float-property") and the parser that
// ties them to the technique being built.
//
// A leaf never reads the property tree when it is evaluated (that happens on the graphics
// threads): the main thread, in the property's change listener, hands the new value to the
// leaf and marks the technique for validation again in every context.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/material/technique.hpp"
#include "keelson/structure/expression_parser.hpp"

#include <osg/observer_ptr>

#include <atomic>
#include <memory>

namespace keelson {

/// The parser of one technique's predicate.
class TechniquePredParser : public expression::ExpressionParser
{
public:
    explicit TechniquePredParser(Technique* technique) : _technique(technique) {}
    Technique* getTechnique() const { return _technique.get(); }

private:
    osg::ref_ptr<Technique> _technique;
};

/// Resets a technique's validity when its property changes, after storing the new value.
class EffectPropertyListener : public KSPropertyChangeListener
{
public:
    EffectPropertyListener(Technique* technique, std::function<void(const KSPropertyNode*)> store)
        : _technique(technique), _store(std::move(store))
    {
    }
    void valueChanged(KSPropertyNode* node) override;

private:
    osg::observer_ptr<Technique> _technique;
    std::function<void(const KSPropertyNode*)> _store;
};

/// A property's value as bool or float, as last handed over by the main thread.
template <typename T>
class PropertyExpression : public ::KSExpression<T>
{
public:
    PropertyExpression(KSPropertyNode* node, Technique* technique);
    ~PropertyExpression() override;
    void eval(T& value, const expression::Binding*) const override { value = _value.load(std::memory_order_acquire); }

private:
    KSSharedPtr<KSPropertyNode> _node;
    std::unique_ptr<EffectPropertyListener> _listener;
    std::atomic<T> _value;
};

} // namespace keelson
