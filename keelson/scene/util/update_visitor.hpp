#pragma once
// The viewer's update visitor. The renderer fills it once per frame with the eye, the view
// orientation, the visibility and the scene's light colours; during the update traversal it
// leaves out every culling-active subtree farther from the eye than the visibility plus its
// bounding radius (which bounds the per-frame update cost of distant scenery), and the
// scene's callbacks (fog, ground lights, shaders, levels of detail) read their values here.
//
// Distances are measured from the current eye position through the model matrix of the
// subtree being traversed; inside cameras with an absolute reference frame the eye counts
// as the origin.
//
// The compositor's light-direction uniform takes the frame's light direction from it.
//
// Threads: main thread, in the viewer's update traversal.

#include "keelson/math/geod.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/scene/util/light_direction_source.hpp"

#include <osg/Matrixd>
#include <osg/Vec3d>
#include <osg/Vec4f>
#include <osgUtil/UpdateVisitor>

class KSUpdateVisitor : public osgUtil::UpdateVisitor, public keelson::compositor::LightDirectionSource
{
public:
    KSUpdateVisitor();

    /// The eye (earth-centred, metres) and the view orientation; derives the geodetic eye and
    /// the local north, east and down directions.
    void setViewData(const KSVec3<double>& eye, const KSQuat<double>& orientation);
    /// The visibility in metres and the fog densities that follow from it (recomputed only
    /// when it changes).
    void setVisibility(double visibility);

    double getVisibility() const { return _visibility; }
    double getSqrVisibility() const { return _sqrVisibility; }
    double getFogExpDensity() const { return _fogExpDensity; }
    double getFogExp2Density() const { return _fogExp2Density; }
    double getRunwayFogExp2Density() const { return _runwayFogExp2Density; }
    double getTaxiFogExp2Density() const { return _taxiFogExp2Density; }
    double getGroundLightsFogExp2Density() const { return _groundLightsFogExp2Density; }
    const KSGeod& getGeodEyePoint() const { return _geodEyePoint; }
    const KSVec3<double>& getGlobalEyePoint() const { return _globalEyePos; }
    const osg::Vec3d& getCurrentEyePoint() const { return _currentEyePos; }
    const KSQuat<double>& getViewOrientation() const { return _viewOrientation; }
    const KSQuat<double>& getHorizLocalOrientation() const { return _horizLocalOrientation; }
    const KSVec3<double>& getHorizLocalNorth() const { return _horizLocalNorth; }
    const KSVec3<double>& getHorizLocalEast() const { return _horizLocalEast; }
    const KSVec3<double>& getHorizLocalDown() const { return _horizLocalDown; }

    void apply(osg::Node& node) override;
    void apply(osg::Geode& node) override;
    void apply(osg::Billboard& node) override;
    void apply(osg::LightSource& node) override;
    void apply(osg::Group& node) override;
    void apply(osg::Switch& node) override;
    void apply(osg::LOD& node) override;
    void apply(osg::OccluderNode& node) override;
    void apply(osg::Projection& node) override;
    void apply(osg::PagedLOD& node) override;
    void apply(osg::Transform& node) override;
    void apply(osg::Camera& node) override;

    float getDistanceToViewPoint(const osg::Vec3& pos, bool useLODScale) const override;

    /// Whether the traversal enters the node: culling inactive, or a valid bound within the
    /// visibility of the current eye.
    bool isInRange(const osg::Node& node) const;

    /// The compositor's light-direction uniform reads the renderer's light direction here.
    osg::Vec4f getLightDirection() const override { return lightDirection; }

    // Written by the renderer each frame, read by the scene's callbacks.
    osg::Vec4f lightDirection;
    osg::Vec4f ambientLight;
    osg::Vec4f diffuseLight;
    osg::Vec4f specularLight;
    osg::Vec4f fogColor;
    double sunAngleDeg = 0;

private:
    void traverseTransform(osg::Transform& transform);
    bool needsVisit(osg::Node& node) const;

    osg::Matrixd _modelMatrix;
    osg::Vec3d _currentEyePos;
    KSGeod _geodEyePoint;
    KSVec3<double> _globalEyePos;
    KSQuat<double> _viewOrientation;
    KSQuat<double> _horizLocalOrientation;
    KSVec3<double> _horizLocalNorth, _horizLocalEast, _horizLocalDown;
    double _visibility = -1;
    double _sqrVisibility = 0;
    double _fogExpDensity = 0;
    double _fogExp2Density = 0;
    double _runwayFogExp2Density = 0;
    double _taxiFogExp2Density = 0;
    double _groundLightsFogExp2Density = 0;
};
