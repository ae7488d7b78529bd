#pragma once
// The "range" animation: its objects are drawn while the eye's distance to them lies in a
// range, fixed or moved by properties:
//
//   <animation> <type>range</type> <object-name>nav-lights</object-name>
//     <min-m>0</min-m> <max-m>3000</max-m>
//     <max-property>/sim/rendering/static-lod/detailed</max-property> </animation>
//
// The objects go under a group "range animation group", the one child of an osg::LOD
// "range animation node" measured from its bound's centre. The fixed range is
// [min-m x min-factor, max-m x max-factor]; a limit with a property is
// property x factor + offset. While a condition fails, the objects show at any distance.
//
// Threads: properties and the condition are read by the LOD's update callback, in the
// update traversal on the main thread; culls use the range it stored.

#include "keelson/scene/model/animation.hpp"

#include <osg/NodeCallback>

class KSRangeAnimation : public KSAnimation
{
public:
    /// Sets the LOD's range of child 0 at every update. A limit that is not a finite number
    /// keeps the last range.
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        UpdateCallback(KSCondition* condition, KSExpression<double>* minExpr, KSExpression<double>* maxExpr,
                       double initialMin, double initialMax);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        KSSharedPtr<KSCondition> _condition;
        KSSharedPtr<KSExpression<double>> _minExpr, _maxExpr;
        double _initialMin, _initialMax;
    };

    explicit KSRangeAnimation(KSModelLoadContext& context);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _minExpr, _maxExpr;
    double _initialMin = 0;
    double _initialMax = 0;
};
