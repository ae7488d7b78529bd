#pragma once
// The light units of one visual approach slope indicator (VASI) or precision approach path
// indicator (PAPI). Each unit is aimed along a glide angle; every frame the drawable works
// out at what angle the eye sees each unit relative to its aim and draws the unit as one
// GL point: red below the glide path, white above it, a blend in a 0.1-degree band around
// it. Drawn in immediate mode (display lists off), so it needs a compatibility context.
//
// Threads: units are added while a tile is built on a pager thread; after that the
// drawable is only read, by the draw thread.

#include <osg/Drawable>
#include <osg/Vec3f>
#include <osg/Vec4f>

#include <vector>

namespace keelson {

class KSVasiDrawable : public osg::Drawable
{
public:
    struct LightUnit {
        osg::Vec3f position;
        osg::Vec3f aim;         // along the glide path, towards an approaching aircraft
        osg::Vec3f horizontal;  // across the glide path
        osg::Vec3f vertical;    // above the glide path, perpendicular to the aim
    };

    KSVasiDrawable(const osg::Vec4f& red = {1, 0, 0, 1}, const osg::Vec4f& white = {1, 1, 1, 1});
    KSVasiDrawable(const KSVasiDrawable& other, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY);

    osg::Object* cloneType() const override { return new KSVasiDrawable; }
    osg::Object* clone(const osg::CopyOp& op) const override { return new KSVasiDrawable(*this, op); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const KSVasiDrawable*>(obj) != nullptr; }
    const char* libraryName() const override { return "Keelson"; }
    const char* className() const override { return "KSVasiDrawable"; }

    /// A unit aimed `angleDeg` above the horizontal direction of `normal`.
    void addLightUnit(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up, float angleDeg);
    /// A unit aimed along `normal` itself.
    void addLightUnit(const osg::Vec3f& position, const osg::Vec3f& normal, const osg::Vec3f& up);

    /// The colour of a unit seen `angleDeg` above (positive) or below its glide path.
    osg::Vec4f colourAt(float angleDeg) const;
    /// The angle at which an eye sees a unit relative to its glide path; false when the eye
    /// is behind the unit or on the line through it along its horizontal axis.
    static bool viewAngle(const osg::Vec3f& eye, const LightUnit& unit, float& angleDeg);
    void drawLightUnit(const osg::Vec3f& eye, const LightUnit& unit) const;

    const std::vector<LightUnit>& lightUnits() const { return _lights; }

    osg::BoundingBox computeBoundingBox() const override;
    void drawImplementation(osg::RenderInfo& renderInfo) const override;

protected:
    ~KSVasiDrawable() override = default;

private:
    std::vector<LightUnit> _lights;
    osg::Vec4f _red;
    osg::Vec4f _white;
};

} // namespace keelson
