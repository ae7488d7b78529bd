/*
 * Turns terrain object data into the scene graph of one tile. ksLoadRVX reads a file into a
 * KSBinObject and passes it to ksTileFromObject, which has makeTileSurface build the drawable
 * surface and then hangs it, with a paged request for the details, under a transform. The object
 * changes on the way: makeTileSurface rotates its positions and normals into the tile frame, and
 * the later steps count on that. Both functions derive the rotation from gbs_center, so the
 * transform undoes the turn.
 */
#include "keelson/scene/landdb/rvx_loader.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/landdb/tile_geometry_bin.hpp"
#include "keelson/scene/material/matlib.hpp"

#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osgUtil/Simplifier>

#include <cmath>
#include <limits>

namespace keelson {

namespace {

/// The loader's settings, at their defaults without options or property tree.
struct LoadSettings {
    bool simplifyNear = false;
    bool simplifyFar = false;
    double ratio = 0.001;
    double maxLength = 1000;
    double maxError = 2000;
    double rough = 9000;
    double expiry = 180;
    bool useVBOs = false;
};

LoadSettings readSettings(const KSReaderWriterOptions* options)
{
    LoadSettings s;
    // Null options leave every default in place; options without a property tree still decide the
    // vertex buffer setting.
    if (!options)
        return s;
    s.useVBOs = options->getPluginStringData("Keelson::USE_VBOS") == "ON";
    if (const KSPropertyNode* props = options->getPropertyRoot()) {
        s.simplifyNear = props->getBoolValue("/sim/rendering/terrain/simplifier/enabled-near", false);
        s.simplifyFar = props->getBoolValue("/sim/rendering/terrain/simplifier/enabled-far", false);
        s.ratio = props->getDoubleValue("/sim/rendering/terrain/simplifier/ratio", 0.001);
        s.maxLength = props->getDoubleValue("/sim/rendering/terrain/simplifier/max-length", 1000);
        s.maxError = props->getDoubleValue("/sim/rendering/terrain/simplifier/max-error", 2000);
        s.rough = props->getDoubleValue("/sim/rendering/static-lod/rough", 9000);
        s.expiry = props->getDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 180);
    }
    // Simplifying the near terrain simplifies the far terrain too.
    s.simplifyFar = s.simplifyFar || s.simplifyNear;
    // Three combinations remain: both off, both on, or far alone. Unequal flags therefore mean
    // that only the far terrain is simplified.
    return s;
}

void simplify(osg::Node& node, const LoadSettings& s)
{
    // The constructor takes ratio, error, length, which is not the order of the fields. All three
    // are doubles, so a swapped pair would compile unnoticed.
    osgUtil::Simplifier simplifier(s.ratio, s.maxError, s.maxLength);
    node.accept(simplifier);
}

} // namespace

KSQuat<double> tileOrientation(const KSVec3<double>& centre)
{
    const KSGeod geod = KSGeodesy::cartToGeod(centre);
    // The local horizontal frame (x north, y east, z down), turned half a turn about its x
    // axis: z up, y west.
    return KSQuat<double>::fromLonLat(geod.getLongitudeRad(), geod.getLatitudeRad()) *
           KSQuat<double>::fromYawPitchRoll(0, 0, M_PI);
}

// Call this once per object: the turn is done in place, and a second call would turn the data
// again.
osg::ref_ptr<osg::Node> makeTileSurface(KSBinObject& obj, const KSReaderWriterOptions* options, bool& ok,
                                        osg::ref_ptr<KSMaterialCache>* cacheOut)
{
    const LoadSettings settings = readSettings(options);
    const KSVec3<double> centre = obj.gbs_center;
    const KSQuat<double> q = tileOrientation(centre);

    osg::ref_ptr<KSMaterialCache> cache;
    if (options) {
        KSSharedPtr<KSMaterialLib> matlib = options->getMaterialLib();
        if (matlib.get())
            cache = matlib->generateMatCache(KSGeodesy::cartToGeod(centre));
    }

    // No centre is subtracted, so the nodes have to be offsets from gbs_center already; the tile's
    // transform adds the centre back.
    for (KSVec3<double>& p : obj.nodes)
        p = q.rotateBack(p);
    const KSQuat<float> qf(float(q.x()), float(q.y()), float(q.z()), float(q.w()));
    for (KSVec3<float>& n : obj.normals)
        n = qf.rotateBack(n);

    osg::ref_ptr<KSTileGeometryBin> bins = new KSTileGeometryBin;
    ok = bins->addSurfaceGroups(obj, cache.get());
    // Handed out before the check, so the caller gets the cache even when the binning fails. It is
    // null without options or a material library.
    if (cacheOut)
        *cacheOut = cache;
    if (!ok)
        return nullptr;
    return bins->surfaceNode(cache.get(), settings.useVBOs);
}

osg::ref_ptr<osg::Node> ksLoadRVX(const std::string& path, const KSReaderWriterOptions* options)
{
    KSBinObject obj;
    if (!obj.read_bin(KSPath(path)))
        return nullptr;
    return ksTileFromObject(obj, path, options);
}

osg::ref_ptr<osg::Node> ksTileFromObject(KSBinObject& obj, const std::string& path, const KSReaderWriterOptions* options)
{
    const LoadSettings settings = readSettings(options);
    const KSVec3<double> centre = obj.gbs_center;
    const KSQuat<double> q = tileOrientation(centre);

    bool ok = false;
    osg::ref_ptr<KSMaterialCache> cache;
    osg::ref_ptr<osg::Node> surface = makeTileSurface(obj, options, ok, &cache);
    // The flag decides, not the pointer: a null surface with ok set still ends as a named, placed
    // transform, only without children.
    if (!ok)
        return nullptr;
    if (surface.valid() && settings.simplifyFar)
        simplify(*surface, settings);

    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName(path);
    // OSG multiplies row vectors, so the left factor acts first: a point is rotated about the
    // tile's centre, then moved out to it.
    transform->setMatrix(osg::Matrix::rotate(osg::Quat(q.x(), q.y(), q.z(), q.w())) *
                         osg::Matrix::translate(centre.x(), centre.y(), centre.z()));

    if (surface.valid()) {
        osg::ref_ptr<KSTileDetailsCallback> details = new KSTileDetailsCallback;
        details->addLightGroups(obj, cache.get());

        osg::ref_ptr<osg::PagedLOD> pagedLOD = new osg::PagedLOD;
        pagedLOD->setName("pagedObjectLOD");
        pagedLOD->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
        // With rough at its default of 9000 this is 2 * 9000 + 14000 = 32000.
        const float detailsRange = float(2 * settings.rough + 14000);
        // Equal flags mean one surface serves at every distance, so it stays outside the paged
        // node. Otherwise the simplified surface becomes the paged node's first child, drawn only
        // from detailsRange outwards.
        if (settings.simplifyNear == settings.simplifyFar) {
            osg::ref_ptr<osg::Group> terrain = new osg::Group;
            terrain->setName("RVXTerrainGroup");
            terrain->addChild(surface.get());
            transform->addChild(terrain.get());
        } else {
            pagedLOD->addChild(surface.get(), detailsRange, std::numeric_limits<float>::max());
        }

        details->_options = KSReaderWriterOptions::copyOrCreate(options);
        details->_path = path;
        details->_loadTerrain = settings.simplifyNear != settings.simplifyFar;
        details->_gbs_center = centre;
        details->_terrainNode = surface;
        details->_lightsScattered = false;
        details->_objectsScattered = false;

        osg::ref_ptr<osgDB::Options> databaseOptions = new osgDB::Options;
        databaseOptions->setObjectCacheHint(osgDB::Options::CACHE_ALL);
        databaseOptions->setReadFileCallback(details.get());
        pagedLOD->setDatabaseOptions(databaseOptions.get());

        // Taken after the surface may have been added: 0 when it hangs beside the paged node, 1
        // when it is the far child. PagedLOD loads children in index order, so the request has to
        // follow those already present.
        const unsigned child = pagedLOD->getNumChildren();
        pagedLOD->setMinimumExpiryTime(child, settings.expiry);
        pagedLOD->setFileName(child, KSTileDetailsCallback::kDetailsFileName);
        // The two ranges meet at detailsRange without overlapping, so the far surface gives way to
        // the details there.
        pagedLOD->setRange(child, 0, detailsRange);
        transform->addChild(pagedLOD.get());
    }
    transform->setNodeMask(kTileNodeMask);
    return transform;
}

} // namespace keelson
