#pragma once
// The stand-alone model viewer: `vanesim --avviewer FILE...` loads the named model or scenery
// files with the simulator's own loaders (data folder, scenery folders, materials, model
// library, navigation data) and shows them in a plain scene-graph viewer window, moved
// around with the library's camera manipulators ('1' trackball, '2' flight, '3' drive,
// '4' terrain) and its standard handlers. 'd' (on release) writes the whole scene graph to
// the first free name avviewer-001.osg ... avviewer-999.osg in the working folder.
//
// The files are the arguments after the last option; `--av-scenery DIR` and $AV_SCENERY add
// scenery folders. Nothing loaded: "<app>: No data loaded" and status 1.
//
// Threads: main thread only; the viewer runs single-threaded.

#include <osg/Node>
#include <osgGA/GUIEventHandler>
#include <osgViewer/Viewer>

#include <string>

namespace aerovane {

/// Runs the viewer over the whole command line; the process's exit status.
int avviewerMain(int argc, char** argv);

/// What the viewer adds to a scene-graph viewer: the effect cull visitors, a faint fog, the
/// single-threaded model, the four manipulators and the handlers (the dump key's included).
void configureModelViewer(osgViewer::Viewer& viewer);

/// Dumps the view's scene graph when the dump key ('d') is released.
class GraphDumpHandler : public osgGA::GUIEventHandler
{
public:
    void getUsage(osg::ApplicationUsage& usage) const override;
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& adapter) override;

private:
    int _dumpKey = 'd';
};

/// Writes the graph to the next free "avviewer-NNN.osg" in `folder` (the working folder when
/// empty) and reports it on standard error. A name that exists is never overwritten,
/// readable or not; once all 999 names are taken nothing is written. The file written, or
/// empty.
std::string avviewerDumpGraph(osg::Node* graph, const std::string& folder = {});

/// The dump counter (1 at start; shared by every dump of the process). Tests reset it.
void avviewerResetDumpCounter();

} // namespace aerovane
