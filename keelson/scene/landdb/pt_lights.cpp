/*
 * Builds drawables and timed light sequences from lists of point and directional lights. Steady
 * lists become one geometry each, while flashing ones become an osg::Sequence whose children are
 * lit geodes and, for most kinds, empty groups as dark pauses. The sequence builders take their
 * times from flashTiming, their look from lightEffect and their shapes from the single-light
 * drawables, then start the sequence with finishSequence. The effect cache and the state set of
 * plain point lights are shared between calls and touched only under builderLock. A list too
 * short, or of a size the slope lights don't know, gives null, so callers must check the result.
 */
#include "keelson/scene/landdb/pt_lights.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/util/enlarge_bounding_box.hpp"
#include "keelson/scene/util/scene_features.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/Group>
#include <osg/observer_ptr>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace keelson {

bool KSLightEffectKey::operator<(const KSLightEffectKey& o) const
{
    return std::make_tuple(size, attenuation[0], attenuation[1], attenuation[2], minSize, maxSize, directional) <
           std::make_tuple(o.size, o.attenuation[0], o.attenuation[1], o.attenuation[2], o.minSize, o.maxSize,
                           o.directional);
}

namespace KSPointLightBuilder {

namespace {

// For floats, min() is the smallest positive normal value, about 1.2e-38, not the most negative
// one. Lengths and components up to it count as zero, which keeps them out of divisions.
constexpr float kTiny = std::numeric_limits<float>::min();

// Guards effectCache and sharedPointState. The mutex is not recursive, so nothing run while it is
// held, makeEffect included, may come back into lightEffect or pointLights on the same thread.
std::mutex& builderLock()
{
    static std::mutex lock;
    return lock;
}

// The cache only observes its effects: the geodes using them keep them alive, and an effect no
// longer used is destroyed while its entry stays, to be filled again on demand. Use the returned
// reference only while holding builderLock.
std::map<KSLightEffectKey, osg::observer_ptr<Effect>>& effectCache()
{
    static std::map<KSLightEffectKey, osg::observer_ptr<Effect>> cache;
    return cache;
}

// Unlike the cached effects this is a strong reference, so the state set, once made, lives until
// the program ends.
osg::ref_ptr<osg::StateSet>& sharedPointState()
{
    static osg::ref_ptr<osg::StateSet> state;
    return state;
}

osg::Vec3f toOsg(const KSVec3<float>& v) { return {v[0], v[1], v[2]}; }
osg::Vec4f toOsg(const KSVec4<float>& v) { return {v[0], v[1], v[2], v[3]}; }

// Read from the scene features at each call. The sequence builders ask once before their loops, so
// one sequence doesn't mix triangles and points if the setting changes meanwhile.
bool triangleLights() { return KSSceneFeatures::instance()->getEnableTriangleDirectionalLights(); }

osg::Vec3f unitNormal(const KSDirectionalLight& light)
{
    const osg::Vec3f n = toOsg(light.normal);
    const float length = n.length();
    // A light without a direction gets a zero normal instead of a division by zero.
    // perpendicularOf then returns zero as well, and the light's triangle shrinks to a single
    // point.
    return length <= kTiny ? osg::Vec3f() : n / length;
}

// The light's three vertices and colours, and its direction as the normal of each vertex: the
// directional light shader dims a light seen from off its beam and hides one seen from behind,
// whether it is drawn as a triangle or as points.
void appendTriangle(const KSDirectionalLight& light, osg::Vec3Array& vertices, osg::Vec4Array& colours,
                    osg::Vec3Array& normals)
{
    const osg::Vec3f n = unitNormal(light);
    normals.push_back(n);
    normals.push_back(n);
    normals.push_back(n);
    const osg::Vec3f p1 = perpendicularOf(n);
    // p1 and p2 are unit vectors at right angles to n and to each other, and the winding makes the
    // front face look along n. For n = (0, 0, 1), p1 is (-1, 0, 0) and p2 is (0, -1, 0), and p1 ^
    // p2 gives n again. Swapping them would turn the front away, and the directional effect asks
    // for back faces to be culled.
    const osg::Vec3f p2 = n ^ p1;
    const osg::Vec3f position = toOsg(light.position);
    vertices.push_back(position);
    vertices.push_back(position + p1);
    vertices.push_back(position + p2);
    const osg::Vec4f colour = toOsg(light.colour);
    // Only the vertex at the light's position keeps its alpha, so the triangle fades out towards
    // the other two. Drawn as points, those two are fully transparent and leave one visible light.
    osg::Vec4f clear = colour;
    clear[3] = 0;
    colours.push_back(colour);
    colours.push_back(clear);
    colours.push_back(clear);
}

// Colours and normals are bound per vertex, so these arrays must be as long as the vertices. Fill
// them before the call: the draw count is taken from the vertex array here and doesn't follow
// later additions.
osg::ref_ptr<osg::Geometry> makeGeometry(osg::Vec3Array* vertices, osg::Vec4Array* colours, GLenum mode,
                                         osg::Vec3Array* normals = nullptr)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setDataVariance(osg::Object::STATIC);
    geometry->setVertexArray(vertices);
    geometry->setColorArray(colours, osg::Array::BIND_PER_VERTEX);
    if (normals)
        geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(mode, 0, GLsizei(vertices->size())));
    return geometry;
}

// The reil, sequenced and odals lights use the low set, guard and pulse lights the high one. The
// values are part of the cache key, so a changed set gets effects of its own.
osg::Vec3f lowAttenuation() { return {1.0f, 0.0001f, 0.000001f}; }
osg::Vec3f highAttenuation() { return {1.0f, 0.001f, 0.0002f}; }

osg::ref_ptr<EffectGeode> lightGeode(Effect* effect)
{
    osg::ref_ptr<EffectGeode> geode = new EffectGeode;
    geode->setEffect(effect);
    return geode;
}

void finishSequence(osg::Sequence& sequence, bool swing)
{
    // The end index -1 stands for the last child, and the -1 in setDuration repeats without end.
    // Looping jumps from the last child back to the first, while swinging runs back through the
    // children in reverse. Sync keeps a looping sequence on the frame clock, so slow frames don't
    // stretch its period.
    sequence.setInterval(swing ? osg::Sequence::SWING : osg::Sequence::LOOP, 0, -1);
    sequence.setDuration(1.0f, -1);
    sequence.setMode(osg::Sequence::START);
    if (!swing)
        sequence.setSync(true);
}

} // namespace

osg::ref_ptr<Effect> lightEffect(float size, const osg::Vec3f& attenuation, float minSize, float maxSize,
                                 bool directional, const osgDB::Options* options)
{
    const KSLightEffectKey key{size, attenuation, minSize, maxSize, directional};
    // Held from the lookup until the new effect is stored, so two pager threads asking for the
    // same key don't both build it.
    std::lock_guard<std::mutex> hold(builderLock());
    osg::observer_ptr<Effect>& entry = effectCache()[key];
    osg::ref_ptr<Effect> alive;
    // lock() either takes a strong reference or fails if the effect is already gone, so an effect
    // being destroyed on another thread can't be handed out.
    if (entry.lock(alive))
        return alive;

    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    tree->setStringValue("inherits-from",
                         directional ? "Effects/surface-lights-directional" : "Effects/surface-lights");
    KSPropertyNode* params = tree->getNode("parameters", true);
    params->setFloatValue("size", size);
    params->setFloatValue("attenuation/x", attenuation.x());
    params->setFloatValue("attenuation/y", attenuation.y());
    params->setFloatValue("attenuation/z", attenuation.z());
    params->setFloatValue("min-size", minSize);
    params->setFloatValue("max-size", maxSize);
    params->setStringValue("cull-face", directional ? "back" : "off");
    params->setBoolValue("light-directional", directional);
    osg::ref_ptr<Effect> made = makeEffect(tree.get(), true, options);
    if (!made)
        KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to build the light effect of size " << size);
    // A failed build leaves the entry empty and returns null, so the next call with this key tries
    // again. After a successful one the returned reference is the only one taken here: the effect
    // dies if the caller drops it.
    entry = made.get();
    return made;
}

// Returns a unit vector at right angles to v, or zero for a zero v. Dividing by the largest
// component keeps q between -1 and 1, so nothing overflows. For v = (3, 0, 4) z is largest, q =
// 0.75 and the direction (-1, 0, 0.75) has length 1.25, giving (-0.8, 0, 0.6); its dot product
// with v is -2.4 + 2.4 = 0.
osg::Vec3f perpendicularOf(const osg::Vec3f& v)
{
    const float x = std::fabs(v.x()), y = std::fabs(v.y()), z = std::fabs(v.z());
    osg::Vec3f direction;
    float q = 0;
    if (x > y && x > z) {
        q = v.y() / v.x();
        direction.set(q, -1, 0);
    } else if (y > z) {
        q = v.z() / v.y();
        direction.set(0, q, -1);
    } else if (z > kTiny) {
        q = v.x() / v.z();
        direction.set(-1, 0, q);
    } else {
        return {0, 0, 0};
    }
    return direction / std::sqrt(q * q + 1);
}

osg::ref_ptr<osg::Geometry> pointDrawable(const KSPointLight& light)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(toOsg(light.position));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(toOsg(light.colour));
    osg::ref_ptr<osg::Geometry> geometry = makeGeometry(vertices.get(), colours.get(), GL_POINTS);
    // The box around a lone vertex has no extent, and small feature culling can drop such a
    // drawable, so the callback supplies the bounds.
    geometry->setComputeBoundingBoxCallback(new KSEnlargeBoundingBox(1.0f));
    return geometry;
}

osg::ref_ptr<osg::Geometry> directionalDrawable(const KSDirectionalLight& light, bool triangles)
{
    if (!triangles) {
        // As a point the light is one vertex with its direction as normal, not the three that
        // directionalLights emits even when it draws points.
        osg::ref_ptr<osg::Geometry> point = pointDrawable({light.position, light.colour});
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        normals->push_back(unitNormal(light));
        point->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        return point;
    }
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    appendTriangle(light, *vertices, *colours, *normals);
    osg::ref_ptr<osg::Geometry> geometry = makeGeometry(vertices.get(), colours.get(), GL_TRIANGLES, normals.get());
    geometry->setComputeBoundingBoxCallback(new KSEnlargeBoundingBox(1.0f));
    return geometry;
}

osg::ref_ptr<osg::Geometry> pointLights(const KSPointLightList& lights, unsigned step, float alphaOffset)
{
    if (lights.empty())
        return nullptr;
    // Takes the lights at 0, step, 2 * step and so on; a step of 0 counts as 1, which also avoids
    // dividing by zero. The count rounds up: 10 lights with step 3 give (10 + 2) / 3 = 4, the
    // lights 0, 3, 6 and 9, so the last index stays inside the list.
    step = std::max(step, 1u);
    // Filled as vectors of the call's own and then handed to the arrays: appended to the
    // arrays themselves, each light reloaded and stored the arrays' ends through memory (the
    // compiler cannot tell the floats written from the arrays' own fields).
    // The count and the first light are taken once: read through the list at each light,
    // they were reloaded after every store for the same reason.
    const std::size_t count = (lights.size() + step - 1) / step;
    const KSPointLight* const first = lights.data();
    std::vector<osg::Vec3f> positions;
    std::vector<osg::Vec4f> tints;
    positions.reserve(count);
    tints.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const KSPointLight& light = first[k * step];
        positions.emplace_back(light.position[0], light.position[1], light.position[2]);
        // Only alpha takes the offset, and it is held between 0 and 1: alpha 0.9 with offset 0.3
        // becomes 1, not 1.2.
        tints.emplace_back(light.colour[0], light.colour[1], light.colour[2],
                           std::min(1.0f, std::max(0.0f, light.colour[3] + alphaOffset)));
    }
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    // The swap hands the buffers over without copying. It must come before makeGeometry, which
    // reads the vertex count.
    vertices->asVector().swap(positions);
    colours->asVector().swap(tints);
    osg::ref_ptr<osg::Geometry> geometry = makeGeometry(vertices.get(), colours.get(), GL_POINTS);
    {
        // The first call builds the state set and later ones share it, so changing it through one
        // geometry would change the others too. Bin 8 is drawn after the default opaque bin and
        // sorted back to front, as blending needs.
        std::lock_guard<std::mutex> hold(builderLock());
        osg::ref_ptr<osg::StateSet>& state = sharedPointState();
        if (!state.valid()) {
            state = new osg::StateSet;
            state->setRenderBinDetails(8, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
            state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
            StateAttributeFactory* factory = StateAttributeFactory::instance();
            state->setAttributeAndModes(factory->getStandardBlendFunc(), osg::StateAttribute::ON);
            state->setAttributeAndModes(factory->getStandardAlphaFunc(), osg::StateAttribute::ON);
        }
        geometry->setStateSet(state.get());
    }
    return geometry;
}

osg::ref_ptr<osg::Geometry> directionalLights(const KSDirectionalLightList& lights)
{
    if (lights.empty())
        return nullptr;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    vertices->reserve(3 * lights.size());
    colours->reserve(3 * lights.size());
    normals->reserve(3 * lights.size());
    for (const KSDirectionalLight& light : lights)
        appendTriangle(light, *vertices, *colours, *normals);
    // The setting changes only the primitive type; the arrays hold three vertices per light either
    // way.
    return makeGeometry(vertices.get(), colours.get(), triangleLights() ? GL_TRIANGLES : GL_POINTS, normals.get());
}

KSFlashTiming flashTiming(float firstX, bool slow)
{
    // A generator of the call's own: the process-wide one would be shared unlocked by the
    // pager threads and make the timing depend on whatever else drew from it.
    KSMTState state;
    // Seeding from the light's x, cut to a whole number, gives the same light the same timing at
    // each load; 12.3 and 12.9 both seed 12. The step through int64_t matters for negative
    // positions, as converting a negative float straight to an unsigned type is undefined: -5
    // wraps to 4294967291.
    mtInit(&state, uint32_t(int64_t(firstX)));
    const float r1 = float(mtRandDouble(&state));
    const float r2 = float(mtRandDouble(&state));
    // For draws from 0 to 1, a slow flash lasts 0.9 to 1.1 seconds and a fast one 0.065 to 0.068.
    // r2 is left for the callers that vary their dark pause with it.
    return {slow ? 0.9f + 0.2f * r1 : 0.065f + 0.003f * r1, r2};
}

osg::ref_ptr<osg::Sequence> guardLights(const KSDirectionalLightList& lights, const osgDB::Options* options)
{
    // With a single light the loop would have one child and show it steadily, so at least two are
    // needed. Each light is a step of its own, and two lights simply alternate with no dark pause.
    if (lights.size() < 2)
        return nullptr;
    const KSFlashTiming timing = flashTiming(lights.front().position[0], true);
    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(timing.flashTime);
    osg::ref_ptr<Effect> effect = lightEffect(16, highAttenuation(), 1, 16, true, options);
    const bool triangles = triangleLights();
    for (const KSDirectionalLight& light : lights) {
        osg::ref_ptr<EffectGeode> geode = lightGeode(effect.get());
        geode->addDrawable(directionalDrawable(light, triangles).get());
        sequence->addChild(geode.get(), timing.flashTime);
    }
    finishSequence(*sequence, false);
    return sequence;
}

osg::ref_ptr<osg::Sequence> pulseLights(const KSDirectionalLightList& lights, const osgDB::Options* options)
{
    if (lights.size() < 2)
        return nullptr;
    const KSFlashTiming timing = flashTiming(lights.front().position[0], true);
    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    // The swing starts dark for 0.2 seconds, grows through sizes 12, 13, 14 and 15 at 0.1 seconds
    // each, holds 16 for the slow flash time and runs back down. Every lit step shows the whole
    // list, with a separate effect for its size.
    sequence->addChild(new osg::Group, 0.2);
    const bool triangles = triangleLights();
    for (int k = 0; k < 5; ++k) {
        osg::ref_ptr<Effect> effect = lightEffect(12.0f + k, highAttenuation(), 1, 12.0f + k, true, options);
        osg::ref_ptr<EffectGeode> geode = lightGeode(effect.get());
        for (const KSDirectionalLight& light : lights)
            geode->addDrawable(directionalDrawable(light, triangles).get());
        sequence->addChild(geode.get(), k < 4 ? 0.1 : timing.flashTime);
    }
    finishSequence(*sequence, true);
    return sequence;
}

osg::ref_ptr<osg::Sequence> reilLights(const KSDirectionalLightList& lights, const osgDB::Options* options)
{
    if (lights.empty())
        return nullptr;
    const KSFlashTiming timing = flashTiming(lights.front().position[0], false);
    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(timing.flashTime);
    osg::ref_ptr<Effect> effect = lightEffect(24, lowAttenuation(), 1, 24, true, options);
    const bool triangles = triangleLights();
    osg::ref_ptr<EffectGeode> geode = lightGeode(effect.get());
    for (auto light = lights.rbegin(); light != lights.rend(); ++light)
        geode->addDrawable(directionalDrawable(*light, triangles).get());
    sequence->addChild(geode.get(), timing.flashTime);
    // Subtracting the flash keeps the full cycle at 1.9 + 0.1 * r2 seconds whatever the flash
    // length. With a flash of 0.065 and r2 = 0.5, the pause is 1.885 and the cycle 1.95.
    sequence->addChild(new osg::Group, 1.9f + 0.1f * timing.r2 - timing.flashTime);
    finishSequence(*sequence, false);
    return sequence;
}

osg::ref_ptr<osg::Sequence> sequencedLights(const KSDirectionalLightList& lights, const osgDB::Options* options)
{
    if (lights.empty())
        return nullptr;
    const KSFlashTiming timing = flashTiming(lights.front().position[0], false);
    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(timing.flashTime);
    osg::ref_ptr<Effect> effect = lightEffect(24, lowAttenuation(), 1, 24, true, options);
    const bool triangles = triangleLights();
    // One step per light, from the end of the list to its front, so the order of the list sets the
    // way the flash runs.
    for (auto light = lights.rbegin(); light != lights.rend(); ++light) {
        osg::ref_ptr<EffectGeode> geode = lightGeode(effect.get());
        geode->addDrawable(directionalDrawable(*light, triangles).get());
        sequence->addChild(geode.get(), timing.flashTime);
    }
    // A long run of lights would leave no dark pause at all: keep at least one flash dark.
    const float dark = 1.9f + 0.1f * timing.r2 - float(lights.size()) * timing.flashTime;
    // Ten lights at 0.066 seconds with r2 = 0.5 leave 1.95 - 0.66 = 1.29 seconds dark. Forty would
    // give -0.69, and the pause becomes 0.066 instead.
    sequence->addChild(new osg::Group, std::max(dark, timing.flashTime));
    finishSequence(*sequence, false);
    return sequence;
}

osg::ref_ptr<osg::Sequence> odalsLights(const KSPointLightList& lights, const osgDB::Options* options)
{
    if (lights.size() < 2)
        return nullptr;
    const KSFlashTiming timing = flashTiming(lights.front().position[0], false);
    const float ft = timing.flashTime;
    osg::ref_ptr<osg::Sequence> sequence = new osg::Sequence;
    sequence->setDefaultTime(ft);
    osg::ref_ptr<Effect> effect = lightEffect(20, lowAttenuation(), 1, 20, false, options);
    // Lights 0 and 1 are kept for the pair that flashes together after the run; the others flash
    // singly from the last down to index 2. The size check above keeps the unsigned size() - 1
    // from wrapping, and with exactly two lights the loop is skipped.
    for (std::size_t i = lights.size() - 1; i >= 2; --i) {
        osg::ref_ptr<EffectGeode> geode = lightGeode(effect.get());
        geode->addDrawable(pointDrawable(lights[i]).get());
        sequence->addChild(geode.get(), ft);
    }
    sequence->addChild(new osg::Group, 4 * ft);
    osg::ref_ptr<EffectGeode> pair = lightGeode(effect.get());
    pair->addDrawable(pointDrawable(lights[0]).get());
    pair->addDrawable(pointDrawable(lights[1]).get());
    sequence->addChild(pair.get(), ft);
    // With 26 or more lights the formula leaves no dark pause (or a negative one, which
    // makes the sequence invalid): keep at least one flash dark.
    const float dark = 1.9f + 0.1f * timing.r2 - float(lights.size() + 2) * ft;
    sequence->addChild(new osg::Group, std::max(dark, ft));
    finishSequence(*sequence, false);
    return sequence;
}

osg::ref_ptr<KSVasiDrawable> vasiDrawable(const KSDirectionalLightList& lights, const osg::Vec3f& up,
                                          const osg::Vec4f& red, const osg::Vec4f& white)
{
    // The angle depends only on a light's place in the list, so callers must keep the order: four
    // lights go from 3.5 down to 2.5, while of six or twelve the first half gets 2.5 and the rest
    // 3.0. It is called only after the count check below, so the default case means twelve.
    auto angleOf = [&](std::size_t i) -> float {
        switch (lights.size()) {
        case 4: {
            static constexpr float papi[4] = {3.5f, 3.167f, 2.833f, 2.5f};
            return papi[i];
        }
        case 6:
            return i < 3 ? 2.5f : 3.0f;
        default:
            return i < 6 ? 2.5f : 3.0f;
        }
    };
    if (lights.size() != 4 && lights.size() != 6 && lights.size() != 12) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "unknown vasi/papi configuration, count = " << lights.size());
        return nullptr;
    }
    osg::ref_ptr<KSVasiDrawable> drawable = new KSVasiDrawable(red, white);
    for (std::size_t i = 0; i < lights.size(); ++i)
        drawable->addLightUnit(toOsg(lights[i].position), toOsg(lights[i].normal), up, angleOf(i));
    return drawable;
}

osg::ref_ptr<KSVasiDrawable> vasiNode(const KSDirectionalLightList& lights, const osg::Vec3f& up,
                                      const osg::Vec4f& red, const osg::Vec4f& white)
{
    osg::ref_ptr<KSVasiDrawable> drawable = vasiDrawable(lights, up, red, white);
    if (!drawable.valid())
        return nullptr;
    // The state set belongs to this drawable alone, so no lock is needed. vasiDrawable on its own
    // returns the lights without it.
    osg::StateSet* state = drawable->getOrCreateStateSet();
    state->setRenderBinDetails(8, "DepthSortedBin", osg::StateSet::USE_RENDERBIN_DETAILS);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
    // Fragments with alpha of 0.01 or less are discarded, so the transparent surroundings of a
    // light don't write depth and hide what is drawn behind them later.
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f), osg::StateAttribute::ON);
    return drawable;
}

} // namespace KSPointLightBuilder

} // namespace keelson
