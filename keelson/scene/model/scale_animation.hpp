#pragma once
// The animations that size or turn their objects:
//
//   scale       KSScaleTransform "scale animation": three expressions (x, y, z) of a property
//               set the scale about a centre at every update
//   dist-scale  KSDistScaleAnimation::Transform: uniform scale by the eye's distance,
//               factor x d + offset or a table of d, clamped to [min, max]
//   flash       KSFlashAnimation::Transform: uniform scale by the cosine of the angle between
//               the view direction and an axis, factor x cos^power + offset, clamped; seen from
//               behind (cos <= 0) it is the minimum unless "two-sides"
//   billboard   KSBillboardAnimation::Transform: turns the objects to face the eye, about
//               every axis ("spherical", the default) or about the local z axis only
//
//   <animation> <type>flash</type> <object-name>beacon</object-name>
//     <axis><x>1</x></axis> <power>4</power> <two-sides>true</two-sides> </animation>
//
// The element's "name" replaces the node's default name. The three eye-driven transforms are
// written to the scene graph's .osg text (not read back).
//
// Threads: the scale's property values are read in the update traversal on the main thread;
// the eye-driven transforms read only what was fixed at load time and the visitor's eye
// point, so any number of cull threads may compute their matrices at once.

#include "keelson/scene/model/animation.hpp"
#include "keelson/structure/interp_table.hpp"

#include <osg/NodeCallback>
#include <osg/StateSet>
#include <osg/Transform>

// The scene graph's object protocol (as META_Node gives it) for node classes nested in an
// animation, whose class names are not plain identifiers.
#define KS_NESTED_NODE(Class, Name)                                                                         \
    osg::Object* cloneType() const override { return new Class; }                                          \
    osg::Object* clone(const osg::CopyOp& op) const override { return new Class(*this, op); }              \
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const Class*>(obj) != nullptr; } \
    const char* className() const override { return Name; }                                                \
    const char* libraryName() const override { return "keelson"; }                                         \
    void accept(osg::NodeVisitor& nv) override;

/// The one state set with GL_NORMALIZE on that every distance-scale and flash node shares.
osg::StateSet* getNormalizeStateSet();

class KSScaleAnimation : public KSAnimation
{
public:
    /// Sets the scale transform's factor from the three expressions while the condition holds
    /// and all three are finite numbers; otherwise the last factor stays.
    class UpdateCallback : public osg::NodeCallback
    {
    public:
        UpdateCallback(KSCondition* condition, KSExpression<double>* x, KSExpression<double>* y,
                       KSExpression<double>* z);
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

    private:
        KSSharedPtr<KSCondition> _condition;
        KSSharedPtr<KSExpression<double>> _x, _y, _z;
    };

    explicit KSScaleAnimation(KSModelLoadContext& context);
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    const KSVec3<double>& getStartingScale() const { return _startingScale; }

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSExpression<double>> _x, _y, _z;
    KSVec3<double> _startingScale;
    KSVec3<double> _center;
};

class KSDistScaleAnimation : public KSAnimation
{
public:
    class Transform : public osg::Transform
    {
    public:
        Transform();
        Transform(const Transform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
        /// From an "animation" element; `path` names the model in messages.
        Transform(const KSPropertyNode& config, const std::string& path = std::string());

        KS_NESTED_NODE(Transform, "KSDistScaleAnimation::Transform")

        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        /// 1 without a visitor.
        double computeScaleFactor(osg::NodeVisitor* nv) const;

        const KSVec3<double>& getCenter() const { return _center; }
        double getMinScale() const { return _minScale; }
        double getMaxScale() const { return _maxScale; }
        double getFactor() const { return _factor; }
        double getOffset() const { return _offset; }

    protected:
        ~Transform() override = default;

    private:
        KSSharedPtr<KSInterpTable> _table;
        KSVec3<double> _center{0, 0, 0};
        double _minScale = 0;
        double _maxScale = 0;
        double _factor = 0;
        double _offset = 0;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};

class KSFlashAnimation : public KSAnimation
{
public:
    class Transform : public osg::Transform
    {
    public:
        Transform();
        Transform(const Transform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
        Transform(const KSPropertyNode& config, const std::string& path = std::string());

        KS_NESTED_NODE(Transform, "KSFlashAnimation::Transform")

        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        /// The children's bound with its radius times the maximum scale.
        osg::BoundingSphere computeBound() const override;
        /// 1 without a visitor.
        double computeScaleFactor(osg::NodeVisitor* nv) const;

        const osg::Vec3& getCenter() const { return _center; }
        const osg::Vec3& getAxis() const { return _axis; }
        double getPower() const { return _power; }
        double getFactor() const { return _factor; }
        double getOffset() const { return _offset; }
        double getMinScale() const { return _minScale; }
        double getMaxScale() const { return _maxScale; }
        bool getTwoSides() const { return _twoSides; }

    protected:
        ~Transform() override = default;

    private:
        osg::Vec3 _center{0, 0, 0};
        osg::Vec3 _axis{0, 0, 0};
        double _power = 0;
        double _factor = 0;
        double _offset = 0;
        double _minScale = 0;
        double _maxScale = 0;
        bool _twoSides = false;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};

class KSBillboardAnimation : public KSAnimation
{
public:
    class Transform : public osg::Transform
    {
    public:
        Transform() = default;
        Transform(const Transform& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);
        explicit Transform(const KSPropertyNode& config);

        KS_NESTED_NODE(Transform, "KSBillboardAnimation::Transform")

        /// Replaces the rotation part of `matrix` so that the children face the eye.
        bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* nv) const override;
        bool computeWorldToLocalMatrix(osg::Matrix&, osg::NodeVisitor*) const override { return false; }

        bool getSpherical() const { return _spherical; }

    protected:
        ~Transform() override = default;

    private:
        bool _spherical = true;
    };

    using KSAnimation::KSAnimation;
    osg::Group* createAnimationGroup(osg::Group& parent) override;
};
