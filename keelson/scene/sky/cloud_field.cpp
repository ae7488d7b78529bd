/*
 * Sorts clouds into a tree of transforms and level-of-detail groups and keeps that field near the
 * viewer. The path from the root runs through the field transform (ground anchor and attitude),
 * the altitude transform (layer height) and the placed root down to the groups and clouds. A map
 * by identifier also holds each cloud's transform, so a cloud can leave the tree and be put back
 * elsewhere. The first cloud added sets the anchor; reposition then drifts it with the wind and
 * wraps or re-centres the field.
 */
#include "keelson/scene/sky/cloud_field.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/sky/local_frame.hpp"

#include <osg/LOD>
#include <osgSim/Impostor>

#include <cmath>
#include <vector>

float KSCloudField::density = 1.0f;
float KSCloudField::view_distance = 20000.0f;
float KSCloudField::impostor_distance = 15000.0f;
float KSCloudField::lod1_range = 8000.0f;
float KSCloudField::lod2_range = 4000.0f;
bool KSCloudField::wrap = true;
bool KSCloudField::use_impostors = false;
// These counters feed only the debug message in addCloudToTree. impostorcount counts level-1
// groups of either kind.
int KSCloudField::impostorcount = 0;
int KSCloudField::lodcount = 0;
int KSCloudField::cloudcount = 0;

namespace {

osg::Vec3d cartOf(double lonRad, double latRad, double elevM)
{
    KSVec3<double> c = KSGeodesy::geodToCart(KSGeod::fromRadM(lonRad, latRad, elevM));
    return {c.x(), c.y(), c.z()};
}

KSGeod geodOf(const osg::Vec3d& cart)
{
    return KSGeodesy::cartToGeod(KSVec3<double>(cart.x(), cart.y(), cart.z()));
}

// The first child of `group` whose bounding centre lies within `range` of `p`.
osg::LOD* findGroupNear(osg::Group* group, const osg::Vec3f& p, float range)
{
    // Takes the first match, not the nearest, so the grouping depends on the order in which clouds
    // arrive. The groups have no transform of their own, so p and the bounds are in the same
    // frame.
    for (unsigned i = 0; i < group->getNumChildren(); ++i) {
        auto* lod = dynamic_cast<osg::LOD*>(group->getChild(i));
        if (lod && (lod->getBound().center() - p).length2() < range * range)
            return lod;
    }
    return nullptr;
}

} // namespace

KSCloudField::KSCloudField()
{
    field_root = new osg::Group;
    field_root->setName("3D Cloud field root");
    osg::StateSet* ss = field_root->getOrCreateStateSet();
    ss->setRenderBinDetails(9, "DepthSortedBin");
    ss->setAttributeAndModes(getFog(), osg::StateAttribute::ON);
    field_transform = new osg::PositionAttitudeTransform;
    altitude_transform = new osg::PositionAttitudeTransform;
    placed_root = new osg::Group;
    field_root->addChild(field_transform.get());
    field_transform->addChild(altitude_transform.get());
    altitude_transform->addChild(placed_root.get());
    impostorcount = 0;
    lodcount = 0;
    cloudcount = 0;
}

KSCloudField::~KSCloudField() = default;

osg::Fog* KSCloudField::getFog()
{
    static osg::ref_ptr<osg::Fog> fog = [] {
        osg::ref_ptr<osg::Fog> f = new osg::Fog;
        f->setMode(osg::Fog::EXP2);
        f->setDataVariance(osg::Object::DYNAMIC);
        return f;
    }();
    return fog.get();
}

void KSCloudField::updateFog(double visibility, const osg::Vec4f& colour)
{
    osg::Fog* fog = getFog();
    // Zero, negative and NaN visibility count as 1, which keeps the division defined.
    const double v = visibility > 0.0 ? visibility : 1.0;
    // EXP2 fog leaves exp(-(density * d)^2) of a colour at distance d, so this density leaves 1 %
    // at the visibility range. For 10000 it is 2.146 / 10000, about 0.000215.
    fog->setDensity(float(std::sqrt(-std::log(0.01)) / v));
    fog->setColor(colour);
}

bool KSCloudField::addCloud(float lon, float lat, float alt, int index, osg::Geode* geode)
{
    return addCloud(lon, lat, alt, 0.0f, 0.0f, index, geode);
}

bool KSCloudField::addCloud(float lon, float lat, float alt, float x, float y, int index, osg::Geode* geode)
{
    // After a false return the pointer is good only if the caller holds a reference of its own.
    osg::ref_ptr<osg::Geode> keep = geode;  // dropped when refused
    if (cloud_hash.count(index))
        return false;
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    if (geode)
        transform->addChild(geode);
    addCloudToTree(transform.get(), lon, lat, alt, x, y);
    cloud_hash[index] = transform;
    return true;
}

bool KSCloudField::deleteCloud(int identifier)
{
    auto it = cloud_hash.find(identifier);
    if (it == cloud_hash.end())
        return false;
    removeCloudFromTree(it->second.get());
    cloud_hash.erase(it);
    return true;
}

bool KSCloudField::repositionCloud(int identifier, float lon, float lat, float alt)
{
    return repositionCloud(identifier, lon, lat, alt, 0.0f, 0.0f);
}

bool KSCloudField::repositionCloud(int identifier, float lon, float lat, float alt, float x, float y)
{
    auto it = cloud_hash.find(identifier);
    if (it == cloud_hash.end())
        return false;
    // The map's reference keeps the transform and its geode alive between the two calls.
    removeCloudFromTree(it->second.get());
    addCloudToTree(it->second.get(), lon, lat, alt, x, y);
    return true;
}

void KSCloudField::clear()
{
    // The anchor is not reset, so clouds added later are placed against the old one.
    for (auto& entry : cloud_hash)
        removeCloudFromTree(entry.second.get());
    cloud_hash.clear();
}

osg::PositionAttitudeTransform* KSCloudField::getCloud(int identifier) const
{
    auto it = cloud_hash.find(identifier);
    return it == cloud_hash.end() ? nullptr : it->second.get();
}

void KSCloudField::addCloudToTree(osg::PositionAttitudeTransform* transform, float lon, float lat, float alt, float x,
                                  float y)
{
    // The altitude comes in feet: 1000 becomes 304.8 m.
    KSGeod geod = KSGeod::fromDegM(lon, lat, double(alt) * 0.3048);
    if (x != 0.0f || y != 0.0f) {
        // x points east and y north: (50000, 0) gives course 90 and (0, 50000) gives course 0.
        const float course = 90.0f - float(std::atan2(y, x) * 57.29577951308232);
        const double dist = std::sqrt(double(x) * x + double(y) * y);
        KSGeod end = KSGeodesy::direct(geod, course, dist);
        end.setElevationM(double(float(alt)) * 0.3048);
        geod = end;
    }
    // A position that is not finite falls back to longitude and latitude zero, because a NaN would
    // spread up through the bounding spheres above it.
    if (!std::isfinite(geod.getLongitudeRad()) || !std::isfinite(geod.getLatitudeRad()))
        geod = KSGeod::fromDegM(0.0, 0.0, double(alt) * 0.3048);
    addCloudToTree(transform, cartOf(geod.getLongitudeRad(), geod.getLatitudeRad(), geod.getElevationM()));
}

void KSCloudField::addCloudToTree(osg::PositionAttitudeTransform* transform, const osg::Vec3d& c)
{
    // A zero reference means no anchor yet; it is the Earth's centre, which no ground point can
    // equal. The anchor becomes the point at elevation 0 under the first cloud.
    if (reference == osg::Vec3f(0, 0, 0)) {
        const KSGeod g = geodOf(c);
        const osg::Vec3d ground = cartOf(g.getLongitudeRad(), g.getLatitudeRad(), 0.0);
        field_transform->setPosition(ground);
        field_transform->setAttitude(ksSouthEastUpFrame(g.getLongitudeRad(), g.getLatitudeRad()));
        reference = osg::Vec3f(ground);
    }
    // The subtraction is done in double before narrowing: at the size of the Earth's radius in
    // metres a float steps by 0.5, far coarser than for offsets near the anchor.
    const osg::Vec3f l = osg::Vec3f(field_transform->getAttitude().inverse() * (c - field_transform->getPosition()));

    osg::LOD* level1 = findGroupNear(placed_root.get(), l, lod1_range);
    if (!level1) {
        if (use_impostors) {
            auto* impostor = new osgSim::Impostor;
            impostor->setImpostorThreshold(impostor_distance);
            level1 = impostor;
        } else {
            level1 = new osg::LOD;
        }
        placed_root->addChild(level1);
        ++impostorcount;
    }
    osg::LOD* level2 = findGroupNear(level1, l, lod2_range);
    if (!level2) {
        level2 = new osg::LOD;
        // LOD ranges count from the eye to the group's centre, so a group gets both radii on top
        // of its clouds' range. With the defaults that is 4000 + 8000 + 20000 + 2000 = 34000,
        // against 22000 for a cloud.
        level1->addChild(level2, 0.0f, lod2_range + lod1_range + view_distance + coverage_extent);
        ++lodcount;
    }
    transform->setPosition(l);
    level2->addChild(transform, 0.0f, view_distance + coverage_extent);
    ++cloudcount;
    KS_LOG(KS_ENVIRONMENT, KS_DEBUG,
           "Impostors: " << impostorcount << " LoD: " << lodcount << " Clouds: " << cloudcount);
    level2->dirtyBound();
    level1->dirtyBound();
    field_root->dirtyBound();
}

void KSCloudField::removeCloudFromTree(osg::PositionAttitudeTransform* transform)
{
    osg::ref_ptr<osg::PositionAttitudeTransform> keep = transform;
    // The parent lists are copied because removeChild edits the originals during the loop. The
    // ref_ptr loop variables keep a group alive after its last parent lets go.
    const osg::Node::ParentList parents = transform->getParents();
    for (osg::ref_ptr<osg::Group> level2 : parents) {
        level2->removeChild(transform);
        --cloudcount;
        if (level2->getNumChildren() == 0) {
            const osg::Node::ParentList level1s = level2->getParents();
            for (osg::ref_ptr<osg::Group> level1 : level1s) {
                level1->removeChild(level2.get());
                --lodcount;
                if (level1->getNumChildren() == 0) {
                    placed_root->removeChild(level1.get());
                    --impostorcount;
                }
            }
        }
    }
}

void KSCloudField::applyVisAndLoDRange()
{
    for (unsigned i = 0; i < placed_root->getNumChildren(); ++i) {
        auto* level1 = dynamic_cast<osg::LOD*>(placed_root->getChild(i));
        if (!level1)
            continue;
        for (unsigned j = 0; j < level1->getNumChildren(); ++j) {
            // Ranges are stored per child when it is added, so changed settings reach placed
            // clouds only here. The sums must match those in addCloudToTree. Clouds are not
            // regrouped.
            level1->setRange(j, 0.0f, lod1_range + lod2_range + view_distance + coverage_extent);
            auto* level2 = dynamic_cast<osg::LOD*>(level1->getChild(j));
            if (!level2)
                continue;
            for (unsigned k = 0; k < level2->getNumChildren(); ++k)
                level2->setRange(k, 0.0f, view_distance + coverage_extent);
        }
    }
}

bool KSCloudField::reposition(const osg::Vec3f&, const osg::Vec3f&, double lon, double lat, double dt, int asl,
                              float speed, float direction)
{
    if (placed_root->getNumChildren() == 0)
        return false;
    const osg::Vec3f q = osg::Vec3f(cartOf(lon, lat, 0.0));
    const osg::Quat frame = ksSouthEastUpFrame(lon, lat);
    altitude_transform->setPosition(osg::Vec3d(0.0, 0.0, asl));

    // The wind direction is where it blows from, so half a turn is added to get the heading. The
    // axes are south and east: wind from 270 gives theta 450 degrees and a drift of (0, speed *
    // dt, 0), due east.
    const double theta = (double(direction) + 180.0) * osg::PI / 180.0;
    const osg::Vec3d drift(-std::cos(theta) * speed * dt, std::sin(theta) * speed * dt, 0.0);
    field_transform->setPosition(field_transform->getPosition() + field_transform->getAttitude() * drift);

    if (!wrap)
        return false;
    // Measures the viewer's move since the reference was last set. With a field size of 50000,
    // more than 100000 re-centres the field, more than 5000 checks each cloud, and less changes
    // nothing.
    const float distance = (reference - q).length();
    if (distance > 2.0f * fieldSize_) {
        field_transform->setPosition(osg::Vec3d(q));
        field_transform->setAttitude(frame);
        reference = q;
    } else if (distance > 0.1f * fieldSize_) {
        reference = q;
        const osg::Quat attitude = field_transform->getAttitude();
        const osg::Vec3d origin = field_transform->getPosition();
        for (auto& entry : cloud_hash) {
            osg::PositionAttitudeTransform* cloud = entry.second.get();
            const osg::Vec3d w = origin + attitude * cloud->getPosition();
            // The offset from the viewer, x south and y east. A cloud 31000 to the south passes
            // the 30000 limit and gets sx = 50000, a move north that leaves it 19000 north of the
            // viewer.
            const osg::Vec3f o = osg::Vec3f(attitude.inverse() * (w - osg::Vec3d(q)));
            float sx = 0.0f, sy = 0.0f;
            if (o.x() > 0.6f * fieldSize_)
                sx = fieldSize_;
            else if (o.x() < -0.6f * fieldSize_)
                sx = -fieldSize_;
            if (o.y() > 0.6f * fieldSize_)
                sy = -fieldSize_;
            else if (o.y() < -0.6f * fieldSize_)
                sy = fieldSize_;
            if (sx != 0.0f || sy != 0.0f) {
                removeCloudFromTree(cloud);
                const KSGeod g = geodOf(w);
                // sy goes in as x (east) and sx as y (north), the axes addCloudToTree expects, and
                // the elevation goes back to feet. Only the tree changes, so the loop over the map
                // stays valid.
                addCloudToTree(cloud, float(g.getLongitudeDeg()), float(g.getLatitudeDeg()),
                               float(g.getElevationM() / 0.3048), sy, sx);
            }
        }
    }
    field_root->getOrCreateStateSet()->setRenderBinDetails(9, "DepthSortedBin");
    return true;
}
