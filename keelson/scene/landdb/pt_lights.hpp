#pragma once
// Turns a tile's light lists into scene-graph subgraphs: fields of plain lights drawn as GL
// points, directional lights drawn as small triangles fading out towards two corners, the
// flashing runway and approach lights as timed osg::Sequence nodes, and slope indicators as
// KSVasiDrawables. Every light is drawn under an effect inheriting "Effects/surface-lights"
// or "Effects/surface-lights-directional" with the point size and distance attenuation as
// parameters; equal parameter sets share one effect through a process-wide cache.
//
// Threads: every operation may run on several pager threads at once. One lock guards the
// effect cache and the shared state set of the point fields; the flash timing draws from a
// generator of the call's own, seeded from the first light, so equal groups flash alike
// whatever other threads draw.

#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/landdb/vasi_drawable.hpp"
#include "keelson/scene/material/effect.hpp"

#include <osg/Geometry>
#include <osg/Node>
#include <osg/Sequence>
#include <osg/ref_ptr>

namespace keelson {

/// The point size and distance attenuation of one kind of light.
struct KSLightEffectKey {
    float size = 0;
    osg::Vec3f attenuation;
    float minSize = 0;
    float maxSize = 0;
    bool directional = false;
    bool operator<(const KSLightEffectKey& o) const;
};

namespace KSPointLightBuilder {

/// The shared effect of a parameter set; null when the effect cannot be built (the next
/// request tries again).
osg::ref_ptr<Effect> lightEffect(float size, const osg::Vec3f& attenuation, float minSize, float maxSize,
                                 bool directional, const osgDB::Options* options);

/// A unit vector perpendicular to v; zero for a zero vector.
osg::Vec3f perpendicularOf(const osg::Vec3f& v);

osg::ref_ptr<osg::Geometry> pointDrawable(const KSPointLight& light);
/// One light as a triangle or a point; every vertex carries the light's unit direction (zero
/// for a zero normal) as its normal, which the directional light effect reads.
osg::ref_ptr<osg::Geometry> directionalDrawable(const KSDirectionalLight& light, bool triangles);

/// Every step-th light as one GL point field, alpha shifted by alphaOffset (clamped to
/// [0, 1]); null for an empty list.
osg::ref_ptr<osg::Geometry> pointLights(const KSPointLightList& lights, unsigned step, float alphaOffset);
/// All lights in their triangle form, drawn as triangles or (switch off) as points, each
/// vertex with its light's unit direction as normal; null for an empty list.
osg::ref_ptr<osg::Geometry> directionalLights(const KSDirectionalLightList& lights);

/// The flashing groups. Null for groups below their minimum length (guard, pulse, ODALS:
/// two lights; REIL and sequenced: one).
osg::ref_ptr<osg::Sequence> guardLights(const KSDirectionalLightList& lights, const osgDB::Options* options);
osg::ref_ptr<osg::Sequence> pulseLights(const KSDirectionalLightList& lights, const osgDB::Options* options);
osg::ref_ptr<osg::Sequence> odalsLights(const KSPointLightList& lights, const osgDB::Options* options);
osg::ref_ptr<osg::Sequence> reilLights(const KSDirectionalLightList& lights, const osgDB::Options* options);
osg::ref_ptr<osg::Sequence> sequencedLights(const KSDirectionalLightList& lights, const osgDB::Options* options);

/// The flash time of a group whose first light is at x: 0.9 + 0.2 r1 (guard and pulse) or
/// 0.065 + 0.003 r1 (REIL, sequenced, ODALS), and the period draw r2 that follows r1.
struct KSFlashTiming {
    float flashTime;
    float r2;
};
KSFlashTiming flashTiming(float firstX, bool slow);

/// A PAPI (4 lights), a two-bar VASI (6) or a three-bar VASI (12); any other count is
/// logged and gives null.
osg::ref_ptr<KSVasiDrawable> vasiDrawable(const KSDirectionalLightList& lights, const osg::Vec3f& up,
                                          const osg::Vec4f& red, const osg::Vec4f& white);
/// vasiDrawable with its own state set (depth-sorted, unlit, blended, alpha-tested).
osg::ref_ptr<KSVasiDrawable> vasiNode(const KSDirectionalLightList& lights, const osg::Vec3f& up,
                                      const osg::Vec4f& red, const osg::Vec4f& white);

} // namespace KSPointLightBuilder

} // namespace keelson
