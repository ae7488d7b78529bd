#include "src/Viewer/scene_info.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/PagedLOD>
#include <osg/Switch>
#include <osg/Transform>
#include <osgDB/ObjectWrapper>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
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

/// Whether the writer knows the node's own class. It writes a node of a class it does not
/// know as an empty block: the node and all it holds are lost to the dump.
bool writable(const osg::Node& node)
{
    static std::map<std::string, bool> known;
    const std::string name = std::string(node.libraryName()) + "::" + node.className();
    const auto found = known.find(name);
    if (found != known.end())
        return found->second;
    const bool has = osgDB::Registry::instance()->getObjectWrapperManager()->findWrapper(name) != nullptr;
    known.emplace(name, has);
    return has;
}

/// The children a group's own traversal visits now (a condition's node visits none while
/// its condition fails), without going further down.
class ReachedChildren : public osg::NodeVisitor
{
public:
    ReachedChildren() : osg::NodeVisitor(NODE_VISITOR, TRAVERSE_ACTIVE_CHILDREN) {}
    void apply(osg::Node& node) override { reached.insert(&node); }
    std::set<const osg::Node*> reached;
};

/// What a stand-in keeps of the node it stands for, besides its children.
void copyNodeState(const osg::Node& from, osg::Node& to)
{
    to.setName(from.getName());
    to.setNodeMask(from.getNodeMask());
    to.setStateSet(const_cast<osg::StateSet*>(from.getStateSet()));
    to.setCullingActive(from.getCullingActive());
    to.setDescriptions(from.getDescriptions());
}

/// The library's class standing in for a group of a class the writer does not know, with
/// the state it has now: a transform its present matrix, a switch or level of detail its
/// own choices, any other group a switch showing the children its traversal visits now
/// (a plain group when that is all of them).
osg::ref_ptr<osg::Group> standIn(osg::Group& group)
{
    if (auto* transform = group.asTransform()) {
        osg::Matrix matrix;
        transform->computeLocalToWorldMatrix(matrix, nullptr);
        osg::ref_ptr<osg::MatrixTransform> stock = new osg::MatrixTransform(matrix);
        copyNodeState(group, *stock);
        stock->setReferenceFrame(transform->getReferenceFrame());
        for (unsigned i = 0; i < group.getNumChildren(); ++i)
            stock->addChild(group.getChild(i));
        return stock;
    }
    if (auto* sw = group.asSwitch())
        return new osg::Switch(*sw, osg::CopyOp::SHALLOW_COPY);
    if (auto* lod = dynamic_cast<osg::LOD*>(&group))
        return new osg::LOD(*lod, osg::CopyOp::SHALLOW_COPY);
    if (auto* camera = group.asCamera())
        return new osg::Camera(*camera, osg::CopyOp::SHALLOW_COPY);
    ReachedChildren visitor;
    group.traverse(visitor);
    bool all = true;
    for (unsigned i = 0; i < group.getNumChildren(); ++i)
        all &= visitor.reached.count(group.getChild(i)) > 0;
    if (all)
        return new osg::Group(group, osg::CopyOp::SHALLOW_COPY);
    osg::ref_ptr<osg::Switch> stock = new osg::Switch;
    copyNodeState(group, *stock);
    for (unsigned i = 0; i < group.getNumChildren(); ++i)
        stock->addChild(group.getChild(i), visitor.reached.count(group.getChild(i)) > 0);
    return stock;
}

osg::ref_ptr<osg::Node> keepPagedOnce(osg::Node* node, Copies& copies)
{
    osg::Group* group = node ? node->asGroup() : nullptr;
    if (!group) {
        if (node && !writable(*node))
            if (osg::Geode* geode = node->asGeode())
                return new osg::Geode(*geode, osg::CopyOp::SHALLOW_COPY);
        return node;
    }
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
    osg::ref_ptr<osg::Group> copy;
    if (!writable(*group))
        copy = standIn(*group);
    else if (changed)
        copy = dynamic_cast<osg::Group*>(group->clone(osg::CopyOp::SHALLOW_COPY));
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
    // The writer leaves out what a paged node loaded on demand, and writes a node of a class
    // it does not know (our animations and conditions) without anything it holds: the dump
    // writes a copy of the graph where those children are plain children and those nodes
    // the library's nearest class with their present state, and the live scene stays as it is.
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
