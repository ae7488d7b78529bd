#include "keelson/debug/exception.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_registry.hpp"
#include "keelson/scene/model/model_xml.hpp"
#include "keelson/scene/model/rotate_animation.hpp"
#include "keelson/scene/model/transforms.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"
#include "model_test_support.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osgDB/ReadFile>
#include <osgUtil/UpdateVisitor>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>

using model_test::fixture;
using model_test::IoLog;
using model_test::TempFolder;

namespace {

std::string xml(const std::string& body) { return "<?xml version=\"1.0\"?>\n<PropertyList>\n" + body + "</PropertyList>\n"; }

const std::string kSpin = "<animation><type>rotate</type><object-name>flap</object-name>"
                          "<property>/controls/flap</property><center><x-m>1</x-m></center>"
                          "<axis><z>1</z></axis></animation>\n";

bool anyContains(const std::vector<std::string>& messages, const std::string& text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

osg::ref_ptr<keelson::KSReaderWriterOptions> optionsWith(KSPropertyNode* root, bool preview = false)
{
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    options->setPropertyRoot(root);
    if (preview)
        options->setPluginStringData("Keelson::PREVIEW", "ON");
    return options;
}

void update(osg::Node& node, int frame)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(frame);
    stamp->setSimulationTime(frame / 60.0);
    osgUtil::UpdateVisitor visitor;
    visitor.setFrameStamp(stamp.get());
    node.accept(visitor);
}

class ModelXML : public ::testing::Test
{
protected:
    ModelXML() : folder("model-xml") { folder.copy(fixture("flap.ac"), "flap.ac"); }
    TempFolder folder;
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
};

} // namespace

// The count covers the file's animations and its submodels'; a missing submodel is logged
// and the rest of the model loads.
TEST_F(ModelXML, CountsAnimationsOfSubmodelsAndSkipsMissingOnes)
{
    folder.write("sub.xml", xml("<path>flap.ac</path>" + kSpin + kSpin + kSpin));
    const std::string top = folder.write(
        "top.xml", xml("<path>flap.ac</path>" + kSpin + kSpin +
                       "<model><path>missing.xml</path></model><model><path>sub.xml</path><name>inner</name></model>"));
    IoLog log;
    auto [count, node] = ksLoad3DModel(KSPath(top), optionsWith(root.get()).get());
    const auto messages = log.take();
    EXPECT_EQ(count, 5);
    ASSERT_TRUE(node);
    ASSERT_NE(node->asGroup(), nullptr);
    EXPECT_EQ(node->asGroup()->getNumChildren(), 2u);  // own geometry and the found submodel
    EXPECT_TRUE(anyContains(messages, "Failed to load file: \"missing.xml\""));
}

// Preview mode drops the pick-type animations from the count, keeps the nopreview ones in
// it, and skips a model marked nopreview as a whole.
TEST_F(ModelXML, PreviewDropsPickTypesAndNopreviewModels)
{
    std::string animations;
    for (const char* type : {"pick", "knob", "slider", "touch", "Pick"})
        animations += std::string("<animation><type>") + type + "</type></animation>\n";
    animations += "<animation><type>rotate</type><nopreview/><object-name>flap</object-name></animation>\n";
    const std::string file = folder.write("preview.xml", xml("<path>flap.ac</path>" + animations));
    EXPECT_EQ(ksLoad3DModel(KSPath(file), optionsWith(root.get(), true).get()).first, 2);
    EXPECT_EQ(ksLoad3DModel(KSPath(file), optionsWith(root.get(), false).get()).first, 6);

    const std::string skipped = folder.write("skipped.xml", xml("<path>flap.ac</path><nopreview/>"));
    auto preview = ksLoad3DModel(KSPath(skipped), optionsWith(root.get(), true).get());
    EXPECT_FALSE(preview.second);
    keelson::KSReaderWriterXML reader;
    EXPECT_EQ(reader.readNode(skipped, optionsWith(root.get(), true).get()).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    EXPECT_TRUE(ksLoad3DModel(KSPath(skipped), optionsWith(root.get(), false).get()).second);
}

// A file with only `path` gives its geometry node; with offsets the transform holds it.
TEST_F(ModelXML, OnlyAPlainModelComesBackWithoutAGroup)
{
    const std::string plain = folder.write("plain.xml", xml("<path>flap.ac</path>"));
    const std::string placed =
        folder.write("placed.xml", xml("<path>flap.ac</path><offsets><heading-deg>90</heading-deg></offsets>"));
    const std::string empty = folder.write("empty.xml", xml(""));

    osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(plain), nullptr).second;
    ASSERT_TRUE(node);
    EXPECT_EQ(dynamic_cast<osg::MatrixTransform*>(node.get()), nullptr);
    EXPECT_EQ(node->getName(), folder.path("flap.ac"));

    node = ksLoad3DModel(KSPath(placed), nullptr).second;
    auto* transform = dynamic_cast<osg::MatrixTransform*>(node.get());
    ASSERT_NE(transform, nullptr);
    ASSERT_EQ(transform->getNumChildren(), 1u);
    const osg::Vec3d turned = osg::Vec3d(1, 0, 0) * transform->getMatrix();
    EXPECT_NEAR(turned.x(), 0, 1e-6);
    EXPECT_NEAR(turned.y(), 1, 1e-6);
    EXPECT_NEAR(turned.z(), 0, 1e-6);

    node = ksLoad3DModel(KSPath(empty), nullptr).second;
    ASSERT_TRUE(node);
    EXPECT_EQ(node->asGroup(), nullptr);
    EXPECT_EQ(node->getName(), empty);
}

// Pitch about y, then roll about x, then heading about z, then the move.
TEST(ModelOffsets, ComposePitchRollHeadingThenMove)
{
    std::mt19937 random(61);
    std::uniform_real_distribution<double> degrees(-180, 180);
    for (int i = 0; i < 100; ++i) {
        const double p = degrees(random), r = degrees(random), h = degrees(random);
        KSSharedPtr<KSPropertyNode> offsets = new KSPropertyNode;
        offsets->setDoubleValue("pitch-deg", p);
        offsets->setDoubleValue("roll-deg", r);
        offsets->setDoubleValue("heading-deg", h);
        offsets->setDoubleValue("x-m", 1.5);
        offsets->setDoubleValue("z-m", -2);
        const osg::Matrix m = ksOffsetsMatrix(offsets.get(), false);
        const double k = double(0.017453292f);
        const Eigen::Matrix3d rotation = (Eigen::AngleAxisd(h * k, Eigen::Vector3d::UnitZ()) *
                                          Eigen::AngleAxisd(r * k, Eigen::Vector3d::UnitX()) *
                                          Eigen::AngleAxisd(p * k, Eigen::Vector3d::UnitY()))
                                             .toRotationMatrix();
        const Eigen::Vector3d point(0.3, -1.2, 2.5);
        const Eigen::Vector3d expected = rotation * point + Eigen::Vector3d(1.5, 0, -2);
        const osg::Vec3d got = osg::Vec3d(point.x(), point.y(), point.z()) * m;
        for (int a = 0; a < 3; ++a)
            ASSERT_NEAR(got[a], expected[a], 1e-9) << "pitch " << p << " roll " << r << " heading " << h;
    }
}

// Values that are no numbers count as 0 rather than spoiling the matrix.
TEST(ModelOffsets, BadValuesCountAsZero)
{
    for (bool single : {true, false}) {
        KSSharedPtr<KSPropertyNode> offsets = new KSPropertyNode;
        offsets->setStringValue("heading-deg", "nan");
        offsets->setStringValue("x-m", "east");
        offsets->setDoubleValue("y-m", std::numeric_limits<double>::infinity());
        offsets->setDoubleValue("z-m", 2);
        const osg::Matrix m = ksOffsetsMatrix(offsets.get(), single);
        EXPECT_TRUE(m == osg::Matrix::translate(0, 0, 2)) << "single " << single;
    }
}

// A false condition hides the submodel and keeps its animations still; when it turns true
// the submodel shows and follows its property again.
TEST_F(ModelXML, ConditionHidesSubmodelAndIdlesItsUpdates)
{
    folder.write("sub.xml", xml("<path>flap.ac</path>" + kSpin));
    const std::string top = folder.write(
        "top.xml", xml("<model><path>sub.xml</path><condition><property>/sim/show</property></condition></model>"));
    root->setBoolValue("/sim/show", false);
    root->setDoubleValue("/controls/flap", 0);
    osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(top), optionsWith(root.get()).get()).second;
    root->setDoubleValue("/controls/flap", 90);
    ASSERT_TRUE(node && node->asGroup());
    auto* sw = dynamic_cast<osg::Switch*>(node->asGroup()->getChild(1));
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->getName(), "submodel condition switch");

    update(*node, 0);
    EXPECT_FALSE(sw->getValue(0));
    model_test::WorldVertices before;
    sw->getChild(0)->accept(before);
    EXPECT_TRUE(before.contains(osg::Vec3(2, 0, 0)));  // not turned while hidden

    root->setBoolValue("/sim/show", true);
    update(*node, 1);
    EXPECT_TRUE(sw->getValue(0));
    model_test::WorldVertices after;
    sw->getChild(0)->accept(after);
    EXPECT_TRUE(after.contains(osg::Vec3(1, 1, 0)));
}

// A submodel file read before is taken from what that read kept only while it is the same,
// unchanged file; one that includes another, or changed in the last seconds, is read anew.
TEST_F(ModelXML, SubmodelsReadAgainWhenTheirFilesChange)
{
    const auto animations = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += kSpin;
        return text;
    };
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    const auto aged = [&](const std::string& file) {
        ASSERT_EQ(keelson::platform::setModificationTime(file, hourAgo), 0) << file;
    };
    // The text of sub.xml with `n` animations, padded with spaces to `size` bytes.
    const auto subText = [&](int n, size_t size) {
        std::string text = xml("<path>flap.ac</path>" + animations(n));
        if (text.size() < size)
            text.insert(text.size() - std::string("</PropertyList>\n").size(), size - text.size(), ' ');
        return text;
    };
    const std::string top = folder.write(
        "top.xml", xml("<model><path>sub.xml</path></model><model><path>sub.xml</path></model>"
                       "<model><path>outer.xml</path></model>"));
    const std::string sub = folder.path("sub.xml");
    const std::string inc = folder.write("inc.xml", xml(animations(1)));
    const std::string outer = folder.write("outer.xml", "<?xml version=\"1.0\"?>\n<PropertyList include=\"inc.xml\">"
                                                        "<path>flap.ac</path></PropertyList>\n");
    aged(inc);
    aged(outer);
    const auto count = [&] { return ksLoad3DModel(KSPath(top), optionsWith(root.get()).get()).first; };

    struct Step {
        const char* what;
        int animations;     // in sub.xml
        bool replace;       // a new file renamed over the old one, else written in place
        int included;       // in inc.xml
    };
    // Each step's files are dated an hour back, so the reader keeps what it reads.
    const Step steps[] = {
        {"first read", 1, false, 1},
        {"read again, unchanged", 1, false, 1},
        {"written in place", 3, false, 1},
        {"another file of the same size and date", 2, true, 1},
        {"an included file changed", 2, false, 4},
    };
    std::string last;
    for (const Step& step : steps) {
        // A new file of the same length and date as the one it replaces: only the file
        // itself differs.
        const std::string text = subText(step.animations, step.replace ? last.size() : 0);
        if (step.replace) {
            ASSERT_EQ(text.size(), last.size()) << step.what;
            folder.write("sub.new", text);
            aged(folder.path("sub.new"));
            std::filesystem::rename(folder.path("sub.new"), sub);
        } else if (text != last) {
            folder.write("sub.xml", text);
        }
        aged(sub);
        if (step.included != 1) {
            folder.write("inc.xml", xml(animations(step.included)));
            aged(inc);
        }
        last = text;
        EXPECT_EQ(count(), 2 * step.animations + step.included) << step.what;
    }

    // A file changed a moment ago is read each time: a change within the same tick of the
    // file system's clock would not show.
    const std::string six = subText(6, 0);
    folder.write("sub.xml", subText(5, six.size()));
    EXPECT_EQ(count(), 10 + 4);
    folder.write("sub.xml", six);
    EXPECT_EQ(count(), 12 + 4);
}

// A model loaded again reads its files where they were found before; one removed since is
// looked for again, and a copy further along the search path takes its place.
TEST_F(ModelXML, FilesRemovedSinceTheLastLoadAreLookedForAgain)
{
    TempFolder elsewhere("model-xml-elsewhere");
    for (TempFolder* f : {&folder, &elsewhere}) {
        f->copy(fixture("flap.ac"), "part.ac");
        if (f != &folder)
            f->copy(fixture("flap.ac"), "flap.ac");
    }
    folder.write("sub.xml", xml("<path>flap.ac</path>" + kSpin));
    elsewhere.write("sub.xml", xml("<path>flap.ac</path>" + kSpin + kSpin));
    const std::string top = folder.write(
        "top.xml", xml("<path>flap.ac</path>" + kSpin + "<model><path>sub.xml</path></model>"
                       "<model><path>part.ac</path><offsets><x-m>1</x-m></offsets></model>"));
    keelson::ResourceManager::instance()->addBasePath(KSPath(elsewhere.dir().string()));
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = optionsWith(root.get());

    // The count, the messages and the files the geometries were read from (a geometry is
    // named by its file).
    const auto load = [&](std::vector<std::string>& messages, std::vector<std::string>& files) {
        keelson::clearObjectCache(); // geometries are read from their files
        IoLog log;
        auto [count, node] = ksLoad3DModel(KSPath(top), options.get());
        messages = log.take();
        struct Names : osg::NodeVisitor {
            Names() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Node& n) override
            {
                if (n.getName().ends_with(".ac"))
                    found.push_back(n.getName());
                traverse(n);
            }
            std::vector<std::string> found;
        } names;
        if (node)
            node->accept(names);
        files = names.found;
        return count;
    };
    std::vector<std::string> messages, files;
    EXPECT_EQ(load(messages, files), 2);
    EXPECT_FALSE(anyContains(messages, "Failed"));
    const std::vector<std::string> firstRead = files;
    EXPECT_FALSE(firstRead.empty());
    EXPECT_EQ(load(messages, files), 2);
    EXPECT_EQ(files, firstRead);

    for (const char* name : {"flap.ac", "sub.xml", "part.ac"})
        std::filesystem::remove(folder.path(name));
    EXPECT_EQ(load(messages, files), 3);
    EXPECT_FALSE(anyContains(messages, "Failed")) << messages.front();
    EXPECT_EQ(files.size(), firstRead.size());
    for (const std::string& file : files)
        EXPECT_EQ(file.rfind(elsewhere.dir().string(), 0), 0u) << file;

    // Gone from everywhere, a submodel is skipped as one never found.
    std::filesystem::remove(elsewhere.path("sub.xml"));
    std::filesystem::remove(elsewhere.path("part.ac"));
    EXPECT_EQ(load(messages, files), 1);
    EXPECT_TRUE(anyContains(messages, "Failed to load file: \"sub.xml\""));
    EXPECT_TRUE(anyContains(messages, "Failed to load file: \"part.ac\""));
    keelson::ResourceManager::reset();
}

// A model whose geometry is another model file keeps that file's animations: they move the
// geometry as they do when the inner file is loaded by itself.
TEST_F(ModelXML, AModelOfAnotherModelFileKeepsItsAnimations)
{
    const std::string inner = folder.write("inner.xml", xml("<path>flap.ac</path>" + kSpin));
    const std::string outer = folder.write("outer.xml", xml("<path>inner.xml</path>"));
    const auto vertices = [&](const std::string& file, double flap) {
        osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(file), optionsWith(root.get()).get()).second;
        root->setDoubleValue("/controls/flap", flap);
        update(*node, 1);
        model_test::WorldVertices v;
        node->accept(v);
        return v.vertices;
    };
    const auto still = vertices(outer, 0), turned = vertices(outer, 90);
    ASSERT_FALSE(still.empty());
    EXPECT_NE(still, turned) << "the inner file's rotation moves the geometry";
    EXPECT_EQ(turned, vertices(inner, 90));
    EXPECT_EQ(still, vertices(inner, 0));
}

// The rotations of a file are updated from the model's one list, which is made with room for
// one a file's element: an element whose objects sit in two groups makes a node in each, more
// than the room, and every node still turns with its property, nested ones by the sum.
TEST_F(ModelXML, EveryRotationOfAFileTurnsItsObjectsWhenElementsMakeMoreNodesThanRoom)
{
    const auto poly = [](const char* name, double x) {
        std::ostringstream os;
        os << "OBJECT poly\nname \"" << name << "\"\nnumvert 3\n" << x << " 0 0\n" << x << " 0.5 0\n" << x
           << " 0 0.5\nnumsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n";
        return os.str();
    };
    folder.write("blades.ac", "AC3Db\nMATERIAL \"grey\" rgb 0.5 0.5 0.5  amb 0.2 0.2 0.2  emis 0 0 0  spec 0 0 0  "
                              "shi 0  trans 0\nOBJECT world\nkids 2\nOBJECT group\nname \"left\"\nkids 1\n" +
                                  poly("blade", 1) + "OBJECT group\nname \"right\"\nkids 2\n" + poly("blade", 2) +
                                  poly("tip", 3));
    const auto rotate = [](const char* object, const char* property) {
        return std::string("<animation><type>rotate</type><object-name>") + object + "</object-name><property>" +
               property + "</property><axis><z>1</z></axis></animation>\n";
    };
    const std::string file = folder.write(
        "blades.xml", xml("<path>blades.ac</path>" + rotate("blade", "/a") + rotate("tip", "/b") + rotate("blade", "/c")));
    auto [count, node] = ksLoad3DModel(KSPath(file), optionsWith(root.get()).get());
    ASSERT_TRUE(node);
    EXPECT_EQ(count, 3);

    const auto vertices = [&](double a, double b, double c) {
        root->setDoubleValue("/a", a);
        root->setDoubleValue("/b", b);
        root->setDoubleValue("/c", c);
        update(*node, 1);
        model_test::WorldVertices v;
        node->accept(v);
        return v.vertices;
    };
    const std::vector<osg::Vec3> still = vertices(0, 0, 0);
    ASSERT_EQ(still.size(), 9u);
    const struct {
        double a, b, c;
    } cases[] = {{90, 0, 0}, {0, 45, 0}, {30, -60, 60}, {-180, 10, 90}, {0, 0, 0}};
    for (const auto& k : cases) {
        const std::vector<osg::Vec3> turned = vertices(k.a, k.b, k.c);
        ASSERT_EQ(turned.size(), still.size());
        for (size_t i = 0; i < still.size(); ++i) {
            // The tip's vertices lie at x = 3, the blades' at 1 and 2: the axes the file's
            // coordinates come in by keep x.
            const double degrees = still[i].x() > 2.5 ? k.b : k.a + k.c;
            const osg::Vec3 expected = still[i] * osg::Matrix::rotate(osg::DegreesToRadians(degrees), osg::Vec3(0, 0, 1));
            EXPECT_LT((turned[i] - expected).length(), 1e-5)
                << "vertex " << i << " at " << k.a << " " << k.b << " " << k.c;
        }
    }
    const KSRigidAnimationUpdate* list = nullptr;
    for (osg::Callback* cb = node->getUpdateCallback(); cb && !list; cb = cb->getNestedCallback())
        list = dynamic_cast<KSRigidAnimationUpdate*>(cb);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 5u) << "two nodes of each blade element and one of the tip's";
}

// A broken model reaches the caller of the scene graph's reader as an empty node with its
// message; a missing one as not found.
TEST_F(ModelXML, BrokenModelsLoadAsEmptyNodes)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"unparsable.xml", "<PropertyList><path>flap.ac</pa", "Failed to load xml: "},
        {"nogeometry.xml", xml("<path>nothing-here.ac</path>"), "Model file not found: 'nothing-here.ac'"},
        {"notexture.xml", xml("<path>flap.ac</path><texture-path>none/</texture-path>"), "Texture file not found"},
        {"unreadable.xml", xml("<path>junk.ac</path>"), "Failed to load 3D model:"},
    };
    folder.write("junk.ac", "not a model at all\n");
    for (const Case& c : cases) {
        const std::string file = folder.write(c.name, c.text);
        IoLog log;
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
        const auto messages = log.take();
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(node->asGroup(), nullptr) << c.name;
        EXPECT_TRUE(anyContains(messages, "Failed to load model: ")) << c.name;
        EXPECT_TRUE(anyContains(messages, c.message)) << c.name;
    }
    keelson::KSReaderWriterXML reader;
    EXPECT_EQ(reader.readNode(folder.path("absent.xml"), nullptr).status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
}

// An interior submodel is only noted for an AI object.
TEST_F(ModelXML, InteriorOfAnAIObjectIsNotLoaded)
{
    struct DataHook : keelson::KSModelData {
        void modelLoaded(const std::string&, KSPropertyNode* prop, osg::Node*) override { props = prop; }
        KSModelData* clone() const override { return new DataHook; }
        KSSharedPtr<KSPropertyNode> props;
    };
    folder.write("cabin.xml", xml("<path>flap.ac</path>"));
    const std::string top =
        folder.write("top.xml", xml("<model><usage>interior</usage><path>cabin.xml</path></model>"));
    for (const char* type : {"AI", "multiplayer"}) {
        KSSharedPtr<KSPropertyNode> branch = new KSPropertyNode;
        branch->setStringValue("type", type);
        osg::ref_ptr<DataHook> hook = new DataHook;
        auto options = optionsWith(branch.get());
        options->setModelData(hook.get());
        osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(top), options.get()).second;
        ASSERT_TRUE(hook->props) << type;
        const bool ai = std::string(type) == "AI";
        EXPECT_EQ(hook->props->getStringValue("interior-path", ""), ai ? folder.path("cabin.xml") : std::string())
            << type;
        EXPECT_EQ(node->asGroup() ? node->asGroup()->getNumChildren() : 1u, ai ? 1u : 2u) << type;
    }
}

// The dump of a model is written only into the folder the program names, under the plain
// file name the model gives, and not at all without such a folder.
TEST_F(ModelXML, DebugOutputStaysInTheExportFolder)
{
    TempFolder exportFolder("model-xml-export");
    const std::string file = folder.write(
        "dump.xml", xml("<path>flap.ac</path><offsets/><debug-outfile>../../escape.osgt</debug-outfile>"));

    keelson::setModelDebugOutput({});
    ksLoad3DModel(KSPath(file), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.dir().parent_path() / "escape.osgt"));
    EXPECT_FALSE(std::filesystem::exists(exportFolder.path("escape.osgt")));

    keelson::setModelDebugOutput({KSPath(exportFolder.dir().string()), [](const KSPath&) { return true; }});
    ksLoad3DModel(KSPath(file), nullptr);
    EXPECT_TRUE(std::filesystem::exists(exportFolder.path("escape.osgt")));
    EXPECT_FALSE(std::filesystem::exists(folder.dir().parent_path().parent_path() / "escape.osgt"));

    keelson::setModelDebugOutput({KSPath(exportFolder.dir().string()), [](const KSPath&) { return false; }});
    EXPECT_TRUE(keelson::modelDebugOutputFile("refused.osg").isNull());
    keelson::setModelDebugOutput({});
}

TEST(ModelEffectAnimations, ChromeShadersBecomeEffects)
{
    struct Case {
        std::string animation;
        bool staysAnimation;
        bool makesEffect;
    };
    const Case cases[] = {
        {"<type>shader</type><shader>chrome</shader><texture>t.png</texture><object-name>a</object-name>"
         "<object-name>b</object-name>",
         false, true},
        {"<type>shader</type><shader>chrome</shader>", false, false},
        {"<type>shader</type><shader>glass</shader>", true, false},
        {"<type>shader</type>", true, false},
        {"<type>rotate</type>", true, false},
        {"<object-name>untyped</object-name>", true, false},
    };
    for (const Case& c : cases) {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        readProperties(xml(c.animation).c_str(), int(xml(c.animation).size()), node.get());
        std::vector<KSSharedPtr<KSPropertyNode>> animations{node};
        std::vector<KSSharedPtr<KSPropertyNode>> effects;
        makeEffectAnimations(animations, effects);
        EXPECT_EQ(animations.size(), c.staysAnimation ? 1u : 0u) << c.animation;
        ASSERT_EQ(effects.size(), c.makesEffect ? 1u : 0u) << c.animation;
        if (c.makesEffect) {
            EXPECT_STREQ(effects[0]->getStringValue("inherits-from"), "Effects/chrome");
            EXPECT_STREQ(effects[0]->getStringValue("parameters/chrome-texture"), "t.png");
            EXPECT_STREQ(effects[0]->getStringValue("object-name[1]"), "b");
        }
    }
}

// Direct children are looked at before any is descended into, and one node goes per call.
TEST(ModelNamedNodes, RemovesTheShallowestFirst)
{
    osg::ref_ptr<osg::Group> top = new osg::Group;
    osg::ref_ptr<osg::Group> inner = new osg::Group;
    osg::ref_ptr<osg::Node> deep = new osg::Node;
    deep->setName("x");
    inner->addChild(deep.get());
    top->addChild(inner.get());
    osg::ref_ptr<osg::Node> shallow = new osg::Node;
    shallow->setName("x");
    top->addChild(shallow.get());

    EXPECT_TRUE(removeNamedNode(top.get(), "x"));
    EXPECT_EQ(top->getNumChildren(), 1u);
    EXPECT_EQ(inner->getNumChildren(), 1u);
    EXPECT_TRUE(removeNamedNode(top.get(), "x"));
    EXPECT_EQ(inner->getNumChildren(), 0u);
    EXPECT_FALSE(removeNamedNode(top.get(), "x"));
}

// Particle systems, text and lights join the model's group after its geometry.
TEST_F(ModelXML, TextLightsAndParticleSystems)
{
    const std::string file = folder.write(
        "extras.xml", xml("<text><name>label</name><text>A</text></text><light><range-m>5</range-m></light>"
                          "<particlesystem><name>smoke</name></particlesystem>"));
    osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(file), optionsWith(root.get()).get()).second;
    ASSERT_TRUE(node && node->asGroup());
    osg::Group* group = node->asGroup();
    ASSERT_EQ(group->getNumChildren(), 4u);
    EXPECT_EQ(group->getChild(1)->getName(), "smoke");
    EXPECT_EQ(group->getChild(2)->getName(), "label");
    EXPECT_EQ(group->getChild(3)->getName(), "light");
}

// A model that names effects draws its geodes through them; one that names none keeps the
// state it was loaded with.
TEST_F(ModelXML, EffectEntriesTurnTheModelsGeodesIntoEffectGeodes)
{
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
    struct CountEffectGeodes : osg::NodeVisitor {
        CountEffectGeodes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            effectGeodes += dynamic_cast<keelson::EffectGeode*>(&geode) && static_cast<keelson::EffectGeode&>(geode).getEffect();
            ++geodes;
        }
        int geodes = 0;
        int effectGeodes = 0;
    };
    const struct {
        const char* name;
        const char* body;
        bool effects;
    } cases[] = {
        {"no effect entries", "<path>flap.ac</path><offsets/>", false},
        {"an effect entry",
         "<path>flap.ac</path><offsets/><effect><inherits-from>Effects/model-default</inherits-from>"
         "<object-name>flap</object-name></effect>",
         true},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Node> node = ksLoad3DModel(KSPath(folder.write("effects.xml", xml(c.body))), nullptr).second;
        ASSERT_TRUE(node) << c.name;
        CountEffectGeodes count;
        node->accept(count);
        EXPECT_GT(count.geodes, 0) << c.name;
        EXPECT_EQ(count.effectGeodes, c.effects ? count.geodes : 0) << c.name;
    }
    keelson::clearEffectCache();
    keelson::ResourceManager::reset();
}
