#include "keelson/scene/model/rotate_animation.hpp"

#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/animation_value.hpp"
#include "keelson/scene/util/deletion_manager.hpp"
#include "keelson/structure/expression_ops.hpp"

#include <osg/MatrixTransform>
#include <osgDB/Registry>

#include <cmath>
#include <limits>
#include <typeinfo>

namespace {

constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kHighest = std::numeric_limits<double>::max();
constexpr double kPi = 3.14159265358979323846;

// Runs a node's own update work, then its children's.
template <typename F>
class UpdateWith : public osg::NodeCallback
{
public:
    explicit UpdateWith(F f) : _f(f) {}
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        _f(node);
        traverse(node, nv);
    }

private:
    F _f;
};

bool holds(const KSCondition* condition) { return !condition || condition->test(); }

// The records the model's list may still get in this load: one an animation element, from
// this one on, as most animations take their objects in one place.
size_t recordsToCome(const KSModelLoadContext& context)
{
    return context.count > context.index ? size_t(context.count - context.index) : 0;
}

KSSharedPtr<KSExpression<double>> readValue(const KSAnimation& animation, const char* unit)
{
    KSSharedPtr<KSExpression<double>> value =
        ksReadAnimationValue(animation.configNode(), animation.modelRoot(), unit, kLowest, kHighest);
    if (value)
        value = value->simplify();
    return value;
}

void registerTypes()
{
    KSAnimation::registerType("rotate", [](KSModelLoadContext& c) { return new KSRotateAnimation(c); });
    KSAnimation::registerType("spin", [](KSModelLoadContext& c) { return new KSRotateAnimation(c); });
    KSAnimation::registerType("translate", [](KSModelLoadContext& c) { return new KSTranslateAnimation(c); });
}

struct Registration {
    Registration() { registerTypes(); }
} theRegistration;

} // namespace

// ---- Rotate node ----------------------------------------------------------------------------

KSRotAnimTransform::KSRotAnimTransform() = default;

KSRotAnimTransform::KSRotAnimTransform(const KSRotAnimTransform& other, const osg::CopyOp& op)
    : KSRotateTransform(other, op), _condition(other._condition), _value(other._value),
      _lastAngleDeg(other._lastAngleDeg)
{
}

void KSRotAnimTransform::setLastAngleDeg(double angle)
{
    _lastAngleDeg = angle;
    setAngleDeg(angle);
}

void KSRotAnimTransform::update()
{
    if (!_value || !holds(_condition.get()))
        return;
    const double angle = _value->getValue();
    if (std::isfinite(angle))
        setLastAngleDeg(angle);
}

// ---- The model's list of rotate and translate records ----------------------------------------

namespace {

// Whether the update traversal reaches `node` whenever it reaches `model`: the way up holds
// only plain groups and transforms, each with one parent, no update callback and a mask.
bool alwaysReachedFrom(const osg::Node& node, const osg::Node& model)
{
    if (node.getNodeMask() == 0)
        return false;
    for (const osg::Node* n = &node; n != &model;) {
        if (n->getNumParents() != 1)
            return false;
        const osg::Group* parent = n->getParent(0);
        if (parent == &model)
            return true;
        if (parent->getUpdateCallback() || parent->getNodeMask() == 0 ||
            (!parent->asTransform() && typeid(*parent) != typeid(osg::Group)))
            return false;
        n = parent;
    }
    return true;
}

} // namespace

KSRigidAnimationUpdate& KSRigidAnimationUpdate::of(osg::Node& model, size_t expected)
{
    for (osg::Callback* c = model.getUpdateCallback(); c; c = c->getNestedCallback())
        if (auto* list = dynamic_cast<KSRigidAnimationUpdate*>(c))
            return *list;
    osg::ref_ptr<KSRigidAnimationUpdate> list = new KSRigidAnimationUpdate;
    // Grown one record at a time, the list was copied five times for a model of 200
    // animations, and each of its larger blocks made the allocator sort its small free chunks
    // first.
    list->_records.reserve(expected);
    list->setName("KSRigidAnimationUpdate");
    model.addUpdateCallback(list.get());
    return *list;
}

void KSRigidAnimationUpdate::move(osg::Node& from, osg::Node& to)
{
    std::vector<osg::ref_ptr<KSRigidAnimationUpdate>> lists;
    for (osg::Callback* c = from.getUpdateCallback(); c; c = c->getNestedCallback())
        if (auto* list = dynamic_cast<KSRigidAnimationUpdate*>(c))
            lists.emplace_back(list);
    for (const auto& list : lists) {
        from.removeUpdateCallback(list.get());
        list->setNestedCallback(nullptr);
        list->_placed = 0; // the way up to the new node is checked afresh
        to.addUpdateCallback(list.get());
    }
}

void KSRigidAnimationUpdate::addRotate(KSRotAnimTransform* transform, KSCondition* condition,
                                       KSExpression<double>* value)
{
    Record record;
    record.node = transform;
    record.condition = condition;
    record.rotate = true;
    add(std::move(record), value);
}

void KSRigidAnimationUpdate::addTranslate(KSTranslateTransform* transform, KSCondition* condition,
                                          KSExpression<double>* value)
{
    Record record;
    record.node = transform;
    record.condition = condition;
    add(std::move(record), value);
}

void KSRigidAnimationUpdate::add(Record record, KSExpression<double>* value)
{
    record.expression = value;
    _records.push_back(std::move(record));
}

void KSRigidAnimationUpdate::readInPlace(Record& record)
{
    // The form the value reader makes: clamp(property x factor + offset), each step optional.
    KSExpression<double>* e = record.expression.get();
    double low = record.low, high = record.high, bias = record.bias, factor = record.factor;
    if (auto* clip = dynamic_cast<KSClipExpression<double>*>(e)) {
        low = clip->getClipMin();
        high = clip->getClipMax();
        e = clip->getOperand();
    }
    if (auto* offset = dynamic_cast<KSBiasExpression*>(e)) {
        bias = offset->getBias();
        e = offset->getOperand();
    }
    if (auto* scale = dynamic_cast<KSScaleExpression<double>*>(e)) {
        factor = scale->getScale();
        e = scale->getOperand();
    }
    auto* property = dynamic_cast<KSPropertyExpression<double>*>(e);
    if (property && property->getPropertyNode()) {
        record.property = property->getPropertyNode();
        record.low = low;
        record.high = high;
        record.bias = bias;
        record.factor = factor;
    }
}

void KSRigidAnimationUpdate::place(osg::Node& model)
{
    size_t kept = _placed;
    for (size_t i = _placed; i < _records.size(); ++i) {
        Record& r = _records[i];
        if (alwaysReachedFrom(*r.node, model)) {
            readInPlace(r);
            if (kept != i)
                _records[kept] = std::move(r);
            ++kept;
            continue;
        }
        if (r.rotate)
            r.node->addUpdateCallback(
                new UpdateWith([](osg::Node* node) { static_cast<KSRotAnimTransform*>(node)->update(); }));
        else
            r.node->addUpdateCallback(new KSTranslateAnimation::UpdateCallback(r.condition.get(), r.expression.get()));
    }
    _records.resize(kept);
    _placed = kept;
}

void KSRigidAnimationUpdate::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (_placed < _records.size())
        place(*node);
    // The nodes are spread over the heap: the ones a few records ahead are asked for early,
    // so that their reads overlap.
    constexpr size_t kAhead = 6;
    const size_t n = _records.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const Record& next = _records[i + kAhead];
            __builtin_prefetch(next.property.get());
            __builtin_prefetch(next.node.get(), 1);
        }
        const Record& r = _records[i];
        if (r.condition && !r.condition->test())
            continue;
        double value;
        if (r.property) {
            // As the expression nodes compute it, step by step.
            value = r.property->getDoubleValue() * r.factor;
            value = value + r.bias;
            const double t = r.high < value ? r.high : value;
            value = r.low > t ? r.low : t;
        } else {
            value = r.expression->getValue();
        }
        if (!std::isfinite(value))
            continue;
        if (r.rotate)
            static_cast<KSRotAnimTransform*>(r.node.get())->setLastAngleDeg(value);
        else
            static_cast<KSTranslateTransform*>(r.node.get())->setValue(value);
    }
    traverseChildren(*node, *nv);
}

void KSRigidAnimationUpdate::traverseChildren(osg::Node& node, osg::NodeVisitor& nv)
{
    // Another callback after this one, or a node of its own way of traversing, is left to do
    // what it does.
    osg::Group* group = node.asGroup();
    if (getNestedCallback() || !group ||
        (typeid(node) != typeid(osg::Group) && typeid(node) != typeid(osg::MatrixTransform))) {
        traverse(&node, &nv);
        return;
    }
    // The children the update visitors would visit and leave at once (an animation node of
    // the list with nothing below it to update) are not visited at all; when no child has
    // update work (the node counts them), none is.
    if (group->getNumChildrenRequiringUpdateTraversal() == 0)
        return;
    const unsigned n = group->getNumChildren();
    for (unsigned i = 0; i < n; ++i) {
        if (i + 6 < n)
            __builtin_prefetch(group->getChild(i + 6));
        osg::Node* child = group->getChild(i);
        // Told apart by the identity of the type's record: at worst a node is visited.
        const std::type_info* type = &typeid(*child);
        const bool idle = (type == &typeid(KSRotAnimTransform) || type == &typeid(KSTranslateTransform)) &&
                          !child->getUpdateCallback() && child->getNumChildrenRequiringUpdateTraversal() == 0 &&
                          !(child->getStateSet() && child->getStateSet()->requiresUpdateTraversal());
        if (!idle)
            child->accept(nv);
    }
}

// ---- Spin -----------------------------------------------------------------------------------

SpinAnimCallback::SpinAnimCallback(KSCondition* condition, KSExpression<double>* value, double initialValue)
    : _condition(condition), _value(value), _initialValue(initialValue), _rpm(initialValue),
      _enabled(holds(condition))
{
}

SpinAnimCallback::~SpinAnimCallback()
{
    if (ReferenceValues* last = _reference.exchange(nullptr))
        last->unref();
}

void SpinAnimCallback::update()
{
    const bool enabled = holds(_condition.get());
    _enabled = enabled;
    if (enabled && _value) {
        const double rpm = _value->getValue();
        if (std::isfinite(rpm))
            _rpm = rpm;
    }
}

void SpinAnimCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (!dynamic_cast<keelson::EffectCullVisitor*>(nv))
        return;
    auto* transform = static_cast<KSRotateTransform*>(node);
    if (!_enabled) {
        traverse(node, nv);
        return;
    }
    const double t = nv->getFrameStamp() ? nv->getFrameStamp()->getSimulationTime() : 0.0;
    const double rate = _rpm / 60.0;

    ReferenceValues* current = _reference.load();
    osg::ref_ptr<ReferenceValues> mine;
    const ReferenceValues* use = current;
    if (!current || current->rate != rate) {
        mine = current ? new ReferenceValues(t, current->rotation + (t - current->time) * current->rate, rate)
                       : new ReferenceValues(t, 0, rate);
        mine->ref(); // the pointer's reference
        if (_reference.compare_exchange_strong(current, mine.get())) {
            if (current) {
                keelson::DeletionManager::instance()->addStaleObject(current);
                current->unref(); // the pointer's reference, now the manager's to drop
            }
        } else {
            mine->unref_nodelete(); // not stored: used for this call only
        }
        use = mine.get();
    }
    const double rotation = (t - use->time) * use->rate + use->rotation;
    double whole = 0;
    transform->setAngleRad(std::modf(rotation, &whole) * 2 * kPi);
    traverse(node, nv);
}

// ---- Rotate and spin animations ---------------------------------------------------------------

KSRotateAnimation::KSRotateAnimation(KSModelLoadContext& context)
    : KSAnimation(context), _isSpin(typeName() == "spin")
{
    _condition = conditionFromConfig();
    _value = readValue(*this, "-deg");
    _initialValue = _value ? _value->getValue() : 0.0;
    if (!std::isfinite(_initialValue))
        _initialValue = 0;
    readCenterAndAxis(*context.modelNode, _center, _axis);
}

osg::Group* KSRotateAnimation::createAnimationGroup(osg::Group& parent)
{
    if (_isSpin) {
        osg::ref_ptr<KSRotateTransform> transform = new KSRotateTransform;
        transform->setName("spin rotate animation");
        osg::ref_ptr<SpinAnimCallback> spin = new SpinAnimCallback(_condition.get(), _value.get(), _initialValue);
        transform->setCullCallback(spin.get());
        osg::ref_ptr<SpinAnimCallback> held = spin;
        transform->setUpdateCallback(new UpdateWith([held](osg::Node*) { held->update(); }));
        transform->setCenter(_center);
        transform->setAxis(_axis);
        transform->setAngleDeg(_initialValue);
        parent.addChild(transform.get());
        return transform.get();
    }
    osg::ref_ptr<KSRotAnimTransform> transform = new KSRotAnimTransform;
    // Named from a kept text: a literal made a temporary text for every node first.
    static const std::string kName("rotate animation");
    transform->setName(kName);
    transform->setCondition(_condition.get());
    transform->setValue(_value.get());
    transform->setCenter(_center);
    transform->setAxis(_axis);
    transform->setLastAngleDeg(_initialValue);
    if (_value && !_value->isConst())
        KSRigidAnimationUpdate::of(_context.modelNode ? *_context.modelNode : parent, recordsToCome(_context))
            .addRotate(transform.get(), _condition.get(), _value.get());
    parent.addChild(transform.get());
    return transform.get();
}

// ---- Translate --------------------------------------------------------------------------------

KSTranslateAnimation::UpdateCallback::UpdateCallback(KSCondition* condition, KSExpression<double>* value)
    : _condition(condition), _value(value)
{
    setName("KSTranslateAnimation::UpdateCallback");
}

void KSTranslateAnimation::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (holds(_condition.get())) {
        const double value = _value->getValue();
        if (std::isfinite(value))
            static_cast<KSTranslateTransform*>(node)->setValue(value);
    }
    traverse(node, nv);
}

KSTranslateAnimation::KSTranslateAnimation(KSModelLoadContext& context) : KSAnimation(context)
{
    _condition = conditionFromConfig();
    _value = readValue(*this, "-m");
    _initialValue = _value ? _value->getValue() : 0.0;
    if (!std::isfinite(_initialValue))
        _initialValue = 0;
    KSVec3<double> center;
    if (!context.modelNode || !axisFromObject(*context.modelNode, center, _axis))
        _axis = readDirectionAxis();
}

osg::Group* KSTranslateAnimation::createAnimationGroup(osg::Group& parent)
{
    osg::ref_ptr<KSTranslateTransform> transform = new KSTranslateTransform;
    transform->setName("translate animation");
    if (_value && !_value->isConst())
        KSRigidAnimationUpdate::of(_context.modelNode ? *_context.modelNode : parent, recordsToCome(_context))
            .addTranslate(transform.get(), _condition.get(), _value.get());
    transform->setAxis(_axis);
    transform->setValue(_initialValue);
    parent.addChild(transform.get());
    return transform.get();
}

namespace {

// A rotate animation's transform is written, and read back, as the rotate transform it is:
// centre, axis and last angle. Without its own entry the writer knew no such class and left
// it out of dumps, with the objects it turns.
osgDB::RegisterDotOsgWrapperProxy rotAnimProxy(new KSRotAnimTransform, "KSRotAnimTransform",
                                               "Object Node Transform KSRotateTransform Group", nullptr, nullptr);

} // namespace

// Named by the library's link options, so that the registrations above are linked in.
extern "C" void ks_link_rotate_animation() {}
