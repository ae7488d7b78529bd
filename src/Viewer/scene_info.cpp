#include "src/Viewer/scene_info.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/Camera>
#include <osg/LOD>
#include <osg/PagedLOD>
#include <osg/Transform>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <iostream>
#include <map>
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

namespace {

using Copies = std::map<osg::Node*, osg::ref_ptr<osg::Node>>;

osg::ref_ptr<osg::Node> keepPaged(osg::Node* node, Copies& copies);

osg::ref_ptr<osg::Node> keepPagedOnce(osg::Node* node, Copies& copies)
{
    osg::Group* group = node ? node->asGroup() : nullptr;
    if (!group)
        return node;
    std::vector<osg::ref_ptr<osg::Node>> children;
    bool changed = false;
    for (unsigned i = 0; i < group->getNumChildren(); ++i) {
        children.push_back(keepPaged(group->getChild(i), copies));
        changed |= children.back().get() != group->getChild(i);
    }
    if (auto* paged = dynamic_cast<osg::PagedLOD*>(group)) {
        // A plain LOD with the paged node's centre and ranges; the ranges of children not
        // loaded yet go, so that every range written has its child.
        osg::ref_ptr<osg::LOD> lod = new osg::LOD(*paged, osg::CopyOp::SHALLOW_COPY);
        lod->removeChildren(0, lod->getNumChildren());
        lod->setRangeList({});
        for (unsigned i = 0; i < children.size(); ++i)
            if (i < paged->getNumRanges())
                lod->addChild(children[i].get(), paged->getMinRange(i), paged->getMaxRange(i));
            else
                lod->addChild(children[i].get());
        return lod;
    }
    if (!changed)
        return node;
    osg::ref_ptr<osg::Group> copy = dynamic_cast<osg::Group*>(group->clone(osg::CopyOp::SHALLOW_COPY));
    if (!copy)
        return node;
    for (unsigned i = 0; i < children.size() && i < copy->getNumChildren(); ++i)
        copy->setChild(i, children[i].get());
    return copy;
}

// A node under several parents gets one copy, so the dump still shares it.
osg::ref_ptr<osg::Node> keepPaged(osg::Node* node, Copies& copies)
{
    if (auto found = copies.find(node); found != copies.end())
        return found->second;
    osg::ref_ptr<osg::Node> kept = keepPagedOnce(node, copies);
    copies.emplace(node, kept);
    return kept;
}

} // namespace

osg::ref_ptr<osg::Node> withPagedChildrenKept(osg::Node* node)
{
    Copies copies;
    return keepPaged(node, copies);
}

bool avDumpNode(osg::Node* node, const std::string& fileName)
{
    const std::string target = dumpTarget(fileName);
    if (!node || target.empty())
        return false;
    // The writer leaves out what a paged node loaded on demand: the dump writes a copy of the
    // graph where those children are plain children, and the live scene stays as it is.
    osg::ref_ptr<osg::Node> graph = withPagedChildrenKept(node);
    // The text format writes numbers with the stream's six digits by default: an earth-centred
    // position (millions of metres) would come back rounded to ten metres.
    const osgDB::Options* shared = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> options =
        shared ? static_cast<osgDB::Options*>(shared->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    options->setOptionString(options->getOptionString() + " precision 15");
    const bool written = osgDB::writeNodeFile(*graph, target, options.get());
    KS_LOG(KS_GENERAL, written ? KS_INFO : KS_ALERT,
           (written ? "scene written to " : "could not write the scene to ") << target);
    return written;
}

bool avDumpSceneGraph(osgViewer::Viewer* viewer, const std::string& fileName)
{
    return viewer && avDumpNode(viewer->getSceneData(), fileName);
}

} // namespace aerovane
