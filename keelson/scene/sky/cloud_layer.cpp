/*
 * Draws one cloud layer as a shallow textured dome that follows the viewer, or shows its field of
 * 3D clouds instead. rebuild makes the mesh and picks the state for the coverage; it runs at
 * construction and when the coverage or span changes. reposition takes a time step, places the
 * mesh, chooses its underside or top, and scrolls the texture so that the clouds keep their place
 * over the ground and drift with the wind. The coverage state sets are loaded once and shared;
 * each layer draws with clones of them.
 */
#include "keelson/scene/sky/cloud_layer.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/CullFace>
#include <osg/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

namespace {

// Indexed by the coverage constants, so the order must match theirs, with clear last.
const std::array<std::string, 6> kCoverageNames = {"overcast", "broken", "scattered", "few", "cirrus", "clear"};

// Coverage state sets, built once from the first layer's texture folder.
struct LayerStates {
    bool initialised = false;
    osg::ref_ptr<osg::StateSet> bottom[KSCloudLayer::KS_MAX_CLOUD_COVERAGES];
    osg::ref_ptr<osg::StateSet> top[KSCloudLayer::KS_MAX_CLOUD_COVERAGES];
};

LayerStates& layerStates()
{
    static LayerStates states;
    return states;
}

// The returned set has no owner yet, so the caller must store it in a ref_ptr. If the texture does
// not load, the set still comes back with its blending and alpha state.
osg::StateSet* ksMakeLayerStateSet(const KSPath& path, const std::string& texture)
{
    osg::ref_ptr<osgDB::Options> options = KSMakeFolderOptions(path.utf8Str());
    auto* ss = new osg::StateSet;
    if (osg::ref_ptr<osg::Texture2D> tex = KSLoadTexture2D(true, texture, options.get(), true, true)) {
        ss->setTextureAttribute(0, tex.get());
        ss->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::ON);
    }
    auto* factory = keelson::StateAttributeFactory::instance();
    ss->setAttributeAndModes(factory->getSmoothShadeModel());
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setAttributeAndModes(factory->getStandardAlphaFunc());
    ss->setAttributeAndModes(factory->getStandardBlendFunc());
    ss->setMode(GL_FOG, osg::StateAttribute::OFF);
    return ss;
}

void initLayerStates(const KSPath& path)
{
    LayerStates& s = layerStates();
    KS_LOG(KS_ASTRO, KS_INFO, "initializing cloud layers");
    s.bottom[KSCloudLayer::KS_CLOUD_OVERCAST] = ksMakeLayerStateSet(path, "overcast.png");
    s.top[KSCloudLayer::KS_CLOUD_OVERCAST] = ksMakeLayerStateSet(path, "overcast_top.png");
    const char* single[] = {nullptr, "broken.png", "scattered.png", "few.png", "cirrus.png"};
    for (int c = KSCloudLayer::KS_CLOUD_BROKEN; c <= KSCloudLayer::KS_CLOUD_CIRRUS; ++c) {
        osg::StateSet* ss = ksMakeLayerStateSet(path, single[c]);
        s.bottom[c] = ss;
        s.top[c] = ss;
    }
    auto* factory = keelson::StateAttributeFactory::instance();
    for (int c = 0; c < KSCloudLayer::KS_CLOUD_CLEAR; ++c) {
        // Sides that share one set are split before the cull faces are set, otherwise the second
        // call would overwrite the first. The shallow clone still shares the texture.
        if (s.bottom[c] == s.top[c])
            s.top[c] = static_cast<osg::StateSet*>(s.bottom[c]->clone(osg::CopyOp::SHALLOW_COPY));
        s.bottom[c]->setAttribute(factory->getCullFaceFront());
        s.top[c]->setAttribute(factory->getCullFaceBack());
    }
    s.initialised = true;
}

} // namespace

const std::string& KSCloudLayer::coverageName(int coverage)
{
    // Clear and values out of range both give "clear", which keeps the index below within the
    // array.
    if (coverage < 0 || coverage > KS_CLOUD_CIRRUS)
        return kCoverageNames[KS_CLOUD_CLEAR];
    return kCoverageNames[size_t(coverage)];
}

int KSCloudLayer::coverageFromName(const std::string& name)
{
    for (int c = 0; c < KS_CLOUD_CLEAR; ++c)
        if (name == kCoverageNames[size_t(c)])
            return c;
    return KS_CLOUD_CLEAR;
}

KSCloudLayer::KSCloudLayer(const KSPath& texturePath) : texture_path(texturePath)
{
    layer_root = new osg::Switch;
    layer_switch = new osg::Switch;
    group_top = new osg::Group;
    group_bottom = new osg::Group;
    layer_transform = new osg::MatrixTransform;
    cloud_field = new KSCloudField;

    // The child order matters: set_enable3dClouds uses 0 for the flat layer and 1 for the 3D
    // field, and reposition uses 0 for the underside and 1 for the top.
    layer_root->addChild(layer_switch.get(), true);
    layer_root->addChild(cloud_field->getNode(), false);
    layer_switch->addChild(group_bottom.get(), true);
    layer_switch->addChild(group_top.get(), true);
    // One mesh hangs under both groups, and their state sets decide which side of it is culled.
    group_top->addChild(layer_transform.get());
    group_bottom->addChild(layer_transform.get());

    osg::StateSet* ss = layer_switch->getOrCreateStateSet();
    ss->setDataVariance(osg::Object::DYNAMIC);
    ss->setRenderBinDetails(9, "DepthSortedBin");
    layer_texmat = new osg::TexMat;
    ss->setTextureAttribute(0, layer_texmat.get());
    ss->setMode(GL_CULL_FACE, osg::StateAttribute::ON);

    osg::ref_ptr<osg::TexEnvCombine> combine0 = new osg::TexEnvCombine;
    combine0->setCombine_RGB(osg::TexEnvCombine::MODULATE);
    combine0->setSource0_RGB(osg::TexEnvCombine::PREVIOUS);
    combine0->setOperand0_RGB(osg::TexEnvCombine::SRC_COLOR);
    combine0->setSource1_RGB(osg::TexEnvCombine::TEXTURE0);
    combine0->setOperand1_RGB(osg::TexEnvCombine::SRC_COLOR);
    combine0->setCombine_Alpha(osg::TexEnvCombine::MODULATE);
    combine0->setSource0_Alpha(osg::TexEnvCombine::PREVIOUS);
    combine0->setOperand0_Alpha(osg::TexEnvCombine::SRC_ALPHA);
    combine0->setSource1_Alpha(osg::TexEnvCombine::TEXTURE0);
    combine0->setOperand1_Alpha(osg::TexEnvCombine::SRC_ALPHA);
    ss->setTextureAttribute(0, combine0.get());

    // Unit 1 multiplies the result of unit 0 by a constant that repaint sets, which tints the
    // layer without touching its vertices.
    layer_combiner = new osg::TexEnvCombine;
    layer_combiner->setDataVariance(osg::Object::DYNAMIC);
    layer_combiner->setCombine_RGB(osg::TexEnvCombine::MODULATE);
    layer_combiner->setSource0_RGB(osg::TexEnvCombine::PREVIOUS);
    layer_combiner->setOperand0_RGB(osg::TexEnvCombine::SRC_COLOR);
    layer_combiner->setSource1_RGB(osg::TexEnvCombine::CONSTANT);
    layer_combiner->setOperand1_RGB(osg::TexEnvCombine::SRC_COLOR);
    layer_combiner->setCombine_Alpha(osg::TexEnvCombine::MODULATE);
    layer_combiner->setSource0_Alpha(osg::TexEnvCombine::PREVIOUS);
    layer_combiner->setOperand0_Alpha(osg::TexEnvCombine::SRC_ALPHA);
    layer_combiner->setSource1_Alpha(osg::TexEnvCombine::CONSTANT);
    layer_combiner->setOperand1_Alpha(osg::TexEnvCombine::SRC_ALPHA);
    ss->setTextureAttribute(1, layer_combiner.get());
    // Fixed-function texturing skips a unit with no texture enabled, so the white texture is there
    // for the combiner to run; its texels are not used.
    ss->setTextureMode(1, GL_TEXTURE_2D, osg::StateAttribute::ON);
    ss->setTextureAttribute(1, keelson::StateAttributeFactory::instance()->getWhiteTexture());

    // Layers made within the same ten minutes start with the same texture offsets.
    ksSeedRandom(uint32_t(std::time(nullptr) / 600));
    const float first = float(ksRandom());
    const float second = float(ksRandom());
    base[0] = second;
    base[1] = first;

    // Comes last because it needs the transform, the texture matrix and the offsets set above.
    rebuild();
}

KSCloudLayer::~KSCloudLayer() = default;

void KSCloudLayer::setMaxAlpha(double a)
{
    max_alpha = std::clamp(a, 0.0, 1.0);
}

void KSCloudLayer::set_coverage(int coverage)
{
    if (coverage == layer_coverage)
        return;
    layer_coverage = coverage;
    rebuild();
}

void KSCloudLayer::set_elevation(float elevationM, bool setSpan)
{
    layer_asl = elevationM;
    if (setSpan) {
        // The two cases meet at 4000, where both give 40000; at 6000 the span is 60000.
        const float span = elevationM > 4000.0f ? elevationM * 10.0f : 40000.0f;
        if (span != layer_span) {
            layer_span = span;
            rebuild();
        }
    }
}

void KSCloudLayer::set_span(float spanM)
{
    if (spanM == layer_span)
        return;
    layer_span = spanM;
    rebuild();
}

void KSCloudLayer::set_enable3dClouds(bool enable)
{
    // The field is tested at the time of the call: enabling it before it holds a cloud leaves the
    // flat layer showing until the next call.
    if (enable && cloud_field->isDefined3D()) {
        layer_root->setValue(0, false);
        layer_root->setValue(1, true);
    } else {
        layer_root->setValue(0, true);
        layer_root->setValue(1, false);
    }
}

void KSCloudLayer::rebuild()
{
    ++rebuilds;
    LayerStates& states = layerStates();
    if (!states.initialised)
        initLayerStates(texture_path);

    scale = 4000.0f;
    layer_texmat->setMatrix(osg::Matrix::translate(base[0], base[1], 0.0));

    // The mesh reaches layer_span to each side of its centre, so one texture repeat covers 2 *
    // scale. A span of 40000 gives 10 repeats over 80000, one per 8000.
    const float ts = layer_span / scale;
    const float r = layer_asl + 6378155.0f;
    // How far a circle of radius r falls away at half a span from its top: about 31 for a span of
    // 40000.
    const float drop = r - r * std::cos(layer_span / (2.0f * r));
    osg::Vec3f points[5][5];
    osg::Vec2f tex[5][5];
    osg::Vec4f colour[5][5];
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 5; ++k) {
            // The sines run 0, 0.71, 1, 0.71, 0 over the five points, so the centre lies at height
            // 0, the middle of an edge one drop lower and a corner two.
            points[i][k].set(float(i - 2) * layer_span / 2.0f, float(k - 2) * layer_span / 2.0f,
                             (std::sin(float(i) * 0.7853982f) + std::sin(float(k) * 0.7853982f) - 2.0f) * drop);
            tex[i][k].set(float(i) * ts / 4.0f, float(k) * ts / 4.0f);
            const bool borderI = i == 0 || i == 4, borderK = k == 0 || k == 4;
            // Corners are fully transparent and edges nearly so, which fades the layer out towards
            // the rim of the mesh.
            const float a = (borderI && borderK) ? 0.0f : (borderI || borderK) ? 0.15f : 1.0f;
            colour[i][k].set(1.0f, 1.0f, 1.0f, a);
        }
    }
    for (int j = 0; j < 4; ++j) {
        if (layer_geodes[j])
            layer_transform->removeChild(layer_geodes[j].get());
        layer_colors[j] = new osg::Vec4Array;
        layer_vertices[j] = new osg::Vec3Array;
        layer_texcoords[j] = new osg::Vec2Array;
        for (int k = 0; k < 5; ++k) {
            // Alternating between rows j and j + 1 gives the zigzag order a triangle strip needs:
            // 5 pairs, 10 vertices. Neighbouring strips repeat the row they share with the same
            // values, so no gap opens.
            for (int i = j; i <= j + 1; ++i) {
                layer_vertices[j]->push_back(points[i][k]);
                layer_texcoords[j]->push_back(tex[i][k]);
                layer_colors[j]->push_back(colour[i][k]);
            }
        }
        const std::string name = "Cloud Layer (" + std::to_string(j) + ")";
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setName(name);
        geometry->setUseDisplayList(false);
        geometry->setVertexArray(layer_vertices[j].get());
        geometry->setColorArray(layer_colors[j].get(), osg::Array::BIND_PER_VERTEX);
        geometry->setTexCoordArray(0, layer_texcoords[j].get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 10));
        layer_geodes[j] = new osg::Geode;
        layer_geodes[j]->setName(name);
        layer_geodes[j]->addDrawable(geometry.get());
        layer_transform->addChild(layer_geodes[j].get());
    }

    if (layer_coverage >= 0 && layer_coverage < KS_CLOUD_CLEAR && states.top[layer_coverage]) {
        // Each layer needs its own clones because reposition writes bin numbers taken from the
        // layer's height into them; in a shared set one layer would overwrite another's.
        osg::StateSet* top = static_cast<osg::StateSet*>(states.top[layer_coverage]->clone(osg::CopyOp::SHALLOW_COPY));
        osg::StateSet* bottom =
            static_cast<osg::StateSet*>(states.bottom[layer_coverage]->clone(osg::CopyOp::SHALLOW_COPY));
        top->setDataVariance(osg::Object::DYNAMIC);
        bottom->setDataVariance(osg::Object::DYNAMIC);
        group_top->setStateSet(top);
        group_bottom->setStateSet(bottom);
    }
}

bool KSCloudLayer::repaint(const osg::Vec3f& cloudColor)
{
    if (!layer_combiner)
        return false;
    layer_combiner->setConstantColor(osg::Vec4(cloudColor, alpha));
    return true;
}

bool KSCloudLayer::reposition(const osg::Vec3f& p, const osg::Vec3f& up, double lon, double lat, double alt,
                              double dt)
{
    if (layer_coverage != KS_CLOUD_CLEAR) {
        // Once the viewer is above the base, the mesh is lifted by the thickness to stand at the
        // layer's top.
        const float offset = alt > layer_asl ? layer_asl + layer_thickness : layer_asl;
        osg::Vec3f n = up;
        n.normalize();
        const osg::Vec3f position = p + n * offset;
        // With row vectors the tilt comes first, then the turn by longitude, then the move. This
        // takes the mesh's z to the local up, its x to south and its y to east, the axes the
        // texture offsets below count in.
        layer_transform->setMatrix(osg::Matrix::rotate(osg::PI_2 - lat, osg::Vec3(0, 1, 0))
                                   * osg::Matrix::rotate(lon, osg::Vec3(0, 0, 1)) * osg::Matrix::translate(position));
        // Bins draw in rising order, which puts the farther layer first for blending. Seen from
        // below, layers at 1000 and 3000 get -1000 and -3000, so the upper one is drawn first;
        // from above, 1000 comes before 3000.
        group_bottom->getOrCreateStateSet()->setRenderBinDetails(-int(layer_asl), "RenderBin");
        group_top->getOrCreateStateSet()->setRenderBinDetails(int(layer_asl), "RenderBin");
        if (alt <= layer_asl) {
            layer_switch->setValue(0, true);
            layer_switch->setValue(1, false);
        } else if (alt >= layer_asl + layer_thickness) {
            layer_switch->setValue(0, false);
            layer_switch->setValue(1, true);
        } else {
            // Between the base and the top neither side is drawn.
            layer_switch->setValue(0, false);
            layer_switch->setValue(1, false);
        }

        // All zeros stand for no earlier position. Starting from the current one avoids a huge
        // first step from longitude and latitude zero.
        if (last_lon == 0.0 && last_lat == 0.0 && last_alt == 0.0) {
            last_lon = lon;
            last_lat = lat;
        }
        const double w = speed * dt;
        if (lon != last_lon || lat != last_lat || w != 0.0) {
            const KSGeod from = KSGeod::fromRad(last_lon, last_lat);
            const KSGeod to = KSGeod::fromRad(lon, lat);
            double course = 0.0, back = 0.0, dist = 0.0;
            // The NaN set on failure makes the last good course stand in below.
            if (!KSGeodesy::inverse(from, to, course, back, dist))
                course = std::nan("");
            double c = course * 0.01745329238474369;
            if (std::isnan(c))
                c = last_course;
            else
                last_course = c;
            if (!std::isfinite(dist))
                dist = 0.0;
            double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
            if (dist > 0.0) {
                // The mesh moves with the viewer, so the texture has to shift to stay put over the
                // ground. Travelling 2000 north gives ax = -2000, which changes the s offset by
                // -2000 / 8000 = -0.25.
                ax = -std::cos(c) * dist;
                ay = std::sin(c) * dist;
            }
            if (w > 0.0) {
                // The direction is where the wind blows from. For 0, theta is 180 degrees and the
                // s offset falls, which slides the pattern south.
                const double theta = (180.0 - direction) * osg::PI / 180.0;
                bx = std::cos(theta) * w;
                by = std::sin(theta) * w;
            }
            double s = base[0] + (ax + bx) / (2.0 * scale);
            double t = base[1] + (ay + by) / (2.0 * scale);
            // Whole repeats make no visible difference, so just the fraction is kept: -1.25
            // becomes -0.25. NaN and values of 10 or more either way fail the test and restart the
            // offset at 0.
            auto reduce = [&](double v) {
                if (v > -10.0 && v < 10.0)
                    return v - std::trunc(v);
                KS_LOG(KS_ASTRO, KS_DEBUG, "Error: base = " << s << "," << t << " course = " << c << " dist = " << dist);
                return 0.0;
            };
            base[0] = float(reduce(s));
            base[1] = float(reduce(t));
            layer_texmat->setMatrix(osg::Matrix::translate(base[0], base[1], 0.0));
            last_lon = lon;
            last_lat = lat;
        }
    }
    // Runs for a clear layer too and with the same wind, so the 3D field keeps following while the
    // flat layer is skipped.
    cloud_field->reposition(p, up, lon, lat, dt, int(layer_asl), speed, direction);
    return true;
}
