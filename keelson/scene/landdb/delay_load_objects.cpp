// The object group of a tile, built when the pager asks a tile's object node for its child.

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/apt_signs.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/object_quad_tree.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/util/local_frame.hpp"

#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/ProxyNode>
#include <osgDB/ReadFile>

namespace keelson {

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
// Every bit is set except 0x2000, so a traversal whose mask is just that bit skips the node, while
// one that shares another bit still enters it.
constexpr unsigned kNoLightVolumeMask = ~0x2000u;

using ModelEntry = ReaderWriterSTG::ModelEntry;

// Sort key for the quad tree: x and y of the model's cartesian position, not its longitude and
// latitude. Narrowing to float is coarse at such magnitudes (0.5 m steps at 6,000,000 m), which is
// enough to choose a leaf; AddModelToLeaf computes the placement again in double.
struct ModelXY {
    osg::Vec2f operator()(const ModelEntry& e) const
    {
        const KSVec3<double> p = KSGeodesy::geodToCart(KSGeod::fromDegM(e.lon, e.lat, e.elev));
        return {float(p.x()), float(p.y())};
    }
};

// A leaf is an LOD because AddModelToLeaf gives each child its own visible range.
struct MakeModelLeaf {
    osg::ref_ptr<osg::LOD> operator()() const { return new osg::LOD; }
};

/// Places one model in its leaf: static ones as proxy nodes the pager loads later, shared
/// ones read now (and left out, logged, when they cannot be read).
struct AddModelToLeaf {
    void operator()(osg::LOD* leaf, const ModelEntry& e) const
    {
        osg::ref_ptr<osg::Node> node;
        if (e.proxy) {
            osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
            proxy->setName("proxyNode");
            proxy->setLoadingExternalReferenceMode(osg::ProxyNode::DEFER_LOADING_TO_DATABASE_PAGER);
            proxy->setFileName(0, e.name);
            proxy->setDatabaseOptions(e.options.get());
            proxy->setCenter(osg::Vec3(0, 0, 0));
            // Until its file is loaded the proxy has no children and so no extent of its own. This
            // sphere gives culling something to hit, which is what triggers the load; the union
            // mode then lets the bound grow to the loaded model.
            proxy->setRadius(10);
            proxy->setCenterMode(osg::ProxyNode::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED);
            node = proxy;
        } else {
            node = osgDB::readRefNodeFile(e.name, e.options.get());
            if (!node) {
                KS_LOG(KS_TERRAIN, KS_ALERT, e.errorLocation << ": Failed to load " << e.token << " '" << e.name << "'");
                return;
            }
        }
        // On a deferred model the mask sits on the proxy itself, so it also covers the children
        // that arrive later.
        if (KSPath(e.name).lowerExtension() == "ac")
            node->setNodeMask(kNoLightVolumeMask);
        // Rolled, then pitched, then turned by the heading, then placed.
        osg::Matrixd m = makeLocalFrameMatrix(KSGeod::fromDegM(e.lon, e.lat, e.elev));
        // Each call puts its rotation in front of what m already holds, so the last call acts
        // first on a vertex. Reordering these calls changes the pose of any model with more than
        // one non-zero angle.
        m.preMultRotate(osg::Quat(e.heading * kDegToRad, osg::Vec3d(0, 0, 1)));
        m.preMultRotate(osg::Quat(e.pitch * kDegToRad, osg::Vec3d(0, 1, 0)));
        m.preMultRotate(osg::Quat(e.roll * kDegToRad, osg::Vec3d(1, 0, 0)));
        osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(m);
        placed->setName("rotateStaticObject");
        placed->setDataVariance(osg::Object::STATIC);
        placed->addChild(node.get());
        // The range is kept per child, but an LOD by default measures distance from the centre of
        // its whole bound, so models sharing a leaf are switched by the same eye distance.
        leaf->addChild(placed.get(), 0, float(e.range));
    }
};

void addSigns(osg::Group* root, const std::vector<ReaderWriterSTG::SignEntry>& signs, const KSBucket& tile,
              const KSMaterialLib* lib)
{
    if (signs.empty())
        return;
    KSSignBuilder builder(lib, KSGeod::fromDegM(tile.centerLon(), tile.centerLat(), 0));
    for (const ReaderWriterSTG::SignEntry& s : signs)
        builder.placeSign(KSGeod::fromDegM(s.lon, s.lat, s.elev), s.heading, s.name, s.size);
    if (osg::ref_ptr<osg::Node> node = builder.signsNode())
        root->addChild(node.get());
}

void addBuildingLists(osg::Group* root, const std::vector<ReaderWriterSTG::BuildingListEntry>& lists,
                      const KSReaderWriterOptions* options)
{
    if (lists.empty())
        return;
    // Null options also end in a null lib, so the return below protects the later use of options.
    KSSharedPtr<KSMaterialLib> lib = options ? options->getMaterialLib() : KSSharedPtr<KSMaterialLib>();
    if (!lib) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Unable to get materials definition for buildings");
        return;
    }
    const bool useVBOs = options->getPluginStringData("Keelson::USE_VBOS") == "ON";
    for (const ReaderWriterSTG::BuildingListEntry& e : lists) {
        const KSMaterial* material = lib->find(e.material, float(e.lon), float(e.lat));
        if (!material) {
            KS_LOG(KS_TERRAIN, KS_ALERT, "Building specifies unknown material: " << e.material);
            continue;
        }
        // One bin at a time: its records are freed once its node is made.
        const KSBuildingBin bin(KSPath(e.path), material, useVBOs);
        osg::ref_ptr<osg::MatrixTransform> placed =
            new osg::MatrixTransform(makeLocalFrameMatrix(KSGeod::fromDegM(e.lon, e.lat, e.elev)));
        placed->setName("rotateBuildings");
        placed->setDataVariance(osg::Object::STATIC);
        // The identity keeps building positions in the list's own local frame, where coordinates
        // stay small enough for floats; the transform above carries them to the globe.
        placed->addChild(makeBuildingsTransform({&bin}, osg::Matrixd::identity(), options).get());
        root->addChild(placed.get());
    }
}

} // namespace

// Both arguments are ignored: the content comes from the entries stored in the callback. Models
// are sorted first because the tree's root becomes the tile's group, to which signs and buildings
// are then added. Entries that fail are skipped, and the result is still FILE_LOADED.
osgDB::ReaderWriter::ReadResult ReaderWriterSTG::DelayLoadReadFileCallback::readNode(const std::string&,
                                                                                     const osgDB::Options*)
{
    ObjectQuadTree<ModelEntry, ModelXY, MakeModelLeaf, AddModelToLeaf> tree(2);
    tree.buildTree(models.begin(), models.end());
    osg::ref_ptr<osg::Group> root = tree.getRoot();
    root->setName("STG-group-A " + tile.indexString());
    root->setDataVariance(osg::Object::STATIC);
    // This reference keeps the library alive while addSigns works with the bare pointer, which is
    // null when there are no options.
    KSSharedPtr<KSMaterialLib> lib = options ? options->getMaterialLib() : KSSharedPtr<KSMaterialLib>();
    addSigns(root.get(), signs, tile, lib.get());
    addBuildingLists(root.get(), buildingLists, options.get());
    return ReadResult(root.get(), ReadResult::FILE_LOADED);
}

} // namespace keelson
