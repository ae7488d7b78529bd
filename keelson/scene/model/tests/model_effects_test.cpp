// Effects for a model's geodes: each geode becomes an effect geode whose effect is built
// over the entry of its nearest named group, or over the model's default; the source graph
// stays as it was loaded. Copies of a model share its geometry and state; textures found in
// the model's own folders replace the loaded ones in copies of the state.

#include "keelson/scene/model/model_effects.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own data folder with two effect files. A test reads the kind parameter of a
// finished effect to tell which file it was built over.
class ModelEffects : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and test name keep the folder apart from those of other tests and of test
        // processes running at the same time; TearDown deletes it whole.
        _dir = fs::temp_directory_path() / ("model-effects-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir / "Effects");
        // Each file's name, effect name and kind parameter agree, so Effects/glass yields the kind
        // "glass" when kindAt reads it back.
        for (const char* name : {"model-default", "glass"})
            std::ofstream(_dir / "Effects" / (std::string(name) + ".eff"))
                << "<PropertyList><name>Effects/" << name << "</name><parameters><kind>" << name
                << "</kind></parameters></PropertyList>";
        // The manager and the effect cache outlive a test, so both are emptied here. Otherwise an
        // effect cached under the same name could come from an earlier test's deleted folder.
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
        keelson::clearEffectCache();
    }
    void TearDown() override
    {
        keelson::clearEffectCache();
        keelson::ResourceManager::reset();
        fs::remove_all(_dir);
    }

    static osg::ref_ptr<osg::Geode> geode()
    {
        osg::ref_ptr<osg::Geode> made = new osg::Geode;
        made->addDrawable(new osg::Geometry);
        // The state set matters although it is empty: a geode without one is passed over and stays
        // a plain geode, as the bare one in the first test shows.
        made->getOrCreateStateSet();
        return made;
    }

    // Builds one model entry. Names become object-name[0], object-name[1] and so on; an entry with
    // isDefault false has no default child at all, rather than one set to false.
    static KSSharedPtr<KSPropertyNode> entry(const char* inherits, std::vector<const char*> names, bool isDefault)
    {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        node->setStringValue("inherits-from", inherits);
        for (size_t i = 0; i < names.size(); ++i)
            node->getChild("object-name", int(i), true)->setStringValue(names[i]);
        if (isDefault)
            node->setBoolValue("default", true);
        return node;
    }

    // The "kind" parameter of the effect the result puts on the i-th child of the root.
    static std::string kindAt(osg::Node* root, unsigned i)
    {
        // The caller must have checked that root is a group. A child that is a plain group, such
        // as canopy, is unwrapped by one level; the second cast keeps a geode from being unwrapped
        // too, since a geode may itself count as a group.
        osg::Node* child = root->asGroup()->getChild(i);
        if (osg::Group* group = dynamic_cast<osg::Group*>(child); group && !dynamic_cast<osg::Geode*>(child))
            child = group->getChild(0);
        auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(child);
        // A missing child also ends here, because a dynamic_cast of null gives null.
        if (!effectGeode)
            return "<plain geode>";
        return effectGeode->getEffect()->getRoot()->getStringValue("parameters/kind", "<none>");
    }

    fs::path _dir;
};

// The root holds a canopy group with a geode at 0, a geode itself named canopy at 1, and a geode
// without state at 2. With a default entry for glass and a canopy entry for model-default, child 0
// gives "model-default" and child 1 gives "glass".
TEST_F(ModelEffects, GeodesTakeTheEntryOfTheirNamedGroupOrTheDefault)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> canopy = new osg::Group;
    canopy->setName("canopy");
    canopy->addChild(geode());
    root->addChild(canopy);
    osg::ref_ptr<osg::Geode> named = geode();
    named->setName("canopy"); // names are matched on groups only
    root->addChild(named);
    osg::ref_ptr<osg::Geode> bare = new osg::Geode;
    root->addChild(bare);

    // Each case owns freshly made entries, because instantiateEffects removes object-name and
    // default from the nodes it is given. An entry used in a second call would no longer say which
    // groups it is for.
    const struct {
        const char* name;
        std::vector<KSSharedPtr<KSPropertyNode>> entries;
        const char* canopyKind;
        const char* otherKind;
    } cases[] = {
        {"no entries", {}, "model-default", "model-default"},
        {"a named entry", {entry("Effects/glass", {"canopy"}, false)}, "glass", "model-default"},
        {"the first entry for a name wins",
         {entry("Effects/glass", {"canopy"}, false), entry("Effects/model-default", {"canopy"}, false)},
         "glass",
         "model-default"},
        {"a default entry",
         {entry("Effects/model-default", {"canopy"}, false), entry("Effects/glass", {}, true)},
         "model-default",
         "glass"},
    };
    for (const auto& c : cases) {
        // The same graph goes through every case, so the cache is emptied to keep an effect of one
        // case from answering for the next.
        keelson::clearEffectCache();
        osg::ref_ptr<osg::Node> result = keelson::instantiateEffects(root.get(), c.entries, nullptr);
        ASSERT_TRUE(result && result->asGroup()) << c.name;
        EXPECT_NE(result.get(), root.get()) << c.name << ": the loaded graph is not changed";
        EXPECT_EQ(kindAt(result.get(), 0), c.canopyKind) << c.name;
        EXPECT_EQ(kindAt(result.get(), 1), c.otherKind) << c.name;
        // The very same node is expected here, not a copy: what gets no effect is shared with the
        // source graph.
        EXPECT_EQ(result->asGroup()->getChild(2), bare.get()) << c.name << ": a geode without state stays";
        // Looks at the source, not the result: its canopy group must still hold the geode it was
        // given.
        EXPECT_EQ(dynamic_cast<keelson::EffectGeode*>(canopy->getChild(0)), nullptr) << c.name;
        // The matching keys are used up by the call, so they do not remain as part of the entry
        // the effect is built over.
        for (const auto& e : c.entries) {
            EXPECT_EQ(e->getChild("object-name"), nullptr) << c.name;
            EXPECT_EQ(e->getChild("default"), nullptr) << c.name;
        }
    }
}

// Sharing in the source must survive in the result. Converting the geode once per parent would
// give two nodes, and filling one result twice would give it two drawables instead of one.
TEST_F(ModelEffects, AGeodeReachedTwiceBecomesOneEffectGeode)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> shared = geode();
    root->addChild(shared);
    root->addChild(shared);
    osg::ref_ptr<osg::Node> result = keelson::instantiateEffects(root.get(), {}, nullptr);
    ASSERT_TRUE(result && result->asGroup());
    osg::Node* first = result->asGroup()->getChild(0);
    EXPECT_NE(dynamic_cast<keelson::EffectGeode*>(first), nullptr);
    EXPECT_EQ(first, result->asGroup()->getChild(1));
    EXPECT_EQ(static_cast<osg::Geode*>(first)->getNumDrawables(), 1u);
}

TEST_F(ModelEffects, TerrainMaterialsGiveTheirEffectAsTheDefault)
{
    // The library is loaded from a real file that maps the material Roof to Effects/glass, which
    // SetUp has written.
    std::ofstream(_dir / "materials.xml")
        << "<?xml version=\"1.0\"?>\n<PropertyList><region><material><name>Roof</name>"
           "<effect>Effects/glass</effect></material></region></PropertyList>\n";
    KSSharedPtr<KSPropertyNode> propRoot = new KSPropertyNode;
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    ASSERT_TRUE(lib->load(KSPath(_dir.string()), KSPath((_dir / "materials.xml").string()), propRoot.get()));

    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(geode());
    // The material name alone has no effect: without a library even Roof falls back to the model's
    // default, and so does a name the library lacks.
    const struct {
        const char* name;
        bool withLib;
        const char* material;
        const char* kind;
    } cases[] = {
        {"no material library", false, "Roof", "model-default"},
        {"a known material", true, "Roof", "glass"},
        {"an unknown material", true, "Marble", "model-default"},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
        if (c.withLib)
            options->setMaterialLib(lib.get());
        options->setMaterialName(c.material);
        osg::ref_ptr<osg::Node> result = keelson::instantiateMaterialEffects(root.get(), options.get());
        ASSERT_TRUE(result && result->asGroup()) << c.name;
        EXPECT_EQ(kindAt(result.get(), 0), c.kind) << c.name;
    }
    // The default entry is one node shared between calls. Had a case above written its material's
    // effect or other children into it, later models would inherit them, so it is checked after
    // the last case.
    const KSPropertyNode* shared = keelson::defaultModelEffect();
    EXPECT_EQ(shared->nChildren(), 1) << "the shared default keeps its one entry";
}

// A velocity is set on the source leaf so that the copy's lack of one can be told from data that
// never had any.
TEST_F(ModelEffects, ACopySharesGeometryAndStateAndGetsItsOwnNodesAndUserData)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> leaf = geode();
    root->addChild(leaf);
    KSSceneUserData* data = KSSceneUserData::getOrCreateSceneUserData(leaf.get());
    data->getOrCreateVelocity()->linear = KSVec3<double>(1, 2, 3);

    EXPECT_EQ(keelson::copyModel(nullptr), nullptr);
    osg::ref_ptr<osg::Node> copy = keelson::copyModel(root.get());
    ASSERT_TRUE(copy && copy->asGroup());
    EXPECT_NE(copy.get(), root.get());
    auto* copiedLeaf = dynamic_cast<osg::Geode*>(copy->asGroup()->getChild(0));
    ASSERT_TRUE(copiedLeaf);
    EXPECT_NE(copiedLeaf, leaf.get());
    // Pointers are compared, not contents: the nodes are new, but the drawable and the state set
    // are the same objects, so changing either through the copy would change the original too.
    EXPECT_EQ(copiedLeaf->getDrawable(0), leaf->getDrawable(0));
    EXPECT_EQ(copiedLeaf->getStateSet(), leaf->getStateSet());

    // The copy's user data is its own and starts without a velocity; the original keeps its.
    keelson::UserDataCopyVisitor userData;
    // The visitor runs over the copy, never over the source graph, and must have run before the
    // copy's user data is read.
    copy->accept(userData);
    const KSSceneUserData* copiedData = KSSceneUserData::getSceneUserData(copiedLeaf);
    ASSERT_TRUE(copiedData);
    EXPECT_NE(copiedData, data);
    EXPECT_EQ(copiedData->getVelocity(), nullptr);
    ASSERT_TRUE(data->getVelocity());
    EXPECT_EQ(data->getVelocity()->linear, KSVec3<double>(1, 2, 3));
}

// Both folders get a skin.rgb with identical pixels, so only the file name of the image in use
// tells which one was taken.
TEST_F(ModelEffects, TexturesFoundInTheModelsFoldersReplaceTheLoadedOnes)
{
    osg::ref_ptr<osg::Image> pixels = new osg::Image;
    pixels->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Two by two pixels of three one-byte channels make 12 bytes. They are filled because
    // allocateImage leaves the memory unset.
    std::memset(pixels->data(), 200, pixels->getTotalSizeInBytes());
    fs::create_directories(_dir / "default");
    fs::create_directories(_dir / "livery");
    const std::string original = (_dir / "default" / "skin.rgb").string();
    ASSERT_TRUE(osgDB::writeImageFile(*pixels, original));
    ASSERT_TRUE(osgDB::writeImageFile(*pixels, (_dir / "livery" / "skin.rgb").string()));

    osg::ref_ptr<osg::Image> loaded = new osg::Image(*pixels);
    // The image was not read from disk, so it is given the path it would have had. That name is
    // what links the texture to a file called skin.rgb in another folder.
    loaded->setFileName(original);
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(loaded.get());
    osg::ref_ptr<osg::Geode> leaf = geode();
    leaf->getStateSet()->setTextureAttribute(0, texture.get());
    // Holds the original state set by a counted reference: the visitor later puts a copy on the
    // leaf, which would otherwise release the last owner of this one.
    osg::ref_ptr<osg::StateSet> state = leaf->getStateSet();

    // Found where it came from, or nowhere: nothing changes.
    for (const std::string& folder : {(_dir / "default").string(), (_dir / "nowhere").string()}) {
        keelson::TextureUpdateVisitor visitor({folder});
        EXPECT_EQ(visitor.textureReplace(0, texture.get()), nullptr) << folder;
        // A null result means "keep what you have", so a model whose folders offer no other
        // texture goes on sharing its state set.
        EXPECT_EQ(visitor.cloneStateSet(state.get()), nullptr) << folder;
    }
    keelson::TextureUpdateVisitor livery({(_dir / "livery").string()});
    // The state has no material, so this passes a null attribute, which must be answered with null
    // as well.
    EXPECT_EQ(livery.textureReplace(0, state.get()->getAttribute(osg::StateAttribute::MATERIAL)), nullptr);
    leaf->accept(livery);
    ASSERT_NE(leaf->getStateSet(), state.get()) << "the state set is a copy";
    auto* swapped = dynamic_cast<osg::Texture2D*>(leaf->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(swapped);
    EXPECT_NE(swapped, texture.get());
    ASSERT_TRUE(swapped->getImage());
    // For a path ending in livery/skin.rgb the parent's last part is "livery".
    EXPECT_EQ(fs::path(swapped->getImage()->getFileName()).parent_path().filename(), "livery");
    EXPECT_EQ(texture->getImage(), loaded.get()) << "the loaded texture keeps its image";
    // The replacement goes only into the copied state set. Other models still using the loaded
    // state would change their looks if it were edited in place.
    EXPECT_EQ(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE), texture.get());
}

} // namespace
