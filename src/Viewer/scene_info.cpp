#include "src/Viewer/scene_info.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/Camera>
#include <osg/Transform>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <iostream>
#include <typeinfo>
#include <vector>

namespace aerovane {

VisibleSceneInfoVistor::VisibleSceneInfoVistor() : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN)
{
    setCullingMode(VIEW_FRUSTUM_SIDES_CULLING | NEAR_PLANE_CULLING | FAR_PLANE_CULLING | SMALL_FEATURE_CULLING);
    setComputeNearFarMode(DO_NOT_COMPUTE_NEAR_FAR);
}

void VisibleSceneInfoVistor::count(const osg::Node& node)
{
    ++classes[typeid(node).name()];
    if (!node.getName().empty())
        ++names[node.getName()];
}

void VisibleSceneInfoVistor::apply(osg::Node& node)
{
    if (isCulled(node))
        return;
    pushCurrentMask();
    count(node);
    traverse(node);
    popCurrentMask();
}

void VisibleSceneInfoVistor::apply(osg::Group& node) { apply(static_cast<osg::Node&>(node)); }

void VisibleSceneInfoVistor::apply(osg::Transform& node)
{
    if (isCulled(node))
        return;
    pushCurrentMask();
    osg::ref_ptr<osg::RefMatrix> modelView = createOrReuseMatrix(*getModelViewMatrix());
    node.computeLocalToWorldMatrix(*modelView, this);
    pushModelViewMatrix(modelView.get(), node.getReferenceFrame());
    count(node);
    traverse(node);
    popModelViewMatrix();
    popCurrentMask();
}

void VisibleSceneInfoVistor::apply(osg::Camera& camera)
{
    const osg::CullSettings saved(*this);
    const unsigned savedMask = getTraversalMask();
    inheritCullSettings(camera, camera.getInheritanceMask());
    if (!(camera.getInheritanceMask() & CULL_MASK))
        setTraversalMask(camera.getCullMask());
    osg::ref_ptr<osg::RefMatrix> projection, modelView;
    if (camera.getReferenceFrame() == osg::Transform::ABSOLUTE_RF) {
        projection = new osg::RefMatrix(camera.getProjectionMatrix());
        modelView = new osg::RefMatrix(camera.getViewMatrix());
    } else if (camera.getTransformOrder() == osg::Camera::POST_MULTIPLY) {
        projection = new osg::RefMatrix(*getProjectionMatrix() * camera.getProjectionMatrix());
        modelView = new osg::RefMatrix(*getModelViewMatrix() * camera.getViewMatrix());
    } else {
        projection = new osg::RefMatrix(camera.getProjectionMatrix() * *getProjectionMatrix());
        modelView = new osg::RefMatrix(camera.getViewMatrix() * *getModelViewMatrix());
    }
    if (camera.getViewport())
        pushViewport(camera.getViewport());
    pushProjectionMatrix(projection.get());
    pushModelViewMatrix(modelView.get(), camera.getReferenceFrame());
    traverse(camera);
    popModelViewMatrix();
    popProjectionMatrix();
    if (camera.getViewport())
        popViewport();
    setTraversalMask(savedMask);
    setCullSettings(saved);
}

void VisibleSceneInfoVistor::print(std::ostream& out) const
{
    const auto byCount = [](const std::map<std::string, int>& counts) {
        std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        return sorted;
    };
    out << "class info:\n";
    for (const auto& [name, n] : byCount(classes))
        out << name << " " << n << "\n";
    out << "\nnode info:\n";
    for (const auto& [name, n] : byCount(names))
        out << name << " " << n << "\n";
    out << std::endl;
}

bool printVisibleSceneInfo(osgViewer::Viewer* viewer, std::ostream& out)
{
    VisibleSceneInfoVistor visitor;
    osg::Camera* master = viewer ? viewer->getCamera() : nullptr;
    if (!master || !viewer->getSceneData()) {
        visitor.print(out);
        return true;
    }
    osg::ref_ptr<osg::Viewport> viewport = master->getViewport();
    for (unsigned i = 0; !viewport && i < viewer->getNumSlaves(); ++i)
        if (osg::Camera* slave = viewer->getSlave(i)._camera.get(); slave && slave->getViewport())
            viewport = slave->getViewport();
    // Pixel sizes (small-feature culling) need some viewport.
    if (!viewport)
        viewport = new osg::Viewport(0, 0, 1024, 768);
    visitor.pushViewport(viewport.get());
    visitor.pushProjectionMatrix(new osg::RefMatrix(master->getProjectionMatrix()));
    visitor.pushModelViewMatrix(new osg::RefMatrix(master->getViewMatrix()), osg::Transform::ABSOLUTE_RF);
    viewer->getSceneData()->accept(visitor);
    visitor.popModelViewMatrix();
    visitor.popProjectionMatrix();
    visitor.popViewport();
    visitor.print(out);
    return true;
}

bool printVisibleSceneInfo(osgViewer::Viewer* viewer) { return printVisibleSceneInfo(viewer, std::cout); }

std::string dumpTarget(const std::string& fileName)
{
    if (!theGlobalState || fileName.empty())
        return {};
    KSPath wanted = KSPath::fromUtf8(fileName);
    if (!wanted.isAbsolute())
        wanted = theGlobalState->getHomeDir() / "Export" / fileName;
    const KSPath allowed = avValidatePath(wanted.utf8Str(), true);
    if (allowed.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "The scene dump was asked to write to '" << fileName
                   << "', however this path is not authorized for writing for security reasons. "
                   << "Please choose another location, for instance in the $AV_HOME/Export folder ("
                   << (theGlobalState->getHomeDir() / "Export").utf8Str() << ").");
        return {};
    }
    return allowed.utf8Str();
}

std::string nextDumpName(const std::string& stem)
{
    if (!theGlobalState)
        return {};
    const KSPath folder = theGlobalState->getHomeDir() / "Export";
    for (int n = 0;; ++n) {
        const std::string name = stem + "-" + std::to_string(n) + ".osgt";
        if (!(folder / name).exists())
            return name;
    }
}

bool avDumpNode(osg::Node* node, const std::string& fileName)
{
    const std::string target = dumpTarget(fileName);
    if (!node || target.empty())
        return false;
    // The text format writes numbers with the stream's six digits by default: an earth-centred
    // position (millions of metres) would come back rounded to ten metres.
    const osgDB::Options* shared = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> options =
        shared ? static_cast<osgDB::Options*>(shared->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    options->setOptionString(options->getOptionString() + " precision 15");
    const bool written = osgDB::writeNodeFile(*node, target, options.get());
    KS_LOG(KS_GENERAL, written ? KS_INFO : KS_ALERT,
           (written ? "scene written to " : "could not write the scene to ") << target);
    return written;
}

bool avDumpSceneGraph(osgViewer::Viewer* viewer, const std::string& fileName)
{
    return viewer && avDumpNode(viewer->getSceneData(), fileName);
}

} // namespace aerovane
