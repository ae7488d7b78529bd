#pragma once
// The animations that change how their objects are drawn rather than where:
//
//   alpha-test  each object's state set gets an alpha test: fragments whose alpha is not
//               above "alpha-factor" are dropped (objects stay where they are)
//   blend       a value (0 opaque to 1 transparent, the common value keys) sets the alpha
//               of the objects' four-float colours and materials and the transparent bin;
//               the objects go under an osg::Switch "blend animation node"
//   noshadow    the objects cast no shadow, or only while a condition holds: the cast-shadow
//               bit of the node mask of a group "shadow animation"
//
//   <animation> <type>blend</type> <object-name>canopy</object-name>
//     <property>/sim/model/canopy-fade</property> </animation>
//
// Alpha tests with a reference of 0.01 share one alpha function and, for objects without a
// state set, one state set. A blend walks its objects only when the value changed, and its
// objects get drawable copies of their own (textures shared) with display lists off.
//
// Threads: built on the loading thread (the shared alpha-test objects are guarded by one
// recursive mutex); the blend and shadow callbacks run in the update traversal on the
// main thread, where they read properties and change colours, materials and masks.

#include "keelson/scene/model/animation.hpp"

#include <osg/AlphaFunc>
#include <osg/NodeCallback>
#include <osg/StateSet>

/// The node-mask bit of shadow casters: the shadow passes cull with it.
constexpr osg::Node::NodeMask KS_CAST_SHADOW_MASK = 0x4;

class KSAlphaTestAnimation : public KSAnimation
{
public:
    using KSAnimation::KSAnimation;
    void install(osg::Node& node) override;

    /// GL_GREATER `reference`; the one for 0.01 (within 1e-6) is shared.
    static osg::AlphaFunc* getAlphaFunc(float reference);
    /// A state set with that alpha test on (ON and OVERRIDE); the one for 0.01 is shared.
    static osg::StateSet* getAlphaFuncStateSet(float reference);
};

class KSBlendAnimation : public KSAnimation
{
public:
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        explicit UpdateCallback(KSExpression<double>* value);
        /// Reblends the objects when the value changed; a value that is not a finite
        /// number keeps the last blend.
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        double _prev = -1;
        KSSharedPtr<KSExpression<double>> _value;
    };

    /// Writes one alpha into every four-float colour array and material below a node.
    class BlendVisitor : public osg::NodeVisitor
    {
    public:
        explicit BlendVisitor(float blend);
        using osg::NodeVisitor::apply;
        void apply(osg::Node& node) override;
        void apply(osg::Drawable& drawable) override;

    private:
        void updateStateSet(osg::StateSet* stateSet) const;
        float _blend;
    };

    explicit KSBlendAnimation(KSModelLoadContext& context);
    /// The base's work, then own drawable copies without display lists.
    void install(osg::Node& node) override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    KSSharedPtr<KSExpression<double>> _value;
};

/// Switches display lists off for every drawable below a node.
class DoDrawArraysVisitor : public osg::NodeVisitor
{
public:
    DoDrawArraysVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    using osg::NodeVisitor::apply;
    void apply(osg::Drawable& drawable) override { drawable.setUseDisplayList(false); }
};

class KSShadowAnimation : public KSAnimation
{
public:
    /// Sets the cast-shadow bit while the condition holds and clears it otherwise.
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        explicit UpdateCallback(KSCondition* condition);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        KSSharedPtr<KSCondition> _condition;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};
