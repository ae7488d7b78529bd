#pragma once
// The base of the model animations and their factory. A model file lists "animation"
// elements; for each one, in file order, the model reader points a load context at the
// element and calls KSAnimation::animate. The factory builds the animation of the element's
// "type", which finds the named objects of the model (by node name), gives each the common
// treatment (node-mask bit 0 from "enable-hot") and moves the objects under a node of its
// own (a transform, a switch, ...) equipped with what drives it at run time:
//
//   <animation> <type>rotate</type> <object-name>aileron-left</object-name>
//     <property>/controls/flight/aileron</property> <factor>20</factor>
//     <axis><object-name>aileron-left-axis</object-name></axis> </animation>
//
// Objects matched in one parent group go under one animation node, added as that group's
// last child, in the reverse of their former order. A type is matched exactly ("Rotate" is
// unknown, and an unknown type changes nothing). When no name matched anything, one
// developer alert names them with the model's path.
//
// Rotation axes come from "axis" keys or from a line object in the model (the group
// "axis/object-name", or the first object's name + "-axis"): the line's larger-x end is the
// start and the axis points to the other end; the centre is the line's middle; the axis
// object is hidden (node mask 0) and its line kept for the model's other animations.
//
// Finding the objects is one walk of the model for all its animations: the first animation
// that looks for objects indexes the model's nodes by name, and each animation then visits
// only the groups holding a child of one of its names, in the order a walk visiting
// children before their parents reaches them. Nodes an animation adds or changes (its
// animation node, the objects it took) are indexed again after it; an animation that
// reshapes the model elsewhere says so (reshapesModel) and the next one indexes afresh.
//
// Threads: the factory and the animation objects run on the thread that loads the model and
// live only for the factory call.

#include "keelson/math/vec3.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/expression.hpp"
#include "keelson/scene/util/visitor_bases.hpp"

#include <osg/Geode>
#include <osg/Group>
#include <osg/Transform>
#include <osg/NodeVisitor>
#include <osg/StateAttribute>
#include <osgDB/Options>

#include <boost/container/small_vector.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/// The nodes below a model's root by name (see above).
class KSModelNameIndex
{
public:
    explicit KSModelNameIndex(osg::Node& root);
    osg::Node* root() const { return _root.get(); }
    /// Adds every node of the subtree under its present name.
    void add(osg::Node& node);

    /// A group's place in a walk from the root: the child index at each step of its path.
    /// Kept in place up to a depth most models stay within, as are the few holders of most
    /// names: every animation asks, and an allocation for each showed in a model's load.
    struct Holder {
        osg::Group* group;
        boost::container::small_vector<unsigned, 16> steps;
        bool shared;     // the group has more than one path from the root
        bool stepsKnown; // a group of one path has its steps found when a walk order needs them
    };
    using Holders = boost::container::small_vector<Holder, 2>;
    /// Whether a walk visiting children before their parents, siblings in child order,
    /// reaches `a` before `b`; both have their steps (placeInWalk).
    static bool walkedBefore(const Holder& a, const Holder& b);
    /// The groups below the root (the root included) holding a child of one of the names,
    /// once for each path from the root that a walk skipping zero node masks takes, in
    /// walk order. A lone holder of one path is given without its steps: most animations
    /// have one holder and no order to find.
    Holders holders(const std::vector<std::string>& names) const;
    /// Finds the steps of a holder given without them. An animation changes only what lies
    /// below the holder it takes from, so the path above stays as holders() found it.
    void placeInWalk(Holder& holder) const;

private:
    osg::ref_ptr<osg::Node> _root;
    // Kept counted: a node the load removes stays valid until the load ends, unreachable.
    std::unordered_map<std::string, std::vector<osg::ref_ptr<osg::Node>>> _byName;
    // The name each node was indexed under: a key of _byName, whose keys stay in place.
    std::unordered_map<const osg::Node*, const std::string*> _indexedAs;
    // Scratch of holders(), kept between calls.
    mutable std::vector<osg::Group*> _parents;
    mutable osg::NodePath _path;
};

/// What every animation of one model load shares.
struct KSModelLoadContext {
    osg::ref_ptr<osg::Node> modelNode;
    KSSharedPtr<KSPropertyNode> configNode;  // the "animation" element being built
    KSPropertyNode* modelRoot = nullptr;     // root of the element's property paths
    osg::ref_ptr<const osgDB::Options> options;
    std::string path;                        // the model file, for messages
    int index = 0;                           // the element's place among the model's
    int count = 0;                           // how many animation elements the model has
    /// Lines taken from axis objects, by object name (start point and direction).
    std::map<std::string, std::pair<KSVec3<double>, KSVec3<double>>> axisLines;
    /// The model's nodes by name; made by the first animation that looks for objects.
    std::shared_ptr<KSModelNameIndex> names;
};

class KSAnimation : public osg::NodeVisitor
{
public:
    using Maker = std::function<KSAnimation*(KSModelLoadContext&)>;

    /// Builds and applies the animation of the context's element; false for an unknown type.
    static bool animate(KSModelLoadContext& context);
    /// Adds a type to the factory (the first registration of a name stays).
    static void registerType(const std::string& type, Maker maker);
    static bool haveType(const std::string& type);

    explicit KSAnimation(KSModelLoadContext& context);
    ~KSAnimation() override;

    virtual void applyToContext(KSModelLoadContext& context) { applyTo(*context.modelNode); }
    /// Takes one object over: the base sets or clears its node-mask bit 0.
    virtual void install(osg::Node& node);
    /// Whether applying this animation changes the model outside its animation nodes and
    /// the objects it takes (other nodes added, moved or renamed); the name index is then
    /// made afresh for the next animation.
    virtual bool reshapesModel() const { return false; }
    /// The node the objects of `parent` go under, added to `parent`; none here.
    virtual osg::Group* createAnimationGroup(osg::Group& parent);

    void applyTo(osg::Node& node);
    using osg::NodeVisitor::apply;
    void apply(osg::Group& group) override;

    KSSharedPtr<KSCondition> conditionFromConfig() const;
    KSVec3<double> readVector(const std::string& name, const std::string& suffix, const KSVec3<double>& def) const;
    /// The rotation centre and unit axis (the zero axis when none is given).
    void readCenterAndAxis(osg::Node& model, KSVec3<double>& center, KSVec3<double>& axis) const;
    KSVec3<double> readDirectionAxis() const;
    bool axisFromObject(osg::Node& model, KSVec3<double>& center, KSVec3<double>& axis) const;
    /// Gives every geode below `node` its own copies of its drawables (textures shared).
    static void cloneDrawables(osg::Node& node);
    KSSharedPtr<KSExpression<double>> readOptionalExpression(const char* key) const;

    // Taking state off a subtree: each helper runs its visitor over every state set below
    // `node` (the node's own, its children's, their drawables'), so an animation can clear
    // what the model's own state would otherwise force on the objects it drives.
    class RemoveModeVisitor : public keelson::KSStateAttributeVisitor
    {
    public:
        explicit RemoveModeVisitor(osg::StateAttribute::GLMode mode) : _mode(mode) {}
        using keelson::KSStateAttributeVisitor::apply;
        void apply(osg::StateSet* stateSet) override;

    private:
        osg::StateAttribute::GLMode _mode;
    };
    /// Removes every attribute of the type (member 0), however often it was set.
    class RemoveAttributeVisitor : public keelson::KSStateAttributeVisitor
    {
    public:
        explicit RemoveAttributeVisitor(osg::StateAttribute::Type type) : _type(type) {}
        using keelson::KSStateAttributeVisitor::apply;
        void apply(osg::StateSet* stateSet) override;

    private:
        osg::StateAttribute::Type _type;
    };
    class RemoveTextureModeVisitor : public keelson::KSStateAttributeVisitor
    {
    public:
        RemoveTextureModeVisitor(unsigned int unit, osg::StateAttribute::GLMode mode) : _unit(unit), _mode(mode) {}
        using keelson::KSStateAttributeVisitor::apply;
        void apply(osg::StateSet* stateSet) override;

    private:
        unsigned int _unit;
        osg::StateAttribute::GLMode _mode;
    };
    class RemoveTextureAttributeVisitor : public keelson::KSStateAttributeVisitor
    {
    public:
        RemoveTextureAttributeVisitor(unsigned int unit, osg::StateAttribute::Type type) : _unit(unit), _type(type) {}
        using keelson::KSStateAttributeVisitor::apply;
        void apply(osg::StateSet* stateSet) override;

    private:
        unsigned int _unit;
        osg::StateAttribute::Type _type;
    };
    /// Gives every state set the inherited render bin (no bin number or name of its own).
    class BinToInheritVisitor : public keelson::KSStateAttributeVisitor
    {
    public:
        using keelson::KSStateAttributeVisitor::apply;
        void apply(osg::StateSet* stateSet) override;
    };

    static void removeMode(osg::Node& node, osg::StateAttribute::GLMode mode);
    static void removeAttribute(osg::Node& node, osg::StateAttribute::Type type);
    static void removeTextureMode(osg::Node& node, unsigned int unit, osg::StateAttribute::GLMode mode);
    static void removeTextureAttribute(osg::Node& node, unsigned int unit, osg::StateAttribute::Type type);
    static void setRenderBinToInherit(osg::Node& node);

    const KSPropertyNode* configNode() const { return _configNode.get(); }
    KSPropertyNode* modelRoot() const { return _modelRoot; }
    std::string typeName() const { return _typeKey ? _typeKey->getStringValue() : ""; }
    const std::string& getName() const { return _name; }
    const std::vector<std::string>& objectNames() const { return _objectNames; }

protected:
    KSModelLoadContext& _context;

private:
    /// axisFromObject with the element's "axis" child, or null, already found.
    bool axisFromObject(osg::Node& model, const KSPropertyNode* axisNode, KSVec3<double>& center,
                        KSVec3<double>& axis) const;
    /// Each group holding objects of the names takes them (see above).
    void takeNamed(KSModelNameIndex& index);
    void takeChildren(osg::Group& group, const std::string& name, osg::ref_ptr<osg::Group>& animationNode);

    std::vector<std::string> _objectNames;
    bool _found = false;
    std::string _name;
    KSSharedPtr<KSPropertyNode> _configNode;
    KSPropertyNode* _modelRoot;
    boost::container::small_vector<osg::ref_ptr<osg::Node>, 4> _installed;
    bool _enableHot;
    // The element's children of index 0 under these names, or null: every animation reads
    // them, found with its object names.
    const KSPropertyNode* _typeKey = nullptr;
    const KSPropertyNode* _axisKey = nullptr;
    const KSPropertyNode* _centerKey = nullptr;
    const KSPropertyNode* _conditionKey = nullptr;
    // Set when taking an object showed or hid a node (a zero node mask changed).
    bool _visibilityChanged = false;
    boost::container::small_vector<bool, 16> _hiddenBefore; // scratch of takeChildren
};

/// Gathers the named objects under a new group carrying the element's name.
class KSGroupAnimation : public KSAnimation
{
public:
    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};

/// The first group of a name, depth first in child order.
class FindGroupVisitor : public osg::NodeVisitor
{
public:
    explicit FindGroupVisitor(const std::string& name);
    using osg::NodeVisitor::apply;
    void apply(osg::Group& group) override;
    osg::Group* getGroup() const { return _group.get(); }

private:
    std::string _name;
    osg::ref_ptr<osg::Group> _group;
};

/// The line segments below a node, in the node's parent's frame: each from its larger-x end
/// towards the other.
class LineCollector : public osg::NodeVisitor
{
public:
    struct Segment {
        KSVec3<float> start;
        KSVec3<float> direction;
    };
    LineCollector();
    using osg::NodeVisitor::apply;
    void apply(osg::Transform& transform) override;
    void apply(osg::Geode& geode) override;
    void addLine(const osg::Vec3& p, const osg::Vec3& q);
    const std::vector<Segment>& getLineSegments() const { return _segments; }

private:
    osg::Matrix _matrix;
    std::vector<Segment> _segments;
};
