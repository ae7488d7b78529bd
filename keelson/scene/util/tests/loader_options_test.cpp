// The loader options: what a copy shares, copies and resets, and how copyOrCreate and
// fromPath treat the registry's defaults.

#include "keelson/misc/path.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <gtest/gtest.h>

#include <osgDB/Registry>

namespace {

using keelson::KSReaderWriterOptions;

// The copy test compares only the pointer, so modelLoaded does nothing. Since clone() makes a new
// Hook, a copy that cloned its model data instead of sharing it would fail that comparison.
class Hook : public keelson::KSModelData
{
public:
    void modelLoaded(const std::string&, KSPropertyNode*, osg::Node*) override {}
    keelson::KSModelData* clone() const override { return new Hook; }
};

// Empty, because the tests only pass the type to getMaterialLib<Lib>() and compare the pointer
// that comes back.
class Lib : public keelson::KSMaterialLibBase
{
};

// No test calls this; its address is the value the copy must carry over.
osg::Node* panel(KSPropertyNode*) { return nullptr; }

// Swaps the registry's default options for the test and puts them back after.
class RegistryDefaults : public ::testing::Test
{
protected:
    // The reference held here keeps the old defaults alive once a test's setOptions call drops the
    // registry's own. Null defaults are saved and restored in the same way.
    void SetUp() override { _saved = osgDB::Registry::instance()->getOptions(); }
    // GoogleTest also runs this after a failed ASSERT, so later tests in the process don't inherit
    // a test's defaults from the registry singleton.
    void TearDown() override { osgDB::Registry::instance()->setOptions(_saved.get()); }
    osg::ref_ptr<osgDB::Options> _saved;
};

TEST_F(RegistryDefaults, CopyOrCreateWithNothingGivesDefaults)
{
    // A null argument falls back to the registry's defaults, so these must be null too before the
    // class's own initial values can show.
    osgDB::Registry::instance()->setOptions(nullptr);
    osg::ref_ptr<KSReaderWriterOptions> options = KSReaderWriterOptions::copyOrCreate(nullptr);
    ASSERT_TRUE(options.valid());
    EXPECT_TRUE(options->getDatabasePathList().empty());
    EXPECT_EQ(options->getPropertyRoot(), nullptr);
    EXPECT_EQ(options->getLoadOriginHint(), KSReaderWriterOptions::Model);
    EXPECT_FALSE(options->getInstantiateEffects());
}

TEST_F(RegistryDefaults, CopySharesContextButNotPlaceOrOrigin)
{
    // These locals keep the objects alive for the whole test, so the raw pointers compared further
    // down stay valid.
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<Lib> lib = new Lib;
    osg::ref_ptr<Hook> hook = new Hook;
    osg::ref_ptr<KSReaderWriterOptions> source = new KSReaderWriterOptions;
    source->setPropertyRoot(root.get());
    source->setMaterialLib(lib.get());
    source->setModelData(hook.get());
    source->setPanelLoader(&panel);
    source->setInstantiateEffects(true);
    source->setInstantiateMaterialEffects(true);
    source->setMaterialName("Grass");
    source->setSceneryPathSuffixes({"Terrain", "Objects"});
    // Longitude comes first and both values are in degrees. They are non-zero, and the origin hint
    // below is not Model, so that a value reset in the copy can be told from one copied over.
    source->setLocation(10.0, 20.0);
    source->setLoadOriginHint(KSReaderWriterOptions::SplashScreen);
    source->setDatabasePath("/data");

    osg::ref_ptr<KSReaderWriterOptions> copy = KSReaderWriterOptions::copyOrCreate(source.get());
    EXPECT_NE(copy.get(), source.get());
    EXPECT_EQ(copy->getPropertyRoot(), root.get());
    EXPECT_EQ(copy->getMaterialLib<Lib>().get(), lib.get());
    EXPECT_EQ(copy->getModelData(), hook.get());
    EXPECT_EQ(copy->getPanelLoader(), &panel);
    EXPECT_TRUE(copy->getInstantiateEffects());
    EXPECT_TRUE(copy->getInstantiateMaterialEffects());
    EXPECT_EQ(copy->getMaterialName(), "Grass");
    EXPECT_EQ(copy->getSceneryPathSuffixes(), (std::vector<std::string>{"Terrain", "Objects"}));
    // The copy's location is exactly zero, not 10 and 20 degrees, and its hint is Model again
    // although the source says SplashScreen. Code that loads through a copy must set both anew if
    // it needs them.
    EXPECT_EQ(copy->getLocation().getLongitudeRad(), 0.0);
    EXPECT_EQ(copy->getLocation().getLatitudeRad(), 0.0);
    EXPECT_EQ(copy->getLoadOriginHint(), KSReaderWriterOptions::Model);
    EXPECT_EQ(copy->getDatabasePathList().front(), "/data");

    // Names, flags and suffix lists belong to each object, unlike the pointers above. If the
    // suffix list were shared, emptying it here would leave the source with 0 entries instead of
    // 2.
    copy->setMaterialName("Rock");
    copy->setInstantiateEffects(false);
    copy->setSceneryPathSuffixes({});
    EXPECT_EQ(source->getMaterialName(), "Grass");
    EXPECT_TRUE(source->getInstantiateEffects());
    EXPECT_EQ(source->getSceneryPathSuffixes().size(), 2u);
    // The small tolerance leaves room for rounding between degrees and radians. Elevation was not
    // given to setLocation and stays 0.
    EXPECT_NEAR(source->getLocation().getLongitudeDeg(), 10.0, 1e-12);
    EXPECT_EQ(source->getLocation().getElevationM(), 0.0);
}

TEST_F(RegistryDefaults, CopyOrCreateOfPlainOptionsKeepsTheLibrarysPart)
{
    osg::ref_ptr<osgDB::Options> plain = new osgDB::Options;
    plain->setDatabasePath("/somewhere");
    plain->setObjectCacheHint(osgDB::Options::CACHE_IMAGES);
    // The argument is not a KSReaderWriterOptions, so only the library's fields can be taken from
    // it. The property root, material library and material name keep their initial values.
    osg::ref_ptr<KSReaderWriterOptions> options = KSReaderWriterOptions::copyOrCreate(plain.get());
    EXPECT_EQ(options->getDatabasePathList(), osgDB::FilePathList{"/somewhere"});
    EXPECT_EQ(options->getObjectCacheHint(), osgDB::Options::CACHE_IMAGES);
    EXPECT_EQ(options->getPropertyRoot(), nullptr);
    EXPECT_EQ(options->getMaterialLib<Lib>().get(), nullptr);
    EXPECT_TRUE(options->getMaterialName().empty());

    // Null options take the registry's defaults.
    osgDB::Registry::instance()->setOptions(plain.get());
    EXPECT_EQ(KSReaderWriterOptions::copyOrCreate(nullptr)->getDatabasePathList(), osgDB::FilePathList{"/somewhere"});
}

TEST_F(RegistryDefaults, FromPathSearchesThatFolderAlone)
{
    osg::ref_ptr<osgDB::Options> defaults = new osgDB::Options;
    // Two folders make each wrong outcome visible: appending would give three entries, and keeping
    // the defaults would give /a and /b.
    defaults->getDatabasePathList() = {"/a", "/b"};
    osgDB::Registry::instance()->setOptions(defaults.get());
    osg::ref_ptr<KSReaderWriterOptions> options = KSReaderWriterOptions::fromPath(KSPath("/textures/sky"));
    EXPECT_EQ(options->getDatabasePathList(), osgDB::FilePathList{"/textures/sky"});
    // The defaults object is shared by whatever loads through the registry, so fromPath must set
    // its path on a separate object and leave both entries here.
    EXPECT_EQ(defaults->getDatabasePathList().size(), 2u);
}

TEST(LoaderOptions, CloneAndNamesAreOfThisClass)
{
    osg::ref_ptr<KSReaderWriterOptions> options = new KSReaderWriterOptions;
    options->setMaterialName("Sand");
    // clone() and cloneType() are called on the class itself but return osg::Object, so the class
    // must override both. The inherited versions would make plain osgDB::Options.
    osg::ref_ptr<osg::Object> clone = options->clone(osg::CopyOp::SHALLOW_COPY);
    osg::ref_ptr<osg::Object> fresh = options->cloneType();
    // These are asserts because the static_casts below are valid only if both objects really are
    // KSReaderWriterOptions.
    ASSERT_TRUE(options->isSameKindAs(clone.get()));
    ASSERT_TRUE(options->isSameKindAs(fresh.get()));
    // clone() carries the fields over, while cloneType() gives a new object with initial values,
    // hence the empty name on the next line.
    EXPECT_EQ(static_cast<KSReaderWriterOptions*>(clone.get())->getMaterialName(), "Sand");
    EXPECT_TRUE(static_cast<KSReaderWriterOptions*>(fresh.get())->getMaterialName().empty());
    EXPECT_STREQ(options->className(), "KSReaderWriterOptions");
    EXPECT_STREQ(options->libraryName(), "keelson");
}

} // namespace
