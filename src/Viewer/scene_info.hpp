#pragma once
// Reports on the scene: the nodes that survive culling from the master camera, counted by
// class and by name, and dumps of the scene and of the terrain branch to files. The dumps
// write only where the write whitelist allows: a bare name goes to $AV_HOME/Export.
//
// Threads: main thread (the scene commands).

#include <osg/CullStack>
#include <osg/NodeVisitor>
#include <osg/ref_ptr>

#include <iosfwd>
#include <map>
#include <string>

namespace osgViewer {
class Viewer;
}

namespace aerovane {

class VisibleSceneInfoVistor : public osg::NodeVisitor, public osg::CullStack
{
public:
    VisibleSceneInfoVistor();
    void apply(osg::Node& node) override;
    void apply(osg::Group& node) override;
    void apply(osg::Transform& node) override;
    void apply(osg::Camera& node) override;

    /// "class info:" then "node info:", each by descending count.
    void print(std::ostream& out) const;

    std::map<std::string, int> classes;
    std::map<std::string, int> names;

private:
    void count(const osg::Node& node);
};

/// Counts what the viewer's master camera sees and prints it to standard output.
bool printVisibleSceneInfo(osgViewer::Viewer* viewer);
bool printVisibleSceneInfo(osgViewer::Viewer* viewer, std::ostream& out);

/// The file a dump goes to: a bare or relative name in $AV_HOME/Export; empty (logged) when
/// the whitelist refuses the place.
std::string dumpTarget(const std::string& fileName);
/// The next free "<stem>-N.osgt" in the export folder.
std::string nextDumpName(const std::string& stem);
/// A copy of the graph under node where every paged LOD is a plain LOD holding the children
/// it has loaded, with their ranges, and every node of a class the scene writer does not
/// know is the library's nearest class with the node's present state (a transform its
/// matrix, a condition's node a switch showing what it shows now); branches without either
/// are shared, not copied, and node itself comes back when it holds none.
osg::ref_ptr<osg::Node> withPagedChildrenKept(osg::Node* node);
bool avDumpSceneGraph(osgViewer::Viewer* viewer, const std::string& fileName);
bool avDumpNode(osg::Node* node, const std::string& fileName);

} // namespace aerovane
