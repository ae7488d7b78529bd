// tile-probe FILE [--osgt OUT] [--data DIR] [--elevation=LON,LAT] [--elevations] [--force-objects]:
// loads a terrain file (.rvx.gz), a paged earth name (earth.spt, e000n42-12x12.spt) or a
// tile's index file (<scenery>/<type>/<e000n40/e007n47>/<index>.stg, read as the tile
// manager asks for it: the tile index in that scenery folder) through the scene graph's
// registry, as the pager does, and prints the tile's node tree with each geometry's vertex
// and index counts; --force-objects builds the tile's object group (models, signs,
// buildings) at once, as the pager does when the viewer comes near; --elevation prints the
// ground height there;
// --elevations reads "LON LAT" lines from standard input and prints "LON LAT HEIGHT MATERIAL"
// for each (the material of the surface hit, with --data; "-" without one or off the
// ground, where the height is 0); --osgt writes the tile as .osgt text in plain scene-graph
// classes (effect geodes as geodes, no collision trees), so any scene-graph tool reads it
// back. With --data the materials of DIR/materials.xml give the geodes their effects (the
// project's data folder when objects or signs are built without it).
// tile-probe --sign TEXT [--size N] [--osgt OUT] [--data DIR]: builds one airport sign and
// prints (or writes) it. A file that cannot be read prints its error and exits with status 1.

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/landdb/apt_signs.hpp"
#include "keelson/scene/landdb/reader_writer_rvx.hpp"
#include "keelson/scene/landdb/reader_writer_stg.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

/// The first surface under a position: its height and its material's first name.
void probeGround(osg::Node* node, double lon, double lat, double& height, std::string& material)
{
    height = 0;
    material = "-";
    // As terrainElevationAt: a line through a vertex may slip through, then a centimetre away.
    osg::ref_ptr<osgUtil::LineSegmentIntersector> intersector;
    for (const double nudge : {0.0, 1e-7}) {
        const KSVec3<double> top = KSVec3<double>::fromGeod(KSGeod::fromDegM(lon + nudge, lat + nudge, 10000));
        const KSVec3<double> bottom = KSVec3<double>::fromGeod(KSGeod::fromDegM(lon + nudge, lat + nudge, -1000));
        intersector = new osgUtil::LineSegmentIntersector(osg::Vec3d(top.x(), top.y(), top.z()),
                                                          osg::Vec3d(bottom.x(), bottom.y(), bottom.z()));
        osgUtil::IntersectionVisitor visitor(intersector.get());
        node->accept(visitor);
        if (intersector->containsIntersections())
            break;
    }
    if (!intersector->containsIntersections())
        return;
    const osgUtil::LineSegmentIntersector::Intersection& hit = intersector->getFirstIntersection();
    const osg::Vec3d p = hit.getWorldIntersectPoint();
    height = KSGeodesy::cartToGeod(KSVec3<double>(p.x(), p.y(), p.z())).getElevationM();
    for (auto it = hit.nodePath.rbegin(); it != hit.nodePath.rend(); ++it)
        if (const auto* geode = dynamic_cast<const keelson::EffectGeode*>(*it)) {
            const keelson::Effect* effect = geode->getEffect();
            const auto* data = effect ? dynamic_cast<const KSMaterialUserData*>(effect->getUserData()) : nullptr;
            if (data && data->getMaterial() && !data->getMaterial()->get_names().empty())
                material = data->getMaterial()->get_names().front();
            return;
        }
}

void printNode(const osg::Node& node, int depth)
{
    std::cout << std::string(size_t(depth) * 2, ' ') << node.className() << " \"" << node.getName() << "\"";
    if (const auto* lod = dynamic_cast<const osg::LOD*>(&node)) {
        for (unsigned i = 0; i < lod->getNumRanges(); ++i)
            std::cout << " range " << i << " " << lod->getMinRange(i) << " to " << lod->getMaxRange(i);
    }
    if (const auto* paged = dynamic_cast<const osg::PagedLOD*>(&node)) {
        for (unsigned i = 0; i < paged->getNumFileNames(); ++i)
            if (!paged->getFileName(i).empty())
                std::cout << " file " << i << " " << paged->getFileName(i);
    }
    std::cout << " mask 0x" << std::hex << node.getNodeMask() << std::dec << "\n";
    if (const osg::Geode* geode = node.asGeode()) {
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i) {
            const osg::Geometry* geometry = geode->getDrawable(i)->asGeometry();
            if (!geometry)
                continue;
            std::cout << std::string(size_t(depth + 1) * 2, ' ') << "Geometry vertices "
                      << (geometry->getVertexArray() ? geometry->getVertexArray()->getNumElements() : 0);
            for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p)
                std::cout << " " << geometry->getPrimitiveSet(p)->className() << " "
                          << geometry->getPrimitiveSet(p)->getNumIndices();
            std::cout << "\n";
        }
        return;
    }
    if (const osg::Group* group = node.asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            printNode(*group->getChild(i), depth + 1);
}

/// The tile in the scene graph's own classes: effect geodes become geodes sharing their
/// drawables, and the simulator's user data is left out.
osg::ref_ptr<osg::Node> plainCopy(const osg::Node& node)
{
    if (const osg::Geode* geode = node.asGeode()) {
        osg::ref_ptr<osg::Geode> plain = new osg::Geode;
        plain->setName(geode->getName());
        plain->setNodeMask(geode->getNodeMask());
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            plain->addDrawable(const_cast<osg::Drawable*>(geode->getDrawable(i)));
        return plain;
    }
    osg::ref_ptr<osg::Node> copy = static_cast<osg::Node*>(node.clone(osg::CopyOp::SHALLOW_COPY));
    copy->setUserDataContainer(nullptr);
    if (osg::Group* group = copy->asGroup()) {
        const osg::Group* original = node.asGroup();
        for (unsigned i = 0; i < original->getNumChildren(); ++i)
            group->setChild(i, plainCopy(*original->getChild(i)).get());
    }
    return copy;
}

/// Builds the object group of every tile object node below `node` now, as the pager would.
void forceObjects(osg::Node* node)
{
    struct Finder : osg::NodeVisitor {
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& lod) override
        {
            found.push_back(&lod);
            traverse(lod);
        }
        std::vector<osg::PagedLOD*> found;
    } finder;
    node->accept(finder);
    for (osg::PagedLOD* lod : finder.found) {
        auto* options = dynamic_cast<osgDB::Options*>(lod->getDatabaseOptions());
        osgDB::ReadFileCallback* callback = options ? options->getReadFileCallback() : nullptr;
        if (!callback || lod->getNumFileNames() < 2 || lod->getNumChildren() != 1)
            continue;
        osgDB::ReaderWriter::ReadResult objects = callback->readNode(lod->getFileName(1), options);
        if (!objects.validNode())
            continue;
        lod->addChild(objects.getNode());
        // A child with a file name is the pager's to load: writers leave it out.
        lod->setFileName(1, "");
    }
}

int writeOsgt(osg::Node* node, const std::string& osgt)
{
    if (!osgt.empty() && !osgDB::writeNodeFile(*plainCopy(*node), osgt)) {
        std::cerr << "tile-probe: cannot write " << osgt << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string file, osgt, data, elevation, sign;
    int signSize = -1;
    bool elevations = false, objects = false, signMode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name, std::string& out) {
            const std::string option = std::string("--") + name;
            if (arg == option && i + 1 < argc) {
                out = argv[++i];
                return true;
            }
            if (arg.rfind(option + "=", 0) == 0) {
                out = arg.substr(option.size() + 1);
                return true;
            }
            return false;
        };
        std::string size;
        if (value("osgt", osgt) || value("data", data))
            continue;
        if (value("sign", sign)) {
            signMode = true;
            continue;
        }
        if (value("size", size)) {
            signSize = std::atoi(size.c_str());
            continue;
        }
        if (arg.rfind("--elevation=", 0) == 0)
            elevation = arg.substr(12);
        else if (arg == "--elevations")
            elevations = true;
        else if (arg == "--force-objects")
            objects = true;
        else if (file.empty() && arg.rfind("--", 0) != 0)
            file = arg;
        else {
            std::cerr << "tile-probe: unknown argument " << arg << "\n";
            return 2;
        }
    }
    if (file.empty() && !signMode) {
        std::cerr << "usage: tile-probe FILE [--osgt OUT] [--data DIR] [--elevation=LON,LAT] [--elevations] "
                     "[--force-objects]\n       tile-probe --sign TEXT [--size N] [--osgt OUT] [--data DIR]\n";
        return 2;
    }
    ksLogStream().setLogLevels(KS_ALL, KS_WARN);
    keelson::rvxReaderRegistered();
    keelson::stgReaderRegistered();

    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    options->setPropertyRoot(root.get());
    if (data.empty() && (objects || signMode))
        data = VANESIM_SOURCE_DATA_DIR;
    if (!data.empty()) {
        const KSPath dataRoot(data);
        keelson::ResourceManager::instance()->addBasePath(dataRoot);
        KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
        try {
            lib->load(dataRoot, KSPath(data + "/materials.xml"), root.get());
        } catch (const ks_exception& e) {
            std::cerr << "tile-probe: " << data << "/materials.xml: " << e.getFormattedMessage() << "\n";
            return 1;
        }
        options->setMaterialLib(lib.get());
    }

    if (signMode) {
        // One sign at the centre of the tile at longitude 0, latitude 0, facing north.
        const KSGeod centre = KSGeod::fromDegM(0.0625, 0.0625, 0);
        ksLogStream().setLogLevels(KS_ALL, KS_INFO);
        keelson::KSSignBuilder builder(options->getMaterialLib().get(), centre);
        builder.placeSign(centre, 0, sign, signSize);
        osg::ref_ptr<osg::Node> node = builder.signsNode();
        if (!node) {
            std::cerr << "tile-probe: the sign \"" << sign << "\" has nothing to draw\n";
            ksShutdownLogging();
            return 1;
        }
        printNode(*node, 0);
        const int status = writeOsgt(node.get(), osgt);
        ksShutdownLogging();
        return status;
    }

    std::string request = file;
    if (osgDB::getLowerCaseFileExtension(file) == "stg") {
        // <scenery>/<type>/<10-degree>/<1-degree>/<index>.stg: the tile of that folder.
        const std::filesystem::path p = std::filesystem::absolute(file);
        options->getDatabasePathList().assign(1, p.parent_path().parent_path().parent_path().parent_path().string());
        options->setSceneryPathSuffixes({"Objects", "Terrain"});
        request = p.filename().string();
    }
    osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readNode(request, options.get());
    if (!result.validNode()) {
        std::cerr << "tile-probe: " << file << ": "
                  << (result.status() == osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE ? "error in reading file"
                      : result.status() == osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND          ? "file not found"
                                                                                                      : "file not handled")
                  << "\n";
        ksShutdownLogging();
        return 1;
    }
    osg::ref_ptr<osg::Node> node = result.getNode();
    if (objects)
        forceObjects(node.get());
    printNode(*node, 0);
    if (!elevation.empty()) {
        double lon = 0, lat = 0;
        if (std::sscanf(elevation.c_str(), "%lf,%lf", &lon, &lat) != 2) {
            std::cerr << "tile-probe: --elevation=LON,LAT\n";
            return 2;
        }
        std::cout << "elevation at " << lon << ", " << lat << ": " << keelson::terrainElevationAt(node.get(), lon, lat)
                  << " m\n";
    }
    if (elevations) {
        std::cout.precision(10);
        std::string line;
        while (std::getline(std::cin, line)) {
            double lon = 0, lat = 0, height = 0;
            std::string material;
            if (std::sscanf(line.c_str(), "%lf %lf", &lon, &lat) != 2)
                continue;
            probeGround(node.get(), lon, lat, height, material);
            std::cout << lon << ' ' << lat << ' ' << height << ' ' << material << '\n';
        }
    }
    return writeOsgt(node.get(), osgt);
}
