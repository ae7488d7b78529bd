/*
 * Brings up enough of the simulator to load models with its own loaders, then hands the loaded
 * graph to an OSG viewer loop. Control runs straight down avviewerMain, and the order counts: the
 * viewer takes its options from the command line first, the model names are taken out next, and
 * avInitConfig gets what is left. Data folders, libraries, scenery and navigation data are set up
 * before the files are read, and a scope guard takes the global state down on the way out. Graph
 * dumps share one process-wide counter, and a static initializer registers the entry point with
 * the startup services.
 */
#include "src/Viewer/avviewer.hpp"

#include "src/Viewer/gl_driver_allocations.hpp"
#include "src/Viewer/renderer_compositor.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/config.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/main_init.hpp"
#include "src/Main/options.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/subsystem_creation.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/timestamp.hpp"

#include <osg/ArgumentParser>
#include <osg/Fog>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>
#include <osgGA/DriveManipulator>
#include <osgGA/FlightManipulator>
#include <osgGA/KeySwitchMatrixManipulator>
#include <osgGA/StateSetManipulator>
#include <osgGA/TerrainManipulator>
#include <osgGA/TrackballManipulator>
#include <osgUtil/SceneView>
#include <osgViewer/Renderer>
#include <osgViewer/ViewerEventHandlers>

#include <cstdio>
#include <iostream>

namespace aerovane {

namespace {

constexpr const char* kWindowName = "Aerovane model viewer";
constexpr int kLastDump = 999;

int dumpCounter = 1;

bool isSceneryOption(const std::string& arg) { return arg == "--av-scenery" || arg == "-av-scenery"; }

/// The model files: the arguments after the last option, taken out of the parser. The folder
/// of a trailing "--av-scenery DIR" is that option's value, not a model.
std::vector<std::string> takeModelFiles(osg::ArgumentParser& arguments)
{
    std::vector<std::string> files;
    // Walks back from the end and stops at the first option or scenery folder. With "--av-scenery
    // DIR a.ac b.ac" it takes b.ac, then a.ac, and stops at DIR because the argument before it is
    // the option. Position 0, the program name, is never taken.
    for (int pos = arguments.argc() - 1; pos >= 1; --pos) {
        if (arguments.isOption(pos) || isSceneryOption(arguments[pos - 1]))
            break;
        // Inserting at the front undoes the backward walk, so the files keep their command-line
        // order.
        files.insert(files.begin(), arguments[pos]);
        arguments.remove(pos);
    }
    return files;
}

void installEffectCullVisitors(osgViewer::Viewer& viewer)
{
    auto* renderer = dynamic_cast<osgViewer::Renderer*>(viewer.getCamera()->getRenderer());
    if (!renderer)
        return;
    // osgViewer::Renderer holds two scene views so that one can be culled while the other is
    // drawn; both need the visitor, whichever is in use.
    for (unsigned i = 0; i < 2; ++i)
        if (osgUtil::SceneView* view = renderer->getSceneView(i)) {
            view->setCullVisitor(new keelson::EffectCullVisitor(""));
        }
}

void addFog(osgViewer::Viewer& viewer)
{
    osg::ref_ptr<osg::Fog> fog = new osg::Fog;
    fog->setMode(osg::Fog::EXP2);
    // Barely there: at a distance of 100000 the EXP2 factor is exp(-(0.01 * 0.01)), about 0.9999.
    fog->setDensity(1.0e-7f);
    fog->setColor(osg::Vec4(1, 1, 1, 1));
    viewer.getCamera()->getOrCreateStateSet()->setAttributeAndModes(fog.get(), osg::StateAttribute::ON);
}

void addManipulators(osgViewer::Viewer& viewer)
{
    using osgGA::StandardManipulator;
    const int orbitFlags = StandardManipulator::UPDATE_MODEL_SIZE | StandardManipulator::PROCESS_MOUSE_WHEEL;
    osg::ref_ptr<osgGA::KeySwitchMatrixManipulator> manipulators = new osgGA::KeySwitchMatrixManipulator;
    manipulators->addMatrixManipulator('1', "Trackball", new osgGA::TrackballManipulator(orbitFlags));
    manipulators->addMatrixManipulator(
        '2', "Flight",
        new osgGA::FlightManipulator(StandardManipulator::UPDATE_MODEL_SIZE |
                                     StandardManipulator::COMPUTE_HOME_USING_BBOX));
    manipulators->addMatrixManipulator('3', "Drive", new osgGA::DriveManipulator);
    manipulators->addMatrixManipulator('4', "Terrain", new osgGA::TerrainManipulator(orbitFlags));
    viewer.setCameraManipulator(manipulators.get());
    viewer.home();
}

void addHandlers(osgViewer::Viewer& viewer)
{
    viewer.addEventHandler(new osgViewer::HelpHandler);
    viewer.addEventHandler(new osgViewer::StatsHandler);
    viewer.addEventHandler(new osgGA::StateSetManipulator(viewer.getCamera()->getOrCreateStateSet()));
    viewer.addEventHandler(new osgViewer::LODScaleHandler);
    viewer.addEventHandler(new osgViewer::ScreenCaptureHandler);
    viewer.addEventHandler(new GraphDumpHandler);
}

void logLevelFromArguments(int argc, char** argv)
{
    const std::string level = findArgValue(argc, argv, "--log-level");
    if (level.empty())
        return;
    // A bad level name makes priorityFromString throw before setLogLevels is reached, so the
    // levels stay as they were and the viewer goes on.
    try {
        ksLogStream().setLogLevels(KS_ALL, logstream::priorityFromString(level));
    } catch (const std::exception&) {
        KS_LOG(KS_GENERAL, KS_WARN, "unknown log level '" << level << "'");
    }
}

void startScenery()
{
    KSSharedPtr<KSSubsystem> scenery = KSSubsystemMgr::create("scenery");
    if (!scenery)
        return;
    theGlobalState->getSubsystemMgr()->add("scenery", scenery, KSSubsystemMgr::DISPLAY, 0.0);
    scenery->init();
    scenery->bind();
}

/// Lets a navigation cache rebuild finish, with a dot a second on standard error.
void waitForNavigationData()
{
    KSTimeStamp lastDot = KSTimeStamp::now();
    // avInitNav is called again until it returns true. The clock restarts at each dot, so a load
    // that takes less than a second prints none.
    while (!avInitNav()) {
        if ((KSTimeStamp::now() - lastDot).toSecs() >= 1.0) {
            lastDot = KSTimeStamp::now();
            std::cerr << '.' << std::flush;
        }
    }
}

} // namespace

void configureModelViewer(osgViewer::Viewer& viewer)
{
    installEffectCullVisitors(viewer);
    addFog(viewer);
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    addManipulators(viewer);
    addHandlers(viewer);
}

void GraphDumpHandler::getUsage(osg::ApplicationUsage& usage) const
{
    usage.addKeyboardMouseBinding(std::string(1, char(_dumpKey)), "Dump scene graph to file");
}

bool GraphDumpHandler::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& adapter)
{
    auto* view = dynamic_cast<osgViewer::View*>(adapter.asView());
    // Acting on release gives one dump for a held key, whose press events may repeat. The event
    // counts as handled even when the dump fails.
    if (!view || event.getHandled() || event.getEventType() != osgGA::GUIEventAdapter::KEYUP ||
        event.getKey() != _dumpKey)
        return false;
    avviewerDumpGraph(view->getSceneData());
    return true;
}

std::string avviewerDumpGraph(osg::Node* graph, const std::string& folder)
{
    std::string name;
    while (dumpCounter <= kLastDump) {
        char buffer[32];
        // The number is used up here, before the name is tested or written. With 001 and 002 on
        // disk and the counter at 1, the dump goes to 003 and leaves the counter at 4.
        std::snprintf(buffer, sizeof buffer, "avviewer-%03d.osg", dumpCounter++);
        const std::string path = folder.empty() ? std::string(buffer) : folder + "/" + buffer;
        // Any existing entry keeps its name, readable or not (an earlier dump, a link that
        // leads nowhere): the dump never writes over or through it.
        if (!keelson::platform::pathExists(path) && !keelson::platform::isSymbolicLink(path)) {
            name = path;
            break;
        }
    }
    if (name.empty()) {
        std::cerr << "Not saved: avviewer-001.osg to avviewer-999.osg all exist." << std::endl;
        return {};
    }
    // A null graph is reported as a failed save, and its number stays used.
    const bool written = graph && osgDB::writeNodeFile(*graph, name, osgDB::Registry::instance()->getOptions());
    std::cerr << (written ? "Entire scene graph saved to" : "Failed to save to") << " \"" << name << "\"."
              << std::endl;
    return written ? name : std::string();
}

void avviewerResetDumpCounter() { dumpCounter = 1; }

int avviewerMain(int argc, char** argv)
{
    // Reads the untouched argv, before the parser and the viewer remove what they consume.
    logLevelFromArguments(argc, argv);
    keelson::setPropertyRoot(nullptr);

    osg::ArgumentParser arguments(&argc, argv);
    AVRenderer* renderer = AVRenderer::create();
    // The viewer's constructor removes the options it knows from the parser, so takeModelFiles
    // must come after it.
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer(arguments);
    if (auto* compositor = dynamic_cast<RendererCompositor*>(renderer))
        compositor->setSceneViewer(viewer.get());
    configureModelViewer(*viewer);

    std::vector<std::string> files = takeModelFiles(arguments);

    theGlobalState = new AVGlobals;
    theGlobalState->setRenderer(renderer);
    // The run's state goes when the viewer returns, before the process's statics do.
    struct Shutdown {
        // Runs on the early returns below too. Locals declared after the guard, such as the loaded
        // graph, are released before it; the rebuild is stopped before the cache it could be
        // working on is destroyed.
        ~Shutdown()
        {
            avStopNavDataRebuild();
            avDestroyGlobalState();
            avDestroyNavDataCache();
        }
    } shutdown;
    theGlobalState->setHomeDir(avDefaultHomeDir());

    std::string sceneryFolder;
    // read takes the option and its folder out of the parser, so avInitConfig does not see them.
    // The environment's folder is appended after this one.
    if (arguments.read("--av-scenery", sceneryFolder) || arguments.read("-av-scenery", sceneryFolder))
        theGlobalState->appendSceneryPath(KSPath(sceneryFolder));
    if (const std::optional<std::string> env = keelson::platform::getEnv("AV_SCENERY"); env && !env->empty())
        theGlobalState->appendSceneryPath(KSPath(*env));

    // Status 0 goes on, 3 is an early end without error, and any other value fails the run.
    switch (avInitConfig(arguments.argc(), arguments.argv(), false)) {
    case 0: break;
    case 3: return 0;
    default: return 1;
    }

    // A copy, set back only once the libraries are loaded: whatever they do to the registry's list
    // is replaced. Folders already there come first, then the data root, then scenery.
    osgDB::FilePathList paths = osgDB::Registry::instance()->getDataFilePathList();
    paths.push_back(theGlobalState->getDataRoot().utf8Str());
    for (const KSPath& folder : theGlobalState->getSceneryPaths())
        paths.push_back(folder.utf8Str());

    KSModelLib::init(theGlobalState->getDataRoot().utf8Str(), theGlobalState->getPropRoot());
    avLoadMaterialLibrary();
    osgDB::Registry::instance()->setDataFilePathList(paths);

    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->getDatabasePathList() = paths;
    options->setMaterialLib(theGlobalState->getMaterialLibrary());
    options->setPropertyRoot(theGlobalState->getPropRoot());
    options->setPluginStringData("Keelson::PREVIEW", "ON");

    if (auto* compositor = dynamic_cast<RendererCompositor*>(renderer))
        compositor->preinit();
    startScenery();
    waitForNavigationData();

    // Several files are joined under one group; null means that none could be read.
    osg::ref_ptr<osg::Node> loaded = files.empty() ? nullptr : osgDB::readRefNodeFiles(files, options.get());
    if (!loaded) {
        std::cerr << arguments.getApplicationName() << ": No data loaded" << std::endl;
        return 1;
    }

    viewer->setSceneData(loaded.get());
    KS_GL_DRIVER_ALLOCATIONS;
    viewer->realize();
    osgViewer::Viewer::Windows windows;
    viewer->getWindows(windows);
    for (osgViewer::GraphicsWindow* window : windows) {
        window->setWindowName(kWindowName);
        KS_LOG(KS_VIEW, KS_INFO, "window '" << kWindowName << "' mapped");
    }
    const int status = viewer->run();
    // The viewer goes while the global state still exists; the guard above runs after the return.
    viewer = nullptr;
    osgDB::Registry::instance()->clearObjectCache();
    return status;
}

namespace {

// Set during static initialization; the value itself only gives the lambda a variable to
// initialize.
const bool registered = [] {
    avStartupServices().modelViewerMain = avviewerMain;
    return true;
}();

} // namespace

} // namespace aerovane

// Named by the library's link options, so that the viewer's entry is linked in.
extern "C" void av_link_model_viewer() {}
