/*
 * Places bodies as points from their right ascension and declination in radians, then sets their
 * alpha from magnitude and sun angle. build keeps the colour array that repaint later overwrites
 * in place, so both need the same bodies in the same order. While phase and cutoff stay the same,
 * repaint leaves the colours alone.
 */
#include "keelson/scene/sky/stars.hpp"

#include "keelson/scene/sky/background_state.hpp"

#include <osg/Geometry>

#include <algorithm>
#include <cmath>

namespace {

// Rows must stay in falling order of angle, from 108 degrees down to 95.5, because repaint takes
// the first one the sun has passed.
struct StarPhase {
    double above;  // sun angle from the zenith, radians
    int phase;
    double cutoff;
    double factor;
};

// Deeper dusk (greater sun angle) shows fainter bodies.
constexpr StarPhase kPhases[] = {
    {1.8849555921538759, 0, 6.2, 1.0}, {1.7802358370342162, 1, 5.4, 1.0}, {1.7278759594743862, 2, 4.7, 1.0},
    {1.7016960206944713, 3, 3.1, 0.95}, {1.6929693744344996, 4, 2.4, 0.9}, {1.684242728174528, 5, 1.8, 0.85},
    {1.6755160819145563, 6, 1.2, 0.8}, {1.6667894356545847, 7, 0.6, 0.75},
};

} // namespace

KSStars::KSStars(KSPropertyNode* props)
{
    // The node is looked up once, here; its value is read on each repaint, so a changed setting
    // takes effect at the next call.
    if (props)
        cutoff_node = props->getChild("star-magnitude-cutoff");
}

osg::Node* KSStars::build(int num, const KSVec3<double>* objs, double starDist)
{
    osg::Geode* geode = new osg::Geode;
    osg::StateSet* ss = geode->getOrCreateStateSet();
    ss->setRenderBinDetails(-9, "RenderBin");
    ksSetGlowState(ss);
    ss->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);

    num = std::max(0, num);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->reserve(size_t(num));
    star_colors = new osg::Vec4Array;
    star_colors->reserve(size_t(num));
    for (int i = 0; i < num; ++i) {
        const double ra = objs[i][0], dec = objs[i][1];
        vertices->push_back(osg::Vec3f(float(std::cos(ra) * std::cos(dec) * starDist),
                                       float(std::sin(ra) * std::cos(dec) * starDist),
                                       float(std::sin(dec) * starDist)));
        star_colors->push_back(osg::Vec4f(1, 1, 1, 1));
    }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setUseDisplayList(false);
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(star_colors.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(num)));
    geode->addDrawable(geometry.get());
    return geode;
}

bool KSStars::repaint(double sunAngle, int num, const KSVec3<double>* objs)
{
    // These values hold when no row matches, at 95.5 degrees or less. A body of magnitude -1.46
    // still gets alpha 0.7 then.
    int phase = 8;
    double cutoff = 0.0, factor = 0.7;
    for (const StarPhase& p : kPhases) {
        if (sunAngle > p.above) {
            phase = p.phase;
            cutoff = p.cutoff;
            factor = p.factor;
            break;
        }
    }
    if (cutoff_node)
        cutoff = std::min(cutoff, cutoff_node->getDoubleValue());
    if (phase == old_phase && cutoff == old_cutoff)
        return true;
    old_phase = phase;
    old_cutoff = cutoff;
    const int count = std::min(num, int(star_colors ? star_colors->size() : 0));
    for (int i = 0; i < count; ++i) {
        // Alpha runs from 0.15 of the factor just inside the cutoff to all of it at magnitude
        // -1.46. Magnitude 2 with cutoff 6.2 and factor 1 gives 4.2 / 7.66 * 0.85 + 0.15, about
        // 0.62.
        const double mag = objs[i][2];
        double alpha = 0.0;
        if (cutoff > mag)
            alpha = std::min(1.0, ((cutoff - mag) / (cutoff + 1.46) * 0.85 + 0.15) * factor);
        (*star_colors)[i].set(1, 1, 1, float(std::max(0.0, alpha)));
    }
    if (star_colors)
        star_colors->dirty();
    return true;
}
