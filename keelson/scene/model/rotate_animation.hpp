#pragma once
// The rigid animations: "rotate" (an angle in degrees about an axis through a centre),
// "spin" (a rate in revolutions per minute) and "translate" (a distance in metres along an
// axis). Each takes its objects under a transform node of its own:
//
//   rotate     KSRotAnimTransform "rotate animation"
//   spin       KSRotateTransform "spin rotate animation", with a SpinAnimCallback
//   translate  KSTranslateTransform "translate animation" (no callback for a constant)
//
// The element's "name" replaces the node's default name. While a condition does not hold
// the objects keep their last place; a spin then goes on counting, so it comes back where a
// never-stopped spin would be.
//
// The rotate and translate nodes of one model have no update callbacks of their own: one
// callback on the model's node (KSRigidAnimationUpdate) runs over a flat list of their
// records, with the common value forms (a property times a factor plus an offset, clamped)
// read in place, and the update traversal no longer walks into each animation node. A node
// the traversal might not reach whenever it reaches the model (below a switch, a level of
// detail, a condition node, another update callback, or with more than one parent) keeps a
// callback of its own, so it is still updated exactly when it is reached; the list learns
// this on its first run after each animation is added.
//
// Threads: property values are read on the main thread only, in the update traversal: each
// node's update (or its record in the model's list) evaluates its condition and value there
// and stores the result,
// and the matrices (in the cull traversals, picking and intersection tests) and the spin's
// cull callback use the stored values. The motion is the one the values give; only the
// thread that reads the properties differs. A spin's reference record is swapped with an
// atomic compare-and-swap and the old one goes to the deletion manager, since other cull
// threads may still read it.

#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/transforms.hpp"

#include <osg/NodeCallback>

#include <atomic>
#include <limits>
#include <vector>

class KSRotAnimTransform : public KSRotateTransform
{
public:
    KSRotAnimTransform();
    KSRotAnimTransform(const KSRotAnimTransform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
    META_Node(keelson, KSRotAnimTransform)

    void setCondition(KSCondition* condition) { _condition = condition; }
    void setValue(KSExpression<double>* value) { _value = value; }
    void setLastAngleDeg(double angle);
    double getLastAngleDeg() const { return _lastAngleDeg; }
    /// Main thread: the angle becomes the value's, when the condition holds and the value is
    /// a number.
    void update();

protected:
    ~KSRotAnimTransform() override = default;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _value;
    double _lastAngleDeg = 0;
};

class SpinAnimCallback : public osg::NodeCallback
{
public:
    struct ReferenceValues : public osg::Referenced {
        ReferenceValues(double t, double rot, double r) : time(t), rotation(rot), rate(r) {}
        const double time;     // simulation seconds
        const double rotation; // revolutions at that time
        const double rate;     // revolutions per second
    };

    SpinAnimCallback(KSCondition* condition, KSExpression<double>* value, double initialValue);
    /// Cull traversal: turns the node for the frame's simulation time.
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
    /// Main thread: reads the condition and the rate for the next culls.
    void update();

protected:
    ~SpinAnimCallback() override;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _value;
    double _initialValue;
    std::atomic<double> _rpm;
    std::atomic<bool> _enabled;
    std::atomic<ReferenceValues*> _reference{nullptr};
};

/// The update work of a model's rotate and translate animations (see above). Main thread.
class KSRigidAnimationUpdate : public osg::NodeCallback
{
public:
    /// The list on the model node's update callbacks, added by the first call with room for
    /// `expected` records (the animations still to come of the model being loaded, say).
    static KSRigidAnimationUpdate& of(osg::Node& model, size_t expected = 0);
    /// Moves the lists on `from`'s update callbacks to `to`'s (a model that hands out its only
    /// child in its place).
    static void move(osg::Node& from, osg::Node& to);

    void addRotate(KSRotAnimTransform* transform, KSCondition* condition, KSExpression<double>* value);
    void addTranslate(KSTranslateTransform* transform, KSCondition* condition, KSExpression<double>* value);
    size_t size() const { return _records.size(); }

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

private:
    struct Record {
        osg::ref_ptr<osg::Transform> node;
        KSSharedPtr<KSCondition> condition;
        // Either the value in place: property x factor + bias, clamped to [low, high] (the
        // neutral factor, bias and bounds leave the value as it is), or its expression.
        KSSharedPtr<KSPropertyNode> property;
        KSSharedPtr<KSExpression<double>> expression;
        double factor = 1;
        double bias = -0.0;
        double low = -std::numeric_limits<double>::infinity();
        double high = std::numeric_limits<double>::infinity();
        bool rotate = false;
    };
    void add(Record record, KSExpression<double>* value);
    /// Sets the record's value to be read in place when its expression has that form.
    static void readInPlace(Record& record);
    /// Gives the records added since the last run whose node the traversal might not reach
    /// from `model` a callback of their own, and drops them from the list.
    void place(osg::Node& model);
    void traverseChildren(osg::Node& node, osg::NodeVisitor& nv);

    std::vector<Record> _records;
    size_t _placed = 0;
};

class KSRotateAnimation : public KSAnimation
{
public:
    explicit KSRotateAnimation(KSModelLoadContext& context);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _value;
    KSVec3<double> _axis;
    KSVec3<double> _center;
    double _initialValue = 0;
    bool _isSpin;
};

class KSTranslateAnimation : public KSAnimation
{
public:
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        UpdateCallback(KSCondition* condition, KSExpression<double>* value);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        KSSharedPtr<KSCondition> _condition;
        KSSharedPtr<KSExpression<double>> _value;
    };

    explicit KSTranslateAnimation(KSModelLoadContext& context);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _value;
    KSVec3<double> _axis;
    double _initialValue = 0;
};
