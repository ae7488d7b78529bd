// The model registry: which callback an extension reaches, what the policies do to a
// freshly read model, the cache, the substitute file and the collision trees.

#include "model_test_support.hpp"

#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/model/scene_user_data.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osg/TriangleFunctor>
#include <osgDB/WriteFile>
#include <osgUtil/Optimizer>

#include <algorithm>

namespace {

using keelson::ModelRegistry;
using model_test::fixture;
using model_test::IoLog;
using model_test::TempFolder;
using model_test::WorldVertices;

// The triangle functor calls this for each triangle after breaking up strips, fans and quads, so
// the count does not depend on how a reader stored the faces.
struct Triangles {
    size_t count = 0;
    void operator()(const osg::Vec3&, const osg::Vec3&, const osg::Vec3&) { ++count; }
};

class CountTriangles : public osg::NodeVisitor
{
public:
    CountTriangles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    using osg::NodeVisitor::apply;
    void apply(osg::Drawable& d) override
    {
        // A new functor starts from zero for each drawable, and its count is added to the
        // visitor's total.
        osg::TriangleFunctor<Triangles> f;
        d.accept(f);
        count += f.count;
    }
    size_t count = 0;
};

// Counts the nodes that carry a collision tree.
class CountTrees : public osg::NodeVisitor
{
public:
    CountTrees() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& n) override
    {
        // Nodes without user data give null here, and user data may exist without a tree; neither
        // counts.
        const KSSceneUserData* d = KSSceneUserData::getSceneUserData(&n);
        if (d && d->getBVHNode())
            ++count;
        traverse(n);
    }
    size_t count = 0;
};

// The node must not be null, so callers check the read result first.
size_t treesIn(osg::Node* node)
{
    CountTrees c;
    node->accept(c);
    return c.count;
}

// Compares whole messages, so a line with extra text around the wanted words does not match.
bool logged(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The test sets nothing itself: the callback, the options and the shared state manager must
// already be in place when it starts.
TEST(SceneGraphDefaults, AreSetBeforeMain)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    EXPECT_EQ(registry->getReadFileCallback(), ModelRegistry::instance());
    ASSERT_NE(registry->getOptions(), nullptr);
    EXPECT_EQ(int(registry->getOptions()->getObjectCacheHint()), 63);
    // Pins the library's own constant too, so the number above can be read as "cache everything".
    EXPECT_EQ(int(osgDB::Options::CACHE_ALL), 63);
    ASSERT_NE(registry->getSharedStateManager(), nullptr);
    EXPECT_EQ(int(registry->getSharedStateManager()->getShareMode()), 27);
    EXPECT_EQ(keelson::kModelOptimizerFlags, 1835057u);
    // The flags are checked once as a number and once by name, so a change in either the constant
    // or the library's values is noticed.
    EXPECT_EQ(keelson::kModelOptimizerFlags,
              uint32_t(osgUtil::Optimizer::FLATTEN_STATIC_TRANSFORMS | osgUtil::Optimizer::SHARE_DUPLICATE_STATE |
                       osgUtil::Optimizer::MERGE_GEOMETRY | osgUtil::Optimizer::INDEX_MESH |
                       osgUtil::Optimizer::VERTEX_POSTTRANSFORM | osgUtil::Optimizer::VERTEX_PRETRANSFORM));
}

TEST(ModelRegistry, ExtensionsAsWrittenChooseTheirCallbackAndTheFirstStays)
{
    ModelRegistry* registry = ModelRegistry::instance();
    osgDB::ReadFileCallback* ac = registry->nodeCallbackFor("ac");
    // An extension nobody registered yields the default callback, which serves as the yardstick
    // for the other lookups.
    osgDB::ReadFileCallback* fallback = registry->nodeCallbackFor("no-such-extension");
    EXPECT_NE(ac, fallback);
    // The lookup does not fold case: "AC" is a different extension and falls to the default.
    EXPECT_EQ(registry->nodeCallbackFor("AC"), fallback);
    for (const char* ext : {"obj", "ive", "osgb", "osgt"})
        EXPECT_NE(registry->nodeCallbackFor(ext), fallback) << ext;
    // A second registration for the same extension must change nothing. The registry is shared by
    // the whole process, so a replacement would also reach the tests that read .ac models
    // afterwards.
    registry->addNodeCallback("ac", new keelson::LoadOnlyCallback("ac"));
    EXPECT_EQ(registry->nodeCallbackFor("ac"), ac);
}

TEST(ModelRegistry, AcModelsTurnUpToZAndAreCachedOnce)
{
    TempFolder dir("model-registry-ac");
    const std::string lower = dir.copy(fixture("vertex.ac"), "vertex.ac");
    const std::string upper = dir.copy(fixture("vertex.ac"), "upper.AC");
    // The object cache outlives a test. Emptying it makes the first read below come from the file,
    // which the log lines and the tree count rely on.
    osgDB::Registry::instance()->clearObjectCache();

    IoLog log;
    osg::ref_ptr<osg::Node> first = osgDB::readRefNodeFile(lower);
    ASSERT_TRUE(first.valid());
    WorldVertices turned;
    first->accept(turned);
    // The file has y up and the scene z up, so (x, y, z) becomes (x, -z, y): the vertex (1, 2, 3)
    // must be found at (1, -3, 2) and no longer at its old place.
    EXPECT_TRUE(turned.contains({1, -3, 2}));
    EXPECT_FALSE(turned.contains({1, 2, 3}));
    EXPECT_EQ(treesIn(first.get()), 1u);

    osg::ref_ptr<osg::Node> second = osgDB::readRefNodeFile(lower);
    // The same pointer, not just an equal graph, shows that the second read came from the cache.
    EXPECT_EQ(second.get(), first.get());

    // Upper case: the default callback, which does not turn the model.
    osg::ref_ptr<osg::Node> kept = osgDB::readRefNodeFile(upper);
    ASSERT_TRUE(kept.valid());
    WorldVertices asRead;
    kept->accept(asRead);
    EXPECT_TRUE(asRead.contains({1, 2, 3}));

    const std::vector<std::string> lines = log.take();
    EXPECT_TRUE(logged(lines, "Reading model \"" + lower + "\""));
    EXPECT_TRUE(logged(lines, "Got cached model \"" + lower + "\""));
    // The path was read twice but its tree may be built once only, since the cached model already
    // carries it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Building leaf attached boundingvolume tree for \"" + lower + "\"."),
              1);
    osgDB::Registry::instance()->clearObjectCache();
}

TEST(ModelRegistry, AnOsgFileBesideTheModelIsReadInstead)
{
    TempFolder dir("model-registry-osg");
    const std::string ac = dir.copy(fixture("vertex.ac"), "vertex.ac");
    // What osgconv would write: the scene graph's text format of a small graph.
    osg::ref_ptr<osg::Group> substitute = new osg::Group;
    // The name marks this graph, so the test can tell which of the two files was read.
    substitute->setName("from the osg file");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back({0, 0, 0});
    corners->push_back({1, 0, 0});
    corners->push_back({0, 1, 0});
    g->setVertexArray(corners.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    geode->addDrawable(g.get());
    substitute->addChild(geode.get());
    // The substitute shares the model's folder and stem and differs only in the extension; that is
    // how it is found when the .ac is asked for.
    ASSERT_TRUE(osgDB::writeNodeFile(*substitute, dir.path("vertex.osg")));
    osgDB::Registry::instance()->clearObjectCache();

    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(ac);
    ASSERT_TRUE(node.valid());
    EXPECT_EQ(node->getName(), "from the osg file");
    // The request was for an .ac, yet the substitute must not get the axis change of one: its
    // first child is still the geode, with no matrix transform put in between.
    EXPECT_EQ(dynamic_cast<osg::MatrixTransform*>(node->asGroup()->getChild(0)), nullptr);
    EXPECT_EQ(treesIn(node.get()), 1u);
    // The result is cached under the name that was asked for, so asking for the .ac again gives
    // the same node.
    EXPECT_EQ(osgDB::readRefNodeFile(ac).get(), node.get());
    osgDB::Registry::instance()->clearObjectCache();
}

TEST(ModelRegistry, ObjCubeGivesTwelveTrianglesAndTreesFollowTheOption)
{
    osgDB::Registry::instance()->clearObjectCache();
    osg::ref_ptr<osg::Node> cube = osgDB::readRefNodeFile(fixture("cube.obj"));
    ASSERT_TRUE(cube.valid());
    CountTriangles triangles;
    cube->accept(triangles);
    // Six square faces of two triangles each.
    EXPECT_EQ(triangles.count, 12u);
    EXPECT_EQ(treesIn(cube.get()), 1u);

    struct Case {
        const char* value;
        size_t trees;
    };
    // Only the exact text "OFF" stops the trees. Lower case, a longer word and an empty value all
    // leave them on.
    for (const Case& c : {Case{"OFF", 0}, Case{"off", 1}, Case{"OFFX", 1}, Case{"", 1}}) {
        // Without this a case could be handed the node of the case before, with or without a tree
        // as that one's option had it.
        osgDB::Registry::instance()->clearObjectCache();
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setPluginStringData("Keelson::BOUNDINGVOLUMES", c.value);
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(fixture("cube.obj"), options.get());
        ASSERT_TRUE(node.valid()) << c.value;
        EXPECT_EQ(treesIn(node.get()), c.trees) << "\"" << c.value << "\"";
    }
    osgDB::Registry::instance()->clearObjectCache();
}

TEST(ModelRegistry, BadFilesGiveNoNodeAndNothingCached)
{
    TempFolder dir("model-registry-bad");
    // This path is only named and no file is written there, unlike the other two.
    const std::string missing = dir.path("missing.ac");
    const std::string garbage = dir.write("garbage.ac", "this is not a model\n\x01\x02");
    const std::string unknown = dir.write("thing.unknown-format", "x");
    osgDB::Registry::instance()->clearObjectCache();
    for (const std::string& file : {missing, garbage, unknown}) {
        // Calls the registry directly and with null options, which it must accept.
        osgDB::ReaderWriter::ReadResult result = ModelRegistry::instance()->readNode(file, nullptr);
        EXPECT_FALSE(result.validNode()) << file;
        // A failure must leave no entry behind, or a later read of the same path would be answered
        // from the cache.
        EXPECT_FALSE(osgDB::Registry::instance()->getRefFromObjectCache(file).valid()) << file;
    }
    // An unknown format is reported as not handled, which a caller can tell from a file that was
    // recognised but could not be read.
    EXPECT_EQ(ModelRegistry::instance()->readNode(unknown, nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

TEST(ModelPolicies, AcWrapperComesOffAndTexturesGetNames)
{
    // The axis change of a model is kept; plain unnamed wrappers come off.
    osg::ref_ptr<osg::Geode> model = new osg::Geode;
    model->setName("model");
    osg::ref_ptr<osg::Group> outer = new osg::Group, inner = new osg::Group;
    outer->addChild(inner.get());
    inner->addChild(model.get());
    keelson::ACOptimizePolicy optimize("ac");
    // Both unnamed groups hold a single child, so they are peeled off one after the other until
    // the named geode itself is returned.
    EXPECT_EQ(optimize.optimize(outer.get(), "x.ac", nullptr), model.get());

    osg::ref_ptr<osg::MatrixTransform> turned = new osg::MatrixTransform(osg::Matrix::translate(1, 2, 3));
    // The dynamic mark says that the matrix may change, so this wrapper has to stay although it
    // too is unnamed and has one child.
    turned->setDataVariance(osg::Object::DYNAMIC);
    turned->addChild(new osg::Geode);
    EXPECT_EQ(optimize.optimize(turned.get(), "x.ac", nullptr), turned.get());

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setFileName("Textures/wood.png");
    osg::ref_ptr<osg::Texture2D> unnamed = new osg::Texture2D(image.get());
    // Both textures use the same image, so the name set here is the only reason for a different
    // result. The third has no image to take a name from and stays unnamed.
    osg::ref_ptr<osg::Texture2D> named = new osg::Texture2D(image.get());
    named->setName("mine");
    osg::ref_ptr<osg::Texture2D> bare = new osg::Texture2D;
    geode->getOrCreateStateSet()->setTextureAttribute(0, unnamed.get());
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->getOrCreateStateSet()->setTextureAttribute(1, named.get());
    g->getOrCreateStateSet()->setTextureAttribute(2, bare.get());
    geode->addDrawable(g.get());
    keelson::TextureNameVisitor names;
    geode->accept(names);
    EXPECT_EQ(unnamed->getName(), "Textures/wood.png");
    EXPECT_EQ(named->getName(), "mine");
    EXPECT_TRUE(bare->getName().empty());
}

TEST(ModelPolicies, TextureVisitorsLeaveSmallAndDynamicTexturesAlone)
{
    auto texture = [](int w, int h, osg::Object::DataVariance variance) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        osg::ref_ptr<osg::Texture2D> t = new osg::Texture2D(image.get());
        t->setDataVariance(variance);
        return t;
    };
    // One side below 32 is enough to leave a texture alone, however long the other is. The next
    // one sits exactly on the limit and is treated; the last is large enough, so only its dynamic
    // mark holds it back.
    osg::ref_ptr<osg::Texture2D> narrow = texture(31, 256, osg::Object::UNSPECIFIED);
    osg::ref_ptr<osg::Texture2D> square = texture(32, 32, osg::Object::UNSPECIFIED);
    osg::ref_ptr<osg::Texture2D> dynamic = texture(64, 64, osg::Object::DYNAMIC);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* s = geode->getOrCreateStateSet();
    s->setTextureAttribute(0, narrow.get());
    s->setTextureAttribute(1, square.get());
    s->setTextureAttribute(2, dynamic.get());

    keelson::KSTexDataVarianceVisitor variance;
    geode->accept(variance);
    // The state set becomes static even though one of its textures is dynamic and stays so.
    EXPECT_EQ(s->getDataVariance(), osg::Object::STATIC);
    EXPECT_EQ(square->getDataVariance(), osg::Object::STATIC);
    EXPECT_EQ(dynamic->getDataVariance(), osg::Object::DYNAMIC);

    keelson::KSTexCompressionVisitor compression;
    geode->accept(compression);
    EXPECT_EQ(narrow->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    // Checks only that some other format mode was chosen, not which compression.
    EXPECT_NE(square->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    EXPECT_EQ(dynamic->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
}

} // namespace
