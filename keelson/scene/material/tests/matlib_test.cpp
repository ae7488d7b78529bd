// The material library: later definitions win where they apply, areas and conditions of
// regions, per-place caches that keep their choice, and unreadable files.

#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {


class MaterialLibTest : public testing::Test
{
protected:
    void SetUp() override
    {
        _dir = std::filesystem::temp_directory_path() / ("matlib-" + std::to_string(::getpid()));
        std::filesystem::create_directories(_dir);
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        _root = new KSPropertyNode;
        _lib = new KSMaterialLib;
    }
    void TearDown() override
    {
        _lib = nullptr;
        keelson::ResourceManager::reset();
        std::filesystem::remove_all(_dir);
    }

    KSPath write(const std::string& body)
    {
        const std::filesystem::path file = _dir / "materials.xml";
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<PropertyList>" << body << "</PropertyList>\n";
        return KSPath(file.string());
    }
    bool load(const std::string& body) { return _lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), write(body), _root.get()); }

    /// The friction factor tells the definitions apart.
    static double id(const KSMaterial* m) { return m ? m->get_friction_factor() : -1; }

    std::filesystem::path _dir;
    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<KSMaterialLib> _lib;
};

TEST_F(MaterialLibTest, LaterDefinitionsWinInsideTheirAreas)
{
    ASSERT_TRUE(load(R"(<region><name>world</name>
          <material><name>Grass</name><name>Lawn</name><friction-factor>1</friction-factor></material></region>
        <region><name>patch</name><area><lon1>10</lon1><lon2>5</lon2><lat1>40</lat1><lat2>50</lat2></area>
          <material><name>Grass</name><friction-factor>2</friction-factor></material></region>)"));
    EXPECT_EQ(_lib->size(), 2u);
    EXPECT_EQ(id(_lib->find("Grass", 10.0f, 45.0f)), 2) << "on the edge of lon1 10, lon2 5";
    EXPECT_EQ(id(_lib->find("Grass", 10.001f, 45.0f)), 1);
    EXPECT_EQ(id(_lib->find("Grass", 5.0f, 40.0f)), 2);
    EXPECT_EQ(_lib->find("Sand", 0.0f, 0.0f), nullptr);
    KSMaterial* lawn = _lib->find("Lawn", 7.0f, 45.0f);
    ASSERT_TRUE(lawn);
    EXPECT_THAT(lawn->get_names(), testing::ElementsAre("Grass", "Lawn"));
    EXPECT_EQ(lawn, _lib->find("Grass", 50.0f, 0.0f)) << "one material under both names";

    osg::ref_ptr<KSMaterialCache> cache = _lib->generateMatCache(7.0f, 45.0f);
    EXPECT_EQ(id(cache->find("Grass")), 2);
    EXPECT_EQ(id(cache->find("Lawn")), 1);
    EXPECT_EQ(cache->find("Sand"), nullptr);

    // The ground query's way back from drawn geometry to its material: Lawn and the patch's
    // Grass have equal effect trees, yet each effect names its own material.
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setEffect(lawn->getEffect());
    EXPECT_EQ(KSMaterialLib::materialOfGeode(geode.get()), lawn);
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    EXPECT_EQ(KSMaterialLib::materialOfGeode(plain.get()), nullptr);
    EXPECT_EQ(KSMaterialLib::materialOfGeode(nullptr), nullptr);
}

TEST_F(MaterialLibTest, ConditionsSwitchOnlyCachesBuiltAfterTheChange)
{
    _root->setBoolValue("/sim/season/winter", false);
    ASSERT_TRUE(load(R"(<region><material><name>Grass</name><friction-factor>1</friction-factor></material></region>
        <region><condition><property>/sim/season/winter</property></condition>
          <material><name>Grass</name><friction-factor>3</friction-factor></material></region>)"));
    osg::ref_ptr<KSMaterialCache> before = _lib->generateMatCache(0.0f, 0.0f);
    EXPECT_EQ(id(before->find("Grass")), 1);
    _root->setBoolValue("/sim/season/winter", true);
    osg::ref_ptr<KSMaterialCache> after = _lib->generateMatCache(0.0f, 0.0f);
    EXPECT_EQ(id(before->find("Grass")), 1) << "a cache keeps its choice";
    EXPECT_EQ(id(after->find("Grass")), 3);
    EXPECT_EQ(id(_lib->find("Grass", 0.0f, 0.0f)), 3);
}

TEST_F(MaterialLibTest, UnreadableFilesThrowAndKeepTheLibrary)
{
    ASSERT_TRUE(load("<region><material><name>Grass</name></material></region>"));
    keelson::test::LogCapture log(KS_ALERT);
    const std::filesystem::path broken = _dir / "broken.xml";
    std::ofstream(broken) << "<PropertyList><region>";
    EXPECT_THROW(_lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), KSPath(broken.string()), _root.get()), ks_exception);
    EXPECT_THAT(log.take(), testing::HasSubstr("Error reading materials: "));
    EXPECT_TRUE(_lib->find("Grass", 0.0f, 0.0f));
    EXPECT_THROW(_lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), KSPath((_dir / "none.xml").string()), _root.get()),
                 ks_exception);
}

} // namespace

namespace {

// The project's materials file: every name loads, with an existing texture on unit 0 of an
// effect of the shipped effects, and nothing is logged as missing. (That the shipped effects
// have a technique valid on Mesa is the effect-file test's to show.)
TEST(ShippedMaterials, EveryMaterialHasItsTextureAndEffect)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> file = new KSPropertyNode;
    readProperties(KSPath(data + "/materials.xml"), file.get());
    keelson::test::LogCapture log(KS_WARN);
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    ASSERT_TRUE(lib->load(KSPath(data), KSPath(data + "/materials.xml"), root.get()));
    std::vector<std::string> names;
    for (const auto& region : file->getChildren("region"))
        for (const auto& material : region->getChildren("material"))
            for (const auto& name : material->getChildren("name"))
                names.emplace_back(name->getStringValue());
    for (const char* required : {"Ocean", "Water", "Grass", "Cropland", "Forest", "Scrub", "Rock", "Snow", "Urban",
                                 "Sand", "Asphalt", "Concrete", "GrassRunway", "Taxiway", "RunwayMarkings"})
        EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required;
    for (const std::string& name : names) {
        KSMaterial* m = lib->find(name, -123.2f, 49.2f);
        ASSERT_TRUE(m) << name;
        ASSERT_GE(m->get_num_texture_sets(), 1u) << name;
        EXPECT_TRUE(std::filesystem::exists(m->get_texture_set(0).textures.at(0).first)) << name;
        keelson::Effect* effect = m->getEffect();
        ASSERT_TRUE(effect) << name;
        ASSERT_FALSE(effect->techniques.empty()) << name;
        for (const auto& technique : effect->techniques)
            EXPECT_TRUE(technique->passes.at(0)->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                << name << " " << technique->getName();
    }
    EXPECT_EQ(log.take(), "");
    keelson::ResourceManager::reset();
}

TEST(ShippedMaterials, EachMaterialIsWhatItsEntryReadAloneMakes)
{
    // The library reads its file in one read, where the entries that include one glyph table
    // get copies of it and the materials share equal glyph tables. Each material must be what
    // its entry read on its own (the table read for it alone) makes; its glyphs are checked
    // against that read's nodes directly.
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    ASSERT_TRUE(lib->load(KSPath(data), KSPath(data + "/materials.xml"), root.get()));

    std::ifstream in(data + "/materials.xml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("entries-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    int entries = 0, withGlyphs = 0;
    for (size_t at = text.find("<material"); at != std::string::npos; at = text.find("<material", at + 1)) {
        const size_t end = text.find("</material>", at);
        ASSERT_NE(end, std::string::npos);
        const std::string entry = text.substr(at, end + std::strlen("</material>") - at);
        std::ofstream(dir / "entry.xml") << "<PropertyList>" << entry << "</PropertyList>\n";
        KSSharedPtr<KSPropertyNode> alone = new KSPropertyNode;
        readProperties(KSPath((dir / "entry.xml").string()), alone.get());
        const KSPropertyNode* props = alone->getChild("material");
        ASSERT_TRUE(props) << entry;
        ++entries;
        const std::string name = props->getStringValue("name");
        const KSMaterial* loaded = lib->find(name, 0.0f, 0.0f);
        ASSERT_TRUE(loaded) << name;
        KSSharedPtr<KSMaterial> own =
            new KSMaterial(static_cast<const osgDB::Options*>(nullptr), props, root.get(), {}, {});
        EXPECT_EQ(bits(loaded->get_xsize()), bits(own->get_xsize())) << name;
        EXPECT_EQ(bits(loaded->get_ysize()), bits(own->get_ysize())) << name;
        EXPECT_EQ(loaded->get_effect_name(), own->get_effect_name()) << name;
        EXPECT_EQ(loaded->get_diffuse(), own->get_diffuse()) << name;
        EXPECT_EQ(loaded->get_emission(), own->get_emission()) << name;
        EXPECT_EQ(loaded->get_solid(), own->get_solid()) << name;
        EXPECT_EQ(bits(loaded->get_friction_factor()), bits(own->get_friction_factor())) << name;
        ASSERT_EQ(loaded->get_num_texture_sets(), own->get_num_texture_sets()) << name;
        for (size_t i = 0; i < own->get_num_texture_sets(); ++i)
            EXPECT_EQ(loaded->get_texture_set(i).names, own->get_texture_set(i).names) << name;
        // The glyphs as the entry's own nodes give them: a later glyph of a name wins.
        std::map<std::string, std::pair<double, double>> glyphs;
        for (const auto& glyph : props->getChildren("glyph"))
            glyphs[glyph->getStringValue("name")] = {glyph->getDoubleValue("left", 0.0), glyph->getDoubleValue("right", 1.0)};
        withGlyphs += !glyphs.empty();
        for (const auto& [glyphName, edges] : glyphs) {
            const KSSignGlyph* glyph = loaded->get_glyph(glyphName);
            ASSERT_TRUE(glyph) << name << " " << glyphName;
            EXPECT_EQ(bits(glyph->get_left()), bits(edges.first)) << name << " " << glyphName;
            EXPECT_EQ(bits(glyph->get_right()), bits(edges.second)) << name << " " << glyphName;
        }
        EXPECT_EQ(loaded->get_glyph("no such glyph"), nullptr) << name;
        if (glyphs.empty())
            EXPECT_EQ(loaded->get_glyph("A"), nullptr) << name;
    }
    EXPECT_GE(entries, 20);
    EXPECT_EQ(withGlyphs, 6) << "the five sign sheets and the sign case";
    std::filesystem::remove_all(dir);
    keelson::ResourceManager::reset();
}

} // namespace
