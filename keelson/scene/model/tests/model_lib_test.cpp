// The model library: finding data files, the options each kind of load carries, and a
// deferred model read by the database pager.

#include "model_test_support.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/material/texture_builder.hpp"

#include <gtest/gtest.h>

#include <osgDB/DatabasePager>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using keelson::KSReaderWriterOptions;
using model_test::fixture;
using model_test::TempFolder;

// Stands for a reader of two made-up extensions ("Ac" is not the "ac" callback's):
// records the options of the last read and gives a fresh node.
class Recorder : public osgDB::ReadFileCallback
{
public:
    // The options are kept by a counted reference, so a test can look at them after the load has
    // ended. Options of another type are recorded as null. The result takes its own reference to
    // the node before the local one goes away.
    osgDB::ReaderWriter::ReadResult readNode(const std::string&, const osgDB::Options* options) override
    {
        last = dynamic_cast<const KSReaderWriterOptions*>(options);
        osg::ref_ptr<osg::Node> node = new osg::Node;
        if (!nameToGive.empty())
            node->setName(nameToGive);
        return node.get();
    }
    osg::ref_ptr<const KSReaderWriterOptions> last;
    // Left empty, the node comes back without a name and the loader supplies one; set, it shows
    // that a name from the file is kept.
    std::string nameToGive;
};

// Its address is only compared with the panel loader found in the options.
osg::Node* somePanel(KSPropertyNode*) { return nullptr; }

// One recorder serves the whole suite, because its callbacks go into the process-wide registry.
// What a test changes in it or in the library is therefore put back in TearDown.
class ModelLib : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        recorder = new Recorder;
        keelson::ModelRegistry::instance()->addNodeCallback("Ac", recorder.get());
        keelson::ModelRegistry::instance()->addNodeCallback("probe-model", recorder.get());
    }
    static void TearDownTestSuite() { recorder = nullptr; }
    void TearDown() override
    {
        keelson::ResourceManager::reset();
        // The panel function is global to the library; left set, it would show up in the options
        // of later tests.
        KSModelLib::setPanelFunc(nullptr);
        recorder->nameToGive.clear();
    }
    static osg::ref_ptr<Recorder> recorder;
};
osg::ref_ptr<Recorder> ModelLib::recorder;

// The same relative name exists in both folders with different text, so the path returned shows
// which folder was asked first: the resource manager's wins over the options' database path.
TEST_F(ModelLib, FindDataFileStaysInsideKnownFolders)
{
    TempFolder providerDir("model-lib-provider"), searchDir("model-lib-search");
    std::filesystem::create_directories(providerDir.dir() / "Models");
    std::filesystem::create_directories(searchDir.dir() / "Models");
    const std::string fromProvider = providerDir.write("Models/a.ac", "x");
    searchDir.write("Models/a.ac", "y");
    const std::string onlyInSearch = searchDir.write("Models/b.ac", "z");
    // This file does exist one level above the database path, so the empty answer for
    // ../secret.txt comes from the refusal and not from a missing file.
    searchDir.write("secret.txt", "s");
    keelson::ResourceManager::instance()->addBasePath(KSPath(providerDir.dir().string()));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // The path is the Models folder itself, so b.ac is found by its bare name.
    options->setDatabasePath((searchDir.dir() / "Models").string());

    EXPECT_EQ(KSModelLib::findDataFile(std::string(), options.get()), "");
    EXPECT_EQ(KSModelLib::findDataFile("Models/a.ac", options.get()), fromProvider);
    EXPECT_EQ(KSModelLib::findDataFile("b.ac", options.get()), onlyInSearch);
    EXPECT_EQ(KSModelLib::findDataFile("nowhere.ac", options.get()), "");
    // Names that lead out of every folder, or name a file outright, find nothing.
    EXPECT_EQ(KSModelLib::findDataFile("../secret.txt", options.get()), "");
    // A full path is refused even when it points at a file that a relative name has just found.
    EXPECT_EQ(KSModelLib::findDataFile(fromProvider, options.get()), "");
    EXPECT_EQ(KSModelLib::findDataFile("/etc/passwd", options.get()), "");
}

// Walks one name through being found, remembered, moved, lost and found again. findDataFile checks
// that a remembered file still exists; findKnownDataFile returns the remembered answer without
// that check.
TEST_F(ModelLib, FindDataFileAnswersAgainWhenFilesOrFoldersChange)
{
    TempFolder provider("model-lib-first"), search("model-lib-second"), later("model-lib-later");
    TempFolder here("model-lib-here"), there("model-lib-there");
    keelson::ResourceManager::instance()->addBasePath(KSPath(provider.dir().string()));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->setDatabasePath(search.dir().string());

    const std::string first = provider.write("m.ac", "1");
    const std::string second = search.write("m.ac", "2");
    EXPECT_EQ(KSModelLib::findDataFile("m.ac", options.get()), first);
    // Asked a second time so that the answer can come from what was remembered, and must be the
    // same.
    EXPECT_EQ(KSModelLib::findDataFile("m.ac", options.get()), first);
    // A file found before and gone since is looked up again; a miss is always asked anew.
    std::filesystem::remove(first);
    // The known answer stays until a checked lookup finds the name elsewhere.
    EXPECT_EQ(KSModelLib::findKnownDataFile("m.ac", options.get()), first);
    EXPECT_EQ(KSModelLib::findDataFile("m.ac", options.get()), second);
    EXPECT_EQ(KSModelLib::findKnownDataFile("m.ac", options.get()), second);
    std::filesystem::remove(second);
    EXPECT_EQ(KSModelLib::findDataFile("m.ac", options.get()), "");
    // The failed lookup just before has also dropped the remembered path; otherwise this would
    // still name the deleted second file.
    EXPECT_EQ(KSModelLib::findKnownDataFile("m.ac", options.get()), "");
    provider.write("m.ac", "3");
    EXPECT_EQ(KSModelLib::findDataFile("m.ac", options.get()), first);
    // Other search folders, or none, are another question.
    EXPECT_EQ(KSModelLib::findDataFile("m.ac"), first);

    // A folder added in front is searched from then on.
    const std::string inSearch = search.write("n.ac", "4");
    EXPECT_EQ(KSModelLib::findDataFile("n.ac", options.get()), inSearch);
    const std::string inLater = later.write("n.ac", "5");
    keelson::ResourceManager::instance()->addBasePath(KSPath(later.dir().string()));
    // The remembered n.ac still exists in the search folder, so a check for existence would not be
    // enough here. Adding a base path must itself make older answers void.
    EXPECT_EQ(KSModelLib::findDataFile("n.ac", options.get()), inLater);

    // The same name read from two models' folders names each folder's own file.
    const std::string mine = here.write("sub.xml", "6");
    const std::string theirs = there.write("sub.xml", "7");
    EXPECT_EQ(KSModelLib::findDataFile("sub.xml", nullptr, KSPath(here.dir().string())), mine);
    EXPECT_EQ(KSModelLib::findDataFile("sub.xml", nullptr, KSPath(there.dir().string())), theirs);
    // Repeats the lookup after the other folder was asked, since an answer remembered by name
    // alone would now give theirs.
    EXPECT_EQ(KSModelLib::findDataFile("sub.xml", nullptr, KSPath(here.dir().string())), mine);
    // Kept answers never let a name out of its folder.
    EXPECT_EQ(KSModelLib::findDataFile("../" + there.dir().filename().string() + "/sub.xml", nullptr,
                                      KSPath(here.dir().string())),
              "");
}

// What ends with the process in the reverse order of its making (the global state, made
// before the first lookup and deleted at exit) still clears the name caches: they outlive it.
TEST(ModelLibAtExit, TheNameCachesAreClearedByATeardownMadeBeforeTheirFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whose caches are not made yet
    auto lookUpThenExit = [] {
        // Handlers registered with atexit run in reverse order, mixed with the destructors of
        // static objects. Registered before any lookup, this one runs after the destructors of
        // statics made during the lookups, so it would touch dead caches if those were destroyed
        // at exit.
        std::atexit(avClearObjectCache);
        TempFolder folder("model-lib-at-exit");
        folder.write("m.ac", "x");
        folder.write("t.png", "x");
        keelson::ResourceManager::instance()->addBasePath(KSPath(folder.dir().string()));
        // Uses both lookups, for models and for textures, so that the name caches of both exist
        // when the process ends.
        const bool found = KSModelLib::findDataFile("m.ac") == folder.path("m.ac")
                           && keelson::findTextureFile("t.png") == folder.path("t.png");
        // std::exit does not destroy local objects, so the folder's destructor will not run and
        // the files are removed by hand.
        std::filesystem::remove_all(folder.dir());
        // A failed lookup exits with 2, which keeps it apart from a crash during teardown; the
        // test accepts only 0.
        std::exit(found ? 0 : 2);
    };
    EXPECT_EXIT(lookUpThenExit(), testing::ExitedWithCode(0), "");
}

// The recorder answers for both extensions, so neither path has to exist. The two loads differ in
// extension, property root, panel request and node name, and the recorded options are compared
// after each.
TEST_F(ModelLib, LoadModelOptionsFollowTheFileAndTheCaller)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSModelLib::setPanelFunc(&somePanel);

    osg::ref_ptr<osg::Node> node = KSModelLib::loadModel("/models/plane.Ac", root.get());
    ASSERT_TRUE(node.valid());
    ASSERT_TRUE(recorder->last.valid());
    EXPECT_TRUE(recorder->last->getInstantiateEffects());
    // A panel function is registered, but this load did not ask for panels, so the options carry
    // none.
    EXPECT_EQ(recorder->last->getPanelLoader(), nullptr);
    EXPECT_EQ(recorder->last->getPropertyRoot(), root.get());
    // The model's own folder comes first in the path list, which lets files named beside the model
    // be found there before elsewhere.
    EXPECT_EQ(recorder->last->getDatabasePathList().front(), "/models");
    EXPECT_EQ(node->getName(), "Direct loaded model \"/models/plane.Ac\"");

    recorder->nameToGive = "named";
    // A null property root falls back to the library's own, and the last argument asks for panels.
    // The extension is not one that gets effects built at load.
    node = KSModelLib::loadModel("/models/thing.probe-model", nullptr, nullptr, true);
    EXPECT_FALSE(recorder->last->getInstantiateEffects());
    EXPECT_EQ(recorder->last->getPanelLoader(), &somePanel);
    EXPECT_EQ(recorder->last->getPropertyRoot(), KSModelLib::propertyRoot());
    EXPECT_EQ(node->getName(), "named");
}

TEST_F(ModelLib, DeferredAndPagedNodesCarryTheirOptions)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    // Returns null for a node of neither kind, or for options of another type. The pointer is
    // borrowed from the node, so it is good only as long as the node lives.
    auto optionsOf = [](osg::Node* node) {
        osgDB::Options* options = nullptr;
        if (auto* proxy = dynamic_cast<osg::ProxyNode*>(node))
            options = dynamic_cast<osgDB::Options*>(proxy->getDatabaseOptions());
        if (auto* plod = dynamic_cast<osg::PagedLOD*>(node))
            options = dynamic_cast<osgDB::Options*>(plod->getDatabaseOptions());
        return dynamic_cast<KSReaderWriterOptions*>(options);
    };

    osg::ref_ptr<osg::ProxyNode> proxy = KSModelLib::loadDeferredModel("m.ac", root.get());
    EXPECT_EQ(proxy->getFileName(0), "m.ac");
    // Nothing is read when the node is made, so m.ac does not have to exist.
    EXPECT_EQ(proxy->getNumChildren(), 0u);
    EXPECT_EQ(int(optionsOf(proxy.get())->getObjectCacheHint()), 63);
    EXPECT_TRUE(optionsOf(proxy.get())->getInstantiateEffects());
    root->setBoolValue("/sim/rendering/cache", false);
    // The temporary node lives to the end of the full expression, long enough for its options to
    // be read. The property is looked up in the root passed in, so the call below with a null root
    // still gives 63.
    EXPECT_EQ(int(optionsOf(KSModelLib::loadDeferredModel("m.xml", root.get()).get())->getObjectCacheHint()), 0);
    EXPECT_EQ(int(optionsOf(KSModelLib::loadDeferredModel("m.xml", nullptr).get())->getObjectCacheHint()), 63);

    root->setDoubleValue("/sim/rendering/plod-minimum-expiry-time-secs", 30);
    // One options object serves both files, so a single .xml among them turns effects off for the
    // whole node.
    osg::ref_ptr<osg::PagedLOD> mixed = KSModelLib::loadPagedModel(std::vector<std::string>{"a.ac", "b.xml"}, root.get());
    EXPECT_FALSE(optionsOf(mixed.get())->getInstantiateEffects());
    EXPECT_EQ(mixed->getName(), "Paged LOD for \"b.xml\"");
    EXPECT_EQ(mixed->getMinimumExpiryTime(1), 30);
    osg::ref_ptr<osg::PagedLOD> meshes = KSModelLib::loadPagedModel(std::vector<std::string>{"a.ac", "b.OBJ"}, root.get());
    // With only mesh files effects stay on, and the upper-case OBJ is recognised too.
    EXPECT_TRUE(optionsOf(meshes.get())->getInstantiateEffects());
    osg::ref_ptr<osg::PagedLOD> one = KSModelLib::loadPagedModel("c.xml");
    // No property root is given, so the expiry time is the default 180 and not the 30 set above.
    EXPECT_EQ(one->getMinimumExpiryTime(0), 180);
    // Every file of a node gets the same range, 0 to 92600, so the files are shown together
    // instead of replacing each other with distance.
    for (osg::PagedLOD* plod : {mixed.get(), meshes.get(), one.get()})
        for (unsigned i = 0; i < plod->getNumFileNames(); ++i) {
            EXPECT_EQ(plod->getMinRange(i), 0.0f);
            EXPECT_EQ(plod->getMaxRange(i), 92600.0f);
        }
}

TEST_F(ModelLib, DeferredModelAppearsAfterThePagerRan)
{
    // Emptied so that the pager has to read the file and cannot be answered from an earlier load.
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osg::ProxyNode> proxy = KSModelLib::loadDeferredModel(fixture("vertex.ac"));
    osg::ref_ptr<osg::Group> scene = new osg::Group;
    scene->addChild(proxy.get());

    osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    // A proxy node requests its file only during a cull traversal that carries a request handler;
    // another visitor type would leave it empty for good.
    osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    cull.setDatabaseRequestHandler(pager.get());
    cull.setFrameStamp(stamp.get());

    // Frames: each culls the scene (asking for the file) and merges what the pager read.
    // The pager's own thread does the reading; the loop hands it the processor meanwhile.
    for (unsigned frame = 0; frame < 2000000 && proxy->getNumChildren() == 0; ++frame) {
        // The stamp must advance, because the pager drops requests that recent frames have not
        // renewed. At 60 frames a second, frame 120 stands at 2.0 seconds.
        stamp->setFrameNumber(frame);
        stamp->setReferenceTime(frame / 60.0);
        stamp->setSimulationTime(frame / 60.0);
        pager->signalBeginFrame(stamp.get());
        scene->accept(cull);
        pager->signalEndFrame();
        // Reading happens on the pager's thread, but the finished model joins the scene only here,
        // on the thread that also culls, so the graph does not change during a traversal.
        pager->updateSceneGraph(*stamp);
        std::this_thread::yield();
    }
    // Stops the pager's thread before the scene is examined.
    pager->cancel();
    ASSERT_EQ(proxy->getNumChildren(), 1u);
    model_test::WorldVertices vertices;
    proxy->getChild(0)->accept(vertices);
    // A known point of the fixture proves that the model's geometry arrived and not just an empty
    // node.
    EXPECT_TRUE(vertices.contains({1, -3, 2}));
    osgDB::Registry::instance()->clearObjectCache();
}

TEST_F(ModelLib, AModelOnNoPathGivesNoNode)
{
    // The lower-case extension is not the recorder's Ac, so this goes to the real reader; both a
    // missing file and an empty name must give a null node and not throw.
    EXPECT_FALSE(KSModelLib::loadModel("/no/such/folder/model.ac").valid());
    EXPECT_FALSE(KSModelLib::loadModel("").valid());
}

} // namespace
