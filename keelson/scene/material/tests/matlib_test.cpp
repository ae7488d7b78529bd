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
#include <sstream>

namespace {


// Gives the tests an empty library, a property tree and a scratch directory. GoogleTest builds a
// new fixture object for each test, so _root and _lib start unshared. The resource manager is the
// exception: it is reached through a static instance, so SetUp() and TearDown() both reset it to
// keep base paths from passing between tests.
class MaterialLibTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's
        // directory. Tests of one process get the same name, which works because they run one
        // after another and TearDown() removes the directory.
        _dir = std::filesystem::temp_directory_path() / ("matlib-" + std::to_string(::getpid()));
        std::filesystem::create_directories(_dir);
        // The reset comes before the base path is added, so the path goes to the manager the test
        // then uses. In the opposite order the reset would follow the addition and could undo it.
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        _root = new KSPropertyNode;
        _lib = new KSMaterialLib;
    }
    void TearDown() override
    {
        // The fixture's reference to the library goes first, then the manager and the directory,
        // the reverse of the order in which SetUp() made them.
        _lib = nullptr;
        keelson::ResourceManager::reset();
        std::filesystem::remove_all(_dir);
    }

    // Wraps the body in the document element and returns the path of the result. The file name is
    // fixed, so a second call within a test replaces the first call's text.
    KSPath write(const std::string& body)
    {
        const std::filesystem::path file = _dir / "materials.xml";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the path returned next can be read at once.
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<PropertyList>" << body << "</PropertyList>\n";
        return KSPath(file.string());
    }
    // Conditions in the body are read against _root, so a test switches a region by setting a
    // value there, before or after loading.
    bool load(const std::string& body) { return _lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), write(body), _root.get()); }

    /// The friction factor tells the definitions apart.
    static double id(const KSMaterial* m) { return m ? m->get_friction_factor() : -1; }

    std::filesystem::path _dir;
    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<KSMaterialLib> _lib;
};

TEST_F(MaterialLibTest, LaterDefinitionsWinInsideTheirAreas)
{
    // The world region has no area and so applies everywhere. The patch gives its longitudes with
    // the larger one first, 10 then 5, and must still cover the span between them.
    ASSERT_TRUE(load(R"(<region><name>world</name>
          <material><name>Grass</name><name>Lawn</name><friction-factor>1</friction-factor></material></region>
        <region><name>patch</name><area><lon1>10</lon1><lon2>5</lon2><lat1>40</lat1><lat2>50</lat2></area>
          <material><name>Grass</name><friction-factor>2</friction-factor></material></region>)"));
    // The size counts names, not definitions: Grass is defined twice and counts once, and Lawn is
    // the second name.
    EXPECT_EQ(_lib->size(), 2u);
    // Edges belong to the area. At longitude 10 the patch's Grass, 2, is found, and at 10.001 the
    // world's, 1, takes over again. The corner at longitude 5, latitude 40 is inside as well.
    // Since id() turns null into -1, a lookup that finds nothing fails the comparison without
    // being dereferenced.
    EXPECT_EQ(id(_lib->find("Grass", 10.0f, 45.0f)), 2) << "on the edge of lon1 10, lon2 5";
    EXPECT_EQ(id(_lib->find("Grass", 10.001f, 45.0f)), 1);
    EXPECT_EQ(id(_lib->find("Grass", 5.0f, 40.0f)), 2);
    EXPECT_EQ(_lib->find("Sand", 0.0f, 0.0f), nullptr);
    // This place is inside the patch, but the patch defines Grass alone, so Lawn still comes from
    // the world region. A later region replaces the names it gives and leaves the others as they
    // were.
    KSMaterial* lawn = _lib->find("Lawn", 7.0f, 45.0f);
    ASSERT_TRUE(lawn);
    EXPECT_THAT(lawn->get_names(), testing::ElementsAre("Grass", "Lawn"));
    EXPECT_EQ(lawn, _lib->find("Grass", 50.0f, 0.0f)) << "one material under both names";

    // The cache is made for one place and then asked by name alone. At longitude 7, latitude 45 it
    // must agree with find(): Grass from the patch, Lawn from the world, and null for a name
    // nobody defined.
    osg::ref_ptr<KSMaterialCache> cache = _lib->generateMatCache(7.0f, 45.0f);
    EXPECT_EQ(id(cache->find("Grass")), 2);
    EXPECT_EQ(id(cache->find("Lawn")), 1);
    EXPECT_EQ(cache->find("Sand"), nullptr);

    // The ground query's way back from drawn geometry to its material: Lawn and the patch's
    // Grass have equal effect trees, yet each effect names its own material.
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setEffect(lawn->getEffect());
    EXPECT_EQ(KSMaterialLib::materialOfGeode(geode.get()), lawn);
    // A geode that carries no effect, and no geode at all, both give null, so callers have to
    // expect a null material.
    osg::ref_ptr<osg::Geode> plain = new osg::Geode;
    EXPECT_EQ(KSMaterialLib::materialOfGeode(plain.get()), nullptr);
    EXPECT_EQ(KSMaterialLib::materialOfGeode(nullptr), nullptr);
}

TEST_F(MaterialLibTest, ConditionsSwitchOnlyCachesBuiltAfterTheChange)
{
    // The property is set before the load, so the condition has a definite false to read when the
    // first cache is built.
    _root->setBoolValue("/sim/season/winter", false);
    ASSERT_TRUE(load(R"(<region><material><name>Grass</name><friction-factor>1</friction-factor></material></region>
        <region><condition><property>/sim/season/winter</property></condition>
          <material><name>Grass</name><friction-factor>3</friction-factor></material></region>)"));
    // With winter false the second region does not apply, so Grass is the first region's, 1. The
    // library is not loaded again below; the change of the property alone must bring out the other
    // definition.
    osg::ref_ptr<KSMaterialCache> before = _lib->generateMatCache(0.0f, 0.0f);
    EXPECT_EQ(id(before->find("Grass")), 1);
    _root->setBoolValue("/sim/season/winter", true);
    osg::ref_ptr<KSMaterialCache> after = _lib->generateMatCache(0.0f, 0.0f);
    EXPECT_EQ(id(before->find("Grass")), 1) << "a cache keeps its choice";
    EXPECT_EQ(id(after->find("Grass")), 3);
    // A lookup in the library itself follows the property's present value, unlike the cache built
    // earlier. Code that needs one unchanging choice has to hold on to a cache.
    EXPECT_EQ(id(_lib->find("Grass", 0.0f, 0.0f)), 3);
}

TEST_F(MaterialLibTest, UnreadableFilesThrowAndKeepTheLibrary)
{
    // A good load comes first, so there is a Grass whose survival can be checked after the failed
    // one.
    ASSERT_TRUE(load("<region><material><name>Grass</name></material></region>"));
    // Installed after the good load, so what is taken below comes from the broken file. It is
    // taken before the load of the absent path, whose messages are not checked.
    keelson::test::LogCapture log(KS_ALERT);
    const std::filesystem::path broken = _dir / "broken.xml";
    // Neither element is closed, so the text is not well-formed XML and the parser has to give up
    // part way through the region.
    std::ofstream(broken) << "<PropertyList><region>";
    EXPECT_THROW(_lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), KSPath(broken.string()), _root.get()), ks_exception);
    EXPECT_THAT(log.take(), testing::HasSubstr("Error reading materials: "));
    EXPECT_TRUE(_lib->find("Grass", 0.0f, 0.0f));
    EXPECT_THROW(_lib->load(KSPath(VANESIM_SOURCE_DATA_DIR), KSPath((_dir / "none.xml").string()), _root.get()),
                 ks_exception);
}

} // namespace

namespace {

/// Everything a material gives, as text: its values, texture sets and their effects' trees,
/// masks, object groups, parameters and the glyphs of `glyphNames` (its names are the
/// library's to add).
std::string describe(KSMaterial& m, const std::vector<std::string>& glyphNames)
{
    // Two materials are compared through this one text, so a value left out here is a difference
    // the tests cannot see. A new value of the material has to be added here to be covered.
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart. With the stream's default
    // of six, values such as 0.45 and 0.4500001 would print alike and a difference would be lost.
    out.precision(17);
    out << m.get_xsize() << ' ' << m.get_ysize() << ' ' << m.get_wrapu() << m.get_wrapv() << m.get_mipmap() << ' '
        << m.get_light_coverage() << ' ' << m.get_solid() << ' ' << m.get_friction_factor() << ' '
        << m.get_rolling_friction() << ' ' << m.get_bumpiness() << ' ' << m.get_load_resistance() << '\n';
    out << m.get_building_coverage() << ' ' << m.get_building_spacing() << ' ' << m.get_building_texture() << ' '
        << m.get_building_lightmap() << ' ' << m.get_building_texture_name() << ' ' << m.get_building_lightmap_name()
        << ' ' << m.get_building_small_ratio() << ' ' << m.get_building_medium_ratio() << ' '
        << m.get_building_large_ratio() << ' ' << m.get_building_small_pitch() << ' ' << m.get_building_medium_pitch()
        << ' ' << m.get_building_large_pitch() << ' ' << m.get_building_small_min_floors() << ' '
        << m.get_building_small_max_floors() << ' ' << m.get_building_medium_min_floors() << ' '
        << m.get_building_medium_max_floors() << ' ' << m.get_building_large_min_floors() << ' '
        << m.get_building_large_max_floors() << ' ' << m.get_building_small_min_width() << ' '
        << m.get_building_small_max_width() << ' ' << m.get_building_small_min_depth() << ' '
        << m.get_building_small_max_depth() << ' ' << m.get_building_medium_min_width() << ' '
        << m.get_building_medium_max_width() << ' ' << m.get_building_medium_min_depth() << ' '
        << m.get_building_medium_max_depth() << ' ' << m.get_building_large_min_width() << ' '
        << m.get_building_large_max_width() << ' ' << m.get_building_large_min_depth() << ' '
        << m.get_building_large_max_depth() << ' ' << m.get_building_range() << '\n';
    out << m.get_cos_object_max_density_slope_angle() << ' ' << m.get_cos_object_zero_density_slope_angle() << ' '
        << m.get_wood_coverage() << ' ' << m.get_is_plantation() << ' ' << m.get_tree_range() << ' '
        << m.get_tree_height() << ' ' << m.get_tree_width() << ' ' << m.get_tree_varieties() << ' '
        << m.get_cos_tree_max_density_slope_angle() << ' ' << m.get_cos_tree_zero_density_slope_angle() << ' '
        << m.get_tree_texture() << ' ' << m.get_tree_texture_name() << ' ' << m.get_tree_effect() << '\n';
    for (const osg::Vec4f& c : {m.get_ambient(), m.get_diffuse(), m.get_specular(), m.get_emission()})
        out << c[0] << ',' << c[1] << ',' << c[2] << ',' << c[3] << ' ';
    out << m.get_shininess() << ' ' << m.get_effect_name() << '\n';
    for (size_t i = 0; i < m.get_num_texture_sets(); ++i) {
        // The textures and names of a set are read in parallel by one index, so names must hold at
        // least as many elements as textures.
        const KSMaterial::TextureSetState& set = m.get_texture_set(i);
        for (size_t t = 0; t < set.textures.size(); ++t)
            out << "set " << i << ": " << set.textures[t].first << ' ' << set.textures[t].second << ' ' << set.names[t]
                << '\n';
        // The effect is looked up by the index of its texture set. A null effect adds nothing to
        // the text, so a material that has the effect and one that lacks it still come out
        // different.
        keelson::Effect* effect = m.getEffectAt(int(i));
        if (effect) {
            std::ostringstream tree;
            // The effect's whole property tree goes in, but its techniques are represented by
            // their number alone. Two effects with equal trees and equally many techniques count
            // as the same.
            writeProperties(tree, effect->getRoot().get(), true);
            out << tree.str() << "techniques " << effect->techniques.size() << '\n';
        }
    }
    // Masks enter by number, not by content, so a mix-up between two masks would not show in this
    // text.
    out << "masks " << m.get_num_object_masks() << '\n';
    // Groups, and the objects and paths in them, are written in the order the material holds them.
    // A change of order is therefore a difference, just like a change of value.
    for (size_t i = 0; i < m.get_object_group_count(); ++i) {
        const KSMatModelGroup* group = m.get_object_group(i);
        out << "group " << group->get_range_m() << ' ' << group->get_object_count() << '\n';
        for (int o = 0; o < group->get_object_count(); ++o) {
            const KSMatModel* model = group->get_object(o);
            out << " object " << model->get_coverage_m2() << ' ' << model->get_spacing_m() << ' ' << model->get_range_m()
                << ' ' << int(model->get_heading_type());
            for (const std::string& path : model->get_paths())
                out << ' ' << path;
            out << '\n';
        }
    }
    std::ostringstream parameters;
    writeProperties(parameters, m.get_parameters(), true);
    out << parameters.str();
    // A glyph the material lacks prints no line, so having it on one side alone makes the texts
    // differ. Glyphs outside glyphNames go unnoticed, which leaves it to the caller to list the
    // names that matter.
    for (const std::string& glyph : glyphNames)
        if (const KSSignGlyph* g = m.get_glyph(glyph))
            out << "glyph " << glyph << ' ' << g->get_left() << ' ' << g->get_right() << '\n';
    return out.str();
}

// Entries that include one document are read with it left to the library (the reader keeps
// one copy of it, not one in each element): each material, and the library's choice by
// name, must be what the entry with the document read into it makes.
TEST(MaterialEntries, AnEntryReadWithItsDocumentIsWhatTheEntryWithTheDocumentInItMakes)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("shared-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A document giving every kind of value an entry holds, its names and texture sets
    // among them, and entries adding what the document leaves out.
    std::ofstream(dir / "all.xml") << R"(<PropertyList><name>FromDocument</name><name>AlsoFromDocument</name>
      <texture-set><texture>Terrain/grass.png</texture><texture n="2">Terrain/rock.png</texture></texture-set>
      <texture-set><texture>Terrain/sand.png</texture></texture-set>
      <xsize>500</xsize><ysize>250</ysize><wrapu>false</wrapu><mipmap>false</mipmap><light-coverage>3</light-coverage>
      <building-coverage>10</building-coverage><building-small-max-floors>2</building-small-max-floors>
      <building-large-min-width-m>55.5</building-large-min-width-m><tree-height-m>12</tree-height-m>
      <tree-varieties>4</tree-varieties><tree-texture>Terrain/forest.png</tree-texture>
      <object-max-density-angle-deg>25</object-max-density-angle-deg><wood-coverage>7</wood-coverage>
      <solid>false</solid><friction-factor>0.45</friction-factor><load-resistance>1e5</load-resistance>
      <ambient><r>0.1</r><g>0.2</g></ambient><emissive><a>0.5</a></emissive><shininess>3</shininess>
      <effect>Effects/model-default</effect><parameters><p>1</p></parameters>
      <object-group><range-m>300</range-m><object><path>x.ac</path><coverage-m2>1000</coverage-m2></object></object-group>
      <glyph><name>A</name><left>0.25</left><right>0.5</right></glyph><glyph><name>B</name><left>0.5</left></glyph>
    </PropertyList>)";
    // Glyph A stands here twice, with left 0.1 and again at index 5 with left 0.4, so both ways of
    // reading an entry must settle on the same one of the two.
    std::ofstream(dir / "glyphs.xml") << R"(<PropertyList><xsize>2048</xsize>
      <glyph><name>A</name><left>0.1</left><right>0.2</right></glyph><glyph><name>C</name><left>0.3</left></glyph>
      <glyph n="5"><name>A</name><left>0.4</left></glyph></PropertyList>)";
    // This document has no glyphs, while the two entries including it each bring a glyph A of
    // their own, at 0.7 and at 0.8. Sharing the document must not make them share a glyph table.
    std::ofstream(dir / "size.xml") << "<PropertyList><xsize>64</xsize></PropertyList>";
    // The name stands at index 1 with nothing at index 0, so code that looks at the first index
    // alone would find the entry nameless.
    std::ofstream(dir / "late-name.xml")
        << "<PropertyList><name n=\"1\">LateName</name><texture>Terrain/snow.png</texture></PropertyList>";
    std::ofstream(dir / "materials.xml") << R"(<PropertyList><region><name>world</name>
      <material include="all.xml"/>
      <material include="all.xml"><rolling-friction>0.3</rolling-friction><bumpiness>0.2</bumpiness></material>
      <material include="all.xml"><diffuse><b>0.4</b></diffuse><specular><a>0.5</a></specular>
        <tree-effect>Effects/tree</tree-effect><building-range-m>40</building-range-m></material>
      <material include="glyphs.xml"><name>Signs</name><texture>Signs/yellow.png</texture></material>
      <material include="glyphs.xml"><name>OtherSigns</name><texture>Signs/red.png</texture>
        <effect>Effects/model-default</effect></material>
      <material include="glyphs.xml"><name>OwnGlyphs</name><texture>Signs/black.png</texture>
        <glyph><name>C</name><left>0.9</left></glyph></material>
      <material include="size.xml"><name>OwnA</name><glyph><name>A</name><left>0.7</left></glyph></material>
      <material include="size.xml"><name>OwnB</name><glyph><name>A</name><left>0.8</left></glyph></material>
      <material include="late-name.xml"><xsize>3</xsize></material>
      <material include="late-name.xml"><xsize>4</xsize></material>
      <material><name>Plain</name><texture>Terrain/grass.png</texture></material>
    </region></PropertyList>)";
    const KSPath file((dir / "materials.xml").string());
    // D is defined nowhere. B and C are in some of the documents and not in others, so a glyph
    // table given to the wrong entry changes the text.
    const std::vector<std::string> glyphNames = {"A", "B", "C", "D"};

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> plain = new KSPropertyNode, shared = new KSPropertyNode;
    // This read puts each included document into its element and serves as the reference. The
    // second read may leave the documents of material elements outside and hand them over in the
    // included structure.
    readProperties(file, plain.get());
    KSIncludedDocuments included;
    included.mayLeaveOut = [](const KSPropertyNode* element) { return element->getNameString() == "material"; };
    readProperties(file, shared.get(), included);
    // Ten entries include something: three all.xml, three glyphs.xml, two size.xml and two
    // late-name.xml. OwnGlyphs has a glyph of its own, a name its document also uses, so that
    // document is read into the element, and nine remain.
    EXPECT_EQ(included.documents.size(), 9u) << "every include but the one beside glyphs of the document's";
    const PropertyList plainEntries = plain->getChild("region")->getChildren("material");
    const PropertyList sharedEntries = shared->getChild("region")->getChildren("material");
    // The loop below indexes both lists by one number, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(plainEntries.size(), sharedEntries.size());
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setDatabasePath(data);
    options->setPropertyRoot(root.get());
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> byName;  // what and names
    for (size_t i = 0; i < plainEntries.size(); ++i) {
        // Documents are found by the address of the element that included them. An entry without a
        // match, here Plain and OwnGlyphs, is already complete and gets a null document.
        const auto found = included.documents.find(sharedEntries[i].get());
        const KSPropertyNode* document = found == included.documents.end() ? nullptr : found->second.get();
        // The same entry is made twice: from the element with everything read into it, and from
        // the bare element with its document beside it. The two descriptions must agree to the
        // last character.
        KSSharedPtr<KSMaterial> copied = new KSMaterial(options.get(), plainEntries[i].get(), root.get(), {}, {});
        KSSharedPtr<KSMaterial> sharing =
            new KSMaterial(options.get(), sharedEntries[i].get(), document, root.get(), {}, {});
        const std::string expected = describe(*copied, glyphNames);
        EXPECT_EQ(describe(*sharing, glyphNames), expected) << "entry " << i;
        // The names come from the complete entry, since an element read without its document may
        // hold none; the first three entries take both of theirs from all.xml. Each name is given
        // the full list, because the material found under one name must report them all.
        std::vector<std::string> names;
        for (const auto& name : plainEntries[i]->getChildren("name"))
            names.emplace_back(name->getStringValue());
        // Assigning through the map lets the last entry of a name stand. FromDocument is given by
        // three entries, and the third, with its diffuse blue of 0.4, is what the library must
        // return; for LateName it is the one with xsize 4.
        for (const std::string& name : names)
            byName[name] = {expected, names};  // a later entry of a name wins
    }
    // The third way to the same materials: the library reads the file itself. Its size must be the
    // number of different names, nine here, and not the eleven entries.
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    ASSERT_TRUE(lib->load(KSPath(data), file, root.get()));
    EXPECT_EQ(lib->size(), byName.size());
    for (const auto& [name, expected] : byName) {
        KSMaterial* loaded = lib->find(name, 0.0f, 0.0f);
        ASSERT_TRUE(loaded) << name;
        EXPECT_EQ(describe(*loaded, glyphNames), expected.first) << name;
        EXPECT_EQ(loaded->get_names(), expected.second) << name;
    }
    std::filesystem::remove_all(dir);
    keelson::ResourceManager::reset();
}

// The children of one name an entry is read from come from its document when that has
// any, else from the element, in the order getChildren() of the element with the document
// read in lists them, whatever order their indices stand in: texture sets (and the textures
// in them), masks and object groups. (The reader leaves a document to the library only when
// it shares no name with the element.)
TEST(MaterialEntries, ChildrenOfANameComeAsThePlainListingOfTheEntryWithItsDocumentGivesThem)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    // One entry split into the text of its document and the text of the element that includes it.
    struct Case
    {
        const char* what;
        const char* document;  // null: the element alone
        const char* own;
    };
    // In each case the document and the element have no child name in common, as the reader
    // requires before it leaves a document outside. A new case has to keep to this, or joining the
    // two texts would no longer stand for reading the document in.
    const Case cases[] = {
        {"textures out of order in the document",
         R"(<texture n="2">Terrain/rock.png</texture><texture>Terrain/grass.png</texture>
            <texture n="1">Terrain/sand.png</texture><xsize>3</xsize>)",
         "<name>M</name><ysize>4</ysize>"},
        {"textures out of order in the element", "<xsize>3</xsize>",
         R"(<name>M</name><texture n="1">Terrain/rock.png</texture><texture>Terrain/snow.png</texture>
            <texture n="3">Terrain/sand.png</texture><texture n="2">Terrain/grass.png</texture>)"},
        {"textures in the document, sets in the element", "<texture>Terrain/grass.png</texture>",
         R"(<name>M</name><texture-set n="1"><texture n="1">Terrain/rock.png</texture><texture>Terrain/sand.png</texture>
            </texture-set><texture-set><texture>Terrain/snow.png</texture></texture-set>)"},
        {"sets without index 0, masks out of order",
         R"(<texture-set n="2"><texture>Terrain/rock.png</texture></texture-set>
            <texture-set n="1"><texture>Terrain/grass.png</texture><texture n="4">Terrain/sand.png</texture></texture-set>
            <object-mask n="1">Terrain/rock.png</object-mask><object-mask>Terrain/grass.png</object-mask>)",
         "<name>M</name>"},
        {"object groups out of order",
         R"(<texture>Terrain/grass.png</texture><object-group n="1"><range-m>100</range-m></object-group>
            <object-group n="5"><range-m>300</range-m></object-group>
            <object-group><range-m>200</range-m><object><path>a.ac</path></object></object-group>)",
         "<name>M</name><ysize>4</ysize>"},
        {"the element alone", nullptr,
         R"(<name>M</name><texture n="1">Terrain/rock.png</texture><texture>Terrain/snow.png</texture>
            <object-group n="1"><range-m>100</range-m></object-group><object-group><range-m>200</range-m></object-group>)"},
        {"the document's texture at index 1 only", R"(<texture n="1">Terrain/rock.png</texture>)", "<name>M</name>"},
    };
    // Parses the children from memory, inside a document element that the buffer reader needs as
    // the root. The text is a named local because the reader is handed a pointer into it.
    const auto read = [](const std::string& children) {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        const std::string xml = "<PropertyList>" + children + "</PropertyList>";
        readProperties(xml.data(), int(xml.size()), node.get(), 0, true);
        return node;
    };
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setPropertyRoot(root.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KSSharedPtr<KSPropertyNode> own = read(c.own);
        const KSSharedPtr<KSPropertyNode> document = c.document ? read(c.document) : nullptr;
        // The document's text goes before the element's. As they share no name, indices cannot
        // collide, and the joined text gives the tree the entry would have with the document read
        // into it.
        const KSSharedPtr<KSPropertyNode> whole = read(std::string(c.document ? c.document : "") + c.own);
        KSSharedPtr<KSMaterial> plain = new KSMaterial(options.get(), whole.get(), root.get(), {}, {});
        KSSharedPtr<KSMaterial> sharing = new KSMaterial(options.get(), own.get(), document.get(), root.get(), {}, {});
        EXPECT_EQ(describe(*sharing, {}), describe(*plain, {}));

        // The texture names in the plain listing's order, sets after the single textures.
        std::vector<std::string> listed;
        // The expected order is worked out from the property tree directly, so an error common to
        // both constructors still shows. In the case with textures in the document and sets in the
        // element, grass comes first and the textures of the sets follow.
        for (const auto& texture : whole->getChildren("texture"))
            listed.push_back(std::string("Textures/") + texture->getStringValue());
        for (const auto& set : whole->getChildren("texture-set"))
            for (const auto& texture : set->getChildren("texture"))
                listed.push_back(std::string("Textures/") + texture->getStringValue());
        std::vector<std::string> made;
        // The sets are flattened to one list of names, so this checks the order of the textures
        // and not where one set ends and the next begins.
        for (size_t i = 0; i < sharing->get_num_texture_sets(); ++i)
            for (const std::string& name : sharing->get_texture_set(i).names)
                made.push_back(name);
        // Without an index getChild() asks for index 0. The case with sets at 2 and 1, and the one
        // with a texture at index 1 alone, therefore get the placeholder as well, after their real
        // textures.
        if (!whole->getChild("texture") && !whole->getChild("texture-set"))
            listed.push_back("Textures/Terrain/unknown.rgb");  // the placeholder set
        EXPECT_EQ(made, listed);
        // The ranges differ within a case, so they identify the groups: a list of 100, 300, 200 in
        // another order would fail even though the number of groups is right.
        std::vector<double> ranges, listedRanges;
        for (size_t i = 0; i < sharing->get_object_group_count(); ++i)
            ranges.push_back(sharing->get_object_group(i)->get_range_m());
        for (const auto& group : whole->getChildren("object-group"))
            listedRanges.push_back(group->getDoubleValue("range-m"));
        EXPECT_EQ(ranges, listedRanges);
        EXPECT_EQ(sharing->get_num_object_masks(), whole->getChildren("object-mask").size());
    }
    keelson::ResourceManager::reset();
}

// Entries that include a document with glyphs, one after another and among entries with
// glyphs of their own, other documents, a document of no glyphs and a document of the same
// text in another tree (as a later load of the library reads when its file changed): each
// material has the glyphs the entry with its document read in gives, and the whole library
// loaded twice chooses the same materials.
TEST(MaterialEntries, GlyphsOfIncludedDocumentsAreTheirOwnInAnyOrderOfEntries)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    const auto read = [](const std::string& children) {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        const std::string xml = "<PropertyList>" + children + "</PropertyList>";
        readProperties(xml.data(), int(xml.size()), node.get(), 0, true);
        return node;
    };
    const std::string first = "<glyph><name>A</name><left>0.1</left><right>0.2</right></glyph>"
                              "<glyph><name>B</name><left>0.2</left><right>0.4</right></glyph>";
    const std::string second = "<glyph><name>A</name><left>0.5</left><right>0.6</right></glyph>"
                               "<glyph><name>C</name><left>0.7</left></glyph>";
    const std::string none = "<xsize>7</xsize>";
    // These trees are held until the end of the test, because the steps below point to them
    // without owning them.
    const KSSharedPtr<KSPropertyNode> one = read(first), two = read(second), bare = read(none);
    // The same text as the first document, but other nodes. A glyph table remembered for one tree
    // must give right results for the other, whether or not it is shared between them.
    const KSSharedPtr<KSPropertyNode> oneAgain = read(first);
    // The tree is what the shared material is made from; the text is kept beside it so that the
    // reference entry can be put together by joining strings. Both are null for an entry without a
    // document.
    struct Step
    {
        const KSPropertyNode* document;
        const std::string* text;  // the document's
        std::string own;
    };
    const std::string ownGlyph = "<glyph><name>A</name><left>0.9</left></glyph>";
    // Neighbouring steps disagree on purpose. S3, between two uses of the first document, must
    // have A from 0.5 to 0.6, a C and no B, while S2 and S4 have A from 0.1 to 0.2 and a B. A
    // table carried over from the step before would show at once.
    const Step steps[] = {
        {one.get(), &first, "<name>S1</name>"},
        {nullptr, nullptr, ownGlyph},
        {one.get(), &first, "<name>S2</name>"},
        {two.get(), &second, "<name>S3</name>"},
        {one.get(), &first, "<name>S4</name>"},
        {bare.get(), &none, ownGlyph},
        {bare.get(), &none, "<glyph><name>B</name><left>0.3</left></glyph>"},
        {one.get(), &first, "<name>S5</name>"},
        {bare.get(), &none, ownGlyph},
        {oneAgain.get(), &first, "<name>S6</name>"},
        {two.get(), &second, "<name>S7</name>"},
        {nullptr, nullptr, first},
        {oneAgain.get(), &first, "<name>S8</name>"},
    };
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = new keelson::KSReaderWriterOptions;
    options->setPropertyRoot(root.get());
    // Made one after the other, as a library reads them.
    std::vector<KSSharedPtr<KSPropertyNode>> owns;
    std::vector<KSSharedPtr<KSMaterial>> made;
    // All the materials are made before one is compared. Making the reference materials in this
    // loop would put other entries between the steps and spoil the sequence under test.
    for (const Step& step : steps) {
        // Keeping each element's tree in the list means a later one cannot be allocated at the
        // address of an earlier one, so the steps really are different elements throughout.
        owns.push_back(read(step.own + "<texture>Signs/yellow.png</texture>"));
        made.push_back(new KSMaterial(options.get(), owns.back().get(), step.document, root.get(), {}, {}));
    }
    const std::vector<std::string> glyphNames = {"A", "B", "C"};
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        // The reference entry holds its glyphs itself, with no document beside it, so it depends
        // on no table belonging to an included document.
        const KSSharedPtr<KSPropertyNode> whole =
            read((step.text ? *step.text : std::string()) + step.own + "<texture>Signs/yellow.png</texture>");
        KSSharedPtr<KSMaterial> plain = new KSMaterial(options.get(), whole.get(), root.get(), {}, {});
        EXPECT_EQ(describe(*made[i], glyphNames), describe(*plain, glyphNames)) << "step " << i;
    }

    // The shipped file loaded twice: its sign sheets include one glyph table, which the
    // reader keeps between the loads.
    const KSPath file(data + "/materials.xml");
    // Both libraries are alive during the comparison, so the second load happens while the first
    // one's materials still exist.
    KSSharedPtr<KSMaterialLib> before = new KSMaterialLib, after = new KSMaterialLib;
    ASSERT_TRUE(before->load(KSPath(data), file, root.get()));
    ASSERT_TRUE(after->load(KSPath(data), file, root.get()));
    std::vector<std::string> names = {"A", "B", "Z", "0", "9", "cover1", "cover2", "no such glyph"};
    for (const char* material : {"YellowSign", "RedSign", "FramedSign", "BlackSign", "SpecialSign", "signcase", "Grass"}) {
        // These pointers hide the glyph texts of the same names declared above; inside the loop,
        // first and second are materials.
        KSMaterial* first = before->find(material, 0.0f, 0.0f);
        KSMaterial* second = after->find(material, 0.0f, 0.0f);
        ASSERT_TRUE(first && second) << material;
        EXPECT_EQ(describe(*second, names), describe(*first, names)) << material;
    }
    keelson::ResourceManager::reset();
}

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
    // The names are taken from the file and not from the library, so an entry the library dropped
    // would be noticed by its failing lookup.
    readProperties(KSPath(data + "/materials.xml"), file.get());
    // Starts before the load and is taken after the last effect was fetched, so warnings given
    // during lookups and effect creation count as well as those of the load.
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
        // Without a technique the loop below would check nothing and pass, so an empty list has to
        // fail here.
        ASSERT_FALSE(effect->techniques.empty()) << name;
        // Each technique is checked, not just the one a driver would choose: its first pass needs
        // a texture on unit 0.
        for (const auto& technique : effect->techniques)
            EXPECT_TRUE(technique->passes.at(0)->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                << name << " " << technique->getName();
    }
    EXPECT_EQ(log.take(), "");
    keelson::ResourceManager::reset();
}

// Entries are cut out of the file as text and read one at a time, so no read sees two entries and
// nothing can be shared within it. The library's material must match on each value compared.
TEST(ShippedMaterials, EachMaterialIsWhatItsEntryReadAloneMakes)
{
    // The library reads its file in one read, where the entries that include one glyph table
    // share one copy of its nodes and the materials share equal glyph tables. Each material must be what
    // its entry read on its own (the table read for it alone) makes; its glyphs are checked
    // against that read's nodes directly.
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
    ASSERT_TRUE(lib->load(KSPath(data), KSPath(data + "/materials.xml"), root.get()));

    std::ifstream in(data + "/materials.xml");
    // The extra parentheses around the first iterator keep this a variable; without them it would
    // be parsed as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("entries-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Compares the representation of a double and not its value, so even the smallest rounding
    // difference shows, and 0.0 differs from -0.0. Copying the bytes avoids reading a double
    // through a pointer of another type.
    const auto bits = [](double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    int entries = 0, withGlyphs = 0;
    // The search finds opening tags, since a closing tag has a slash after the bracket. It relies
    // on each entry of the shipped file having a closing tag of its own: a self-closed entry would
    // run on to the end of the next one.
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
        // The entry is looked up by its first name, at longitude 0, latitude 0. This holds as long
        // as no later entry that applies there takes over that name; otherwise the comparison
        // would be with the other entry's material.
        const std::string name = props->getStringValue("name");
        const KSMaterial* loaded = lib->find(name, 0.0f, 0.0f);
        ASSERT_TRUE(loaded) << name;
        // A bare nullptr has no pointer type of its own; the cast settles which kind of options is
        // meant. The material is made without options here, from the element with everything read
        // into it.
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
        // The defaults are those a glyph must get when it leaves an edge out: 0 on the left and 1
        // on the right, the full width.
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
        // An entry without glyphs must not have picked up the table of a sign sheet, where a
        // lookup of A could succeed.
        if (glyphs.empty())
            EXPECT_EQ(loaded->get_glyph("A"), nullptr) << name;
    }
    // Guards against a scan that finds little or nothing, in which case the checks in the loop
    // would pass without having looked at much.
    EXPECT_GE(entries, 20);
    EXPECT_EQ(withGlyphs, 6) << "the five sign sheets and the sign case";
    std::filesystem::remove_all(dir);
    keelson::ResourceManager::reset();
}

// A document one read included several times is kept for later reads while its file is
// unchanged; the library's loads after the first take the glyph table's document from there
// (and the glyph table made from it). Every material of each load, and the choice by name,
// must be what a load with nothing kept makes.
TEST(ShippedMaterials, LoadsTakingTheKeptGlyphTableMakeWhatALoadReadingItMakes)
{
    const std::string data = VANESIM_SOURCE_DATA_DIR;
    keelson::ResourceManager::reset();
    keelson::ResourceManager::instance()->addBasePath(KSPath(data));
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> file = new KSPropertyNode, table = new KSPropertyNode;
    readProperties(KSPath(data + "/materials.xml"), file.get());
    readProperties(KSPath(data + "/Textures/Signs/glyphs.xml"), table.get());
    std::vector<std::string> names, glyphNames = {"no such glyph"};
    for (const auto& region : file->getChildren("region"))
        for (const auto& material : region->getChildren("material"))
            for (const auto& name : material->getChildren("name"))
                names.emplace_back(name->getStringValue());
    for (const auto& glyph : table->getChildren("glyph"))
        glyphNames.emplace_back(glyph->getStringValue("name"));
    // The descriptions cover just the glyphs listed, so a table that came out almost empty would
    // make the comparison below worthless.
    ASSERT_GT(glyphNames.size(), 20u);
    // Loads into a new library and keeps nothing but text, so the library's own reference is gone
    // on return and the next load cannot draw on it. A name that is not found is recorded as such
    // instead of stopping the load, so the maps still compare name by name.
    const auto load = [&] {
        KSSharedPtr<KSMaterialLib> lib = new KSMaterialLib;
        EXPECT_TRUE(lib->load(KSPath(data), KSPath(data + "/materials.xml"), root.get()));
        std::map<std::string, std::string> made;
        for (const std::string& name : names) {
            KSMaterial* m = lib->find(name, -123.2f, 49.2f);
            made[name] = m ? describe(*m, glyphNames) + "names " + std::to_string(m->get_names().size()) : "(none)";
        }
        return made;
    };
    // With limits of zero no document is kept, which makes this load the reference for those that
    // follow.
    keelson::props::setDocumentKeepLimits({0, 0, 0});
    const auto plain = load();
    keelson::props::DocumentKeepLimits limits;
    // The minus applies before the shift, giving -2^40 nanoseconds, about minus 1100 seconds.
    limits.settleNanoseconds = -int64_t(1) << 40;  // the shipped files are not written meanwhile
    keelson::props::setDocumentKeepLimits(limits);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(load(), plain) << "load " << round;
        // The count adds up over the loads, one document for each load that finds it kept. The
        // first round has to read the table and leaves the count at 0; the second and third take
        // it and give 1 and 2. Equal materials alone would not show that the kept document was
        // used.
        EXPECT_EQ(keelson::props::documentKeepCounts().taken, uint64_t(round)) << "load " << round;
    }
    // The limits outlive the test, as the loads above depend on them without being passed them, so
    // the defaults are put back for whatever runs next in this process.
    keelson::props::setDocumentKeepLimits({});
    keelson::ResourceManager::reset();
}

} // namespace
