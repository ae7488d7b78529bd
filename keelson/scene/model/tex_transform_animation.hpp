#pragma once
// The animations that move their objects' texture coordinates (texture unit 0):
//
//   textranslate  by an axis times a value
//   texrotate     by a value in degrees about an axis through a centre
//   textrapezoid  by the projective map that takes the unit square with one edge widened by
//                 the value on both ends ("side": top, the default, right, bottom or left)
//                 back onto the unit square
//   texmultiple   the steps of its "transform" children, each with a "subtype" of the three
//
//   <animation> <type>textranslate</type> <object-name>propeller-disc</object-name>
//     <property>/sim/time/elapsed-sec</property> <factor>3</factor>
//     <axis><x>1</x></axis> </animation>
//
// Each step's value is read from the value keys of its element: "property" (or a constant
// 0), "interpolation", "bias", "step" and "scroll", then "offset" + unit and "factor",
// clamped only when "min" + unit or "max" + unit is given ("texrotate" uses the unit "-deg").
// The objects go under a group "texture transform group" whose state set holds the texture
// matrix. With the scene graph's row vectors, a coordinate passes the last step first.
//
// A trapezoid whose corners coincide or fall on one line has no such map: that step then
// leaves the matrix as it is (reported once, with the model's path, until it recovers).
//
// Threads: the texture matrix's update callback runs in the update traversal on the main
// thread, where it reads the values; culls and draws see the matrix it built.

#include "keelson/scene/model/animation.hpp"

#include <osg/StateAttributeCallback>
#include <osg/TexMat>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

/// The projective map (3 x 3, for column vectors: (x', y', w') = H (x, y, 1)) that takes the
/// corners q[0..3] to (0, 0), (1, 0), (0, 1), (1, 1), scaled so that H[2][2] is 1; false when
/// the quadrilateral is degenerate (coinciding or collinear corners, numbers not finite).
bool ksQuadToSquare(const std::array<std::array<double, 2>, 4>& q, std::array<std::array<double, 3>, 3>& h);

class KSTexTransformAnimation : public KSAnimation
{
public:
    class Transform : public KSReferenced
    {
    public:
        virtual ~Transform() = default;
        /// Pre-multiplies `matrix` by the step's own matrix.
        virtual void transform(osg::Matrix& matrix) = 0;
        double getValue() const { return _value; }
        void setValue(double value) { _value = value; }

    protected:
        double _value = 0;
    };

    class Translation : public Transform
    {
    public:
        explicit Translation(const KSVec3<double>& axis) : _axis(axis) {}
        void transform(osg::Matrix& matrix) override;

    private:
        KSVec3<double> _axis;
    };

    class Rotation : public Transform
    {
    public:
        Rotation(const KSVec3<double>& axis, const KSVec3<double>& center) : _axis(axis), _center(center) {}
        void transform(osg::Matrix& matrix) override;

    private:
        KSVec3<double> _axis;
        KSVec3<double> _center;
    };

    class Trapezoid : public Transform
    {
    public:
        enum Side : uint32_t { TOP = 0, RIGHT = 1, BOTTOM = 2, LEFT = 3 };
        explicit Trapezoid(Side side, const std::string& path = std::string()) : _side(side), _path(path) {}
        void transform(osg::Matrix& matrix) override;

    private:
        Side _side;
        std::string _path;
        bool _reported = false;
    };

    class UpdateCallback : public osg::StateAttributeCallback
    {
    public:
        explicit UpdateCallback(KSCondition* condition);
        /// Adds a step driven by `value` (which may be null for a fixed step).
        void appendTransform(Transform* step, KSExpression<double>* value);
        void operator()(osg::StateAttribute* sa, osg::NodeVisitor* nv) override;
        size_t size() const { return _steps.size(); }

    private:
        std::vector<std::pair<KSSharedPtr<Transform>, KSSharedPtr<KSExpression<double>>>> _steps;
        KSSharedPtr<KSCondition> _condition;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

private:
    void appendStep(UpdateCallback& callback, const std::string& type, const KSPropertyNode& config);
};
