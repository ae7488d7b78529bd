/*
 * Assembles the sky's scene graph and passes each frame's values on to its parts. The constructor
 * makes the group nodes, so cloud layers can be added before build(), while repaint() and
 * reposition() use the dome and bodies that build() creates. modify_vis() turns the set visibility
 * into an effective one, which repaint() hands to the dome, the sun and the cloud fog, so it has
 * to run before repaint() for the colours to match the current altitude. The 3D cloud settings
 * live in KSCloudField and are shared by all layers.
 */
#include "keelson/scene/sky/sky.hpp"

#include "keelson/scene/sky/local_frame.hpp"

#include <osg/Depth>

#include <algorithm>
#include <cmath>

KSSkyBodies KSSkyBodies::fromEphemeris(const KSEphemeris& ephem)
{
    KSSkyBodies b;
    b.assign(ephem);
    return b;
}

void KSSkyBodies::assign(const KSEphemeris& ephem)
{
    sun_ra = ephem.sun().rightAscension();
    sun_dec = ephem.sun().declination();
    moon_ra = ephem.moon().rightAscension();
    moon_dec = ephem.moon().declination();
    // Only the first planetCount() entries are taken, so the size of this list is the number of
    // planets that build() and repaint() pass on.
    planets.assign(ephem.planets().begin(), ephem.planets().begin() + ephem.planetCount());
    stars.assign(ephem.stars().begin(), ephem.stars().end());
}

KSSky::KSSky()
{
    pre_root = new osg::Group;
    pre_root->setNodeMask(0x800);
    // The last argument turns depth writes off, so scenery drawn later is not hidden by the sky,
    // however far away it is.
    osg::ref_ptr<osg::Depth> depth = new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false);
    pre_root->getOrCreateStateSet()->setAttribute(depth.get());
    pre_transform = new osg::Group;
    pre_root->addChild(pre_transform.get());
    cloud_root = new osg::Switch;
    cloud_root->setName("KSSky-cloud-root");
    cloud_root->setNodeMask(0x1000);
    celestial_transform = new osg::MatrixTransform;
}

KSSky::~KSSky() = default;

// Expects set_texture_path() to have been called, since the moon and the sun load from that path.
// Call it once: children are appended, not replaced.
void KSSky::build(double hRadius, double vRadius, double sunSize, double moonSize, const KSSkyBodies& bodies,
                  KSPropertyNode* envNode, const osgDB::Options* options)
{
    // The group is detached while it is filled and attached again at the end, so the pre-root
    // never holds a half-built sky.
    pre_root->removeChild(pre_transform.get());
    dome = new KSSkyDome;
    pre_transform->addChild(dome->build(hRadius, vRadius, options));
    // Planets, stars, moon and sun share this transform and turn together with sidereal time. The
    // dome stays outside it and gets its own reposition().
    pre_transform->addChild(celestial_transform.get());

    planets = new KSStars;
    celestial_transform->addChild(planets->build(int(bodies.planets.size()), bodies.planets.data(), hRadius));
    stars = new KSStars(envNode);
    celestial_transform->addChild(stars->build(int(bodies.stars.size()), bodies.stars.data(), hRadius));
    moon = new KSMoon;
    celestial_transform->addChild(moon->build(texture_path, moonSize));
    oursun = new KSSun;
    celestial_transform->addChild(oursun->build(texture_path, sunSize, envNode));
    pre_root->addChild(pre_transform.get());
}

void KSSky::add_cloud_layer(KSCloudLayer* layer)
{
    // The list takes a reference, so a newly allocated layer can be passed in directly. The order
    // of adding is the index used by get_cloud_layer().
    cloud_layers.emplace_back(layer);
    cloud_root->addChild(layer->getNode(), true);
    layer->set_enable3dClouds(clouds_3d_enabled);
}

void KSSky::modify_vis(float alt, float)
{
    // Starts from the set visibility on each call, so reductions from earlier frames do not build
    // up.
    float eff = visibility;
    for (auto& layer : cloud_layers) {
        const float asl = layer->get_elevation();
        const float thickness = layer->get_thickness();
        const float transition = layer->get_transition();
        const int coverage = layer->getCoverage();
        float ratio = 1.0f;
        // ratio is 1 away from the layer, 0 inside it, and linear across the transition on either
        // side. With base 1000, thickness 200 and transition 100, altitudes 950 and 1250 both give
        // 0.5. A transition of 0 never divides by zero, because the branches before each division
        // then cover every altitude.
        if (coverage == KSCloudLayer::KS_CLOUD_CLEAR || alt < asl - transition)
            ratio = 1.0f;
        else if (alt < asl)
            ratio = (asl - alt) / transition;
        else if (alt < asl + thickness)
            ratio = 0.0f;
        else if (alt < asl + thickness + transition)
            ratio = (alt - asl - thickness) / transition;
        else
            ratio = 1.0f;
        // Layers with a defined 3D field are left out: neither their alpha nor the visibility is
        // changed by the ratio.
        if (coverage != KSCloudLayer::KS_CLOUD_CLEAR && !layer->getLayer3D()->isDefined3D()) {
            if (coverage == KSCloudLayer::KS_CLOUD_FEW || coverage == KSCloudLayer::KS_CLOUD_SCATTERED) {
                // Thin cover fades the layer itself and leaves the visibility alone: a ratio of
                // 0.25 gives alpha 0.5, and from 0.5 upward alpha is 1, capped by the layer's
                // maximum.
                layer->setAlpha(float(std::min(layer->getMaxAlpha(), double(std::clamp(2.0f * ratio, 0.0f, 1.0f)))));
            } else {
                layer->setAlpha(float(std::min(layer->getMaxAlpha(), 1.0)));
                // Denser cover keeps its alpha and cuts the visibility, so a set 20000 at ratio
                // 0.5 becomes 10000. Several such layers multiply.
                eff *= ratio;
            }
        }
        // Inside a dense layer the product is 0, and this floor replaces it with the layer's own
        // visibility. It applies to every layer, whatever its coverage.
        eff = std::max(eff, layer->get_visibility());
    }
    effective_visibility = eff;
}

bool KSSky::repaint(const KSSkyColor& sc, const KSSkyBodies& bodies)
{
    dome->repaint(sc.sky_color, sc.fog_color, sc.sun_angle, effective_visibility);
    stars->repaint(sc.sun_angle, int(bodies.stars.size()), bodies.stars.data());
    planets->repaint(sc.sun_angle, int(bodies.planets.size()), bodies.planets.data());
    oursun->repaint(sc.sun_angle, effective_visibility);
    moon->repaint(sc.moon_angle);
    for (auto& layer : cloud_layers)
        if (layer->getCoverage() != KSCloudLayer::KS_CLOUD_CLEAR)
            layer->repaint(sc.cloud_color);
    // The fog is set through a static call for all cloud fields, so once after the loop is enough.
    KSCloudField::updateFog(effective_visibility, osg::Vec4f(sc.fog_color, 1.0f));
    return true;
}

bool KSSky::reposition(const KSSkyState& st, const KSSkyBodies& bodies, double dt)
{
    // One sidereal hour is 15 degrees: 6 hours give 90 degrees, or pi/2 radians.
    const double angle = st.gst * 15.0 * osg::PI / 180.0;
    const KSVec3<double> zero = KSVec3<double>::fromGeod(KSGeod::fromRad(st.pos_lon, st.pos_lat));
    const osg::Vec3f zeroElev(float(zero.x()), float(zero.y()), float(zero.z()));
    const osg::Vec3f up = osg::Vec3f(ksLocalUp(st.pos_lon, st.pos_lat));

    dome->reposition(zeroElev, st.altitude, st.pos_lon, st.pos_lat, st.spin);
    // In this row-vector order the rotation applies first and the translation second, so the
    // bodies turn about the viewer and then move with the viewer's position. Swapped, they would
    // swing around the origin instead.
    celestial_transform->setMatrix(osg::Matrix::rotate(angle, osg::Vec3(0, 0, -1))
                                   * osg::Matrix::translate(st.pos.x(), st.pos.y(), st.pos.z()));
    oursun->reposition(bodies.sun_ra, bodies.sun_dec, st.sun_dist, st.pos_lat, st.altitude, st.sun_angle);
    moon->reposition(bodies.moon_ra, bodies.moon_dec, st.moon_dist);
    for (auto& layer : cloud_layers) {
        // A layer is switched off only when it has neither flat cover nor a 3D field; a clear
        // layer with a 3D field still has to follow the viewer.
        if (layer->getCoverage() == KSCloudLayer::KS_CLOUD_CLEAR && !layer->getLayer3D()->isDefined3D())
            layer->getNode()->setAllChildrenOff();
        else
            layer->reposition(zeroElev, up, st.pos_lon, st.pos_lat, st.altitude, dt);
    }
    return true;
}

// Switches the layers as children of the cloud root. reposition() switches the children inside a
// layer's own node, so the two do not overwrite each other.
void KSSky::set_clouds_enabled(bool enabled)
{
    if (enabled)
        cloud_root->setAllChildrenOn();
    else
        cloud_root->setAllChildrenOff();
}

// The range setters below call this because existing fields have to be given the new shared
// values.
void KSSky::applyRanges()
{
    for (auto& layer : cloud_layers)
        layer->getLayer3D()->applyVisAndLoDRange();
}

double KSSky::get_3dCloudDensity() const { return KSCloudField::getDensity(); }
void KSSky::set_3dCloudDensity(double d) { KSCloudField::setDensity(float(d)); }
float KSSky::get_3dCloudVisRange() const { return KSCloudField::getVisRange(); }
void KSSky::set_3dCloudVisRange(float r) { KSCloudField::setVisRange(r); applyRanges(); }
float KSSky::get_3dCloudImpostorDistance() const { return KSCloudField::getImpostorDistance(); }
void KSSky::set_3dCloudImpostorDistance(float r) { KSCloudField::setImpostorDistance(r); applyRanges(); }
float KSSky::get_3dCloudLoD1Range() const { return KSCloudField::getLoD1Range(); }
// The range is cut to whole units before it is stored, so 1500.9 becomes 1500; the second range
// works the same way.
void KSSky::set_3dCloudLoD1Range(float r) { KSCloudField::setLoD1Range(int(r)); applyRanges(); }
float KSSky::get_3dCloudLoD2Range() const { return KSCloudField::getLoD2Range(); }
void KSSky::set_3dCloudLoD2Range(float r) { KSCloudField::setLoD2Range(int(r)); applyRanges(); }
bool KSSky::get_3dCloudWrap() const { return KSCloudField::getWrap(); }
void KSSky::set_3dCloudWrap(bool w) { KSCloudField::setWrap(w); }
bool KSSky::get_3dCloudUseImpostors() const { return KSCloudField::getUseImpostors(); }
void KSSky::set_3dCloudUseImpostors(bool u) { KSCloudField::setUseImpostors(u); }
