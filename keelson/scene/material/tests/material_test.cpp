// Materials and their object models: what an entry gives its effects, textures and masks,
// the physics and detail values it stores, where it applies, and how its random objects are
// chosen and loaded.

#include "keelson/math/random.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/mat.hpp"
#include "keelson/scene/material/matmodel.hpp"
#include "keelson/scene/material/tests/test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <osg/Material>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using keelson::test::LogCapture;
using testing::HasSubstr;

// KS_TEXTURE_IMAGES has to expand to a string naming a folder without a trailing slash, since the
// users append "/rgb64.png". The last test, outside the unnamed namespace, reads it too.
const std::string kImages = KS_TEXTURE_IMAGES;

/// A data folder with Textures/Terrain/{grass,rock}.png beside the project's effects.
class MaterialTest : public testing::Test
{
protected:
    // Runs before each fixture test. The files are put in place before the folder is registered,
    // and the resource manager is reset before its two base paths are added, so no path from an
    // earlier test stays in the lookup. The second path is what lets entries name effects such as
    // Effects/model-default, which the temporary folder does not hold.
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's folder.
        // Within one process the name is the same for each test, so TearDown has to remove the
        // folder.
        _dir = std::filesystem::temp_directory_path() / ("materials-" + std::to_string(::getpid()));
        std::filesystem::create_directories(_dir / "Textures" / "Terrain");
        // The pictures are byte-for-byte copies of one image. Tests therefore tell textures apart
        // by file name, never by pixels.
        for (const char* name : {"grass.png", "rock.png"})
            std::filesystem::copy_file(kImages + "/rgb64.png", _dir / "Textures" / "Terrain" / name,
                                       std::filesystem::copy_options::overwrite_existing);
        // Overwriting lets the setup succeed when a run that ended early left a folder under the
        // same process id.
        std::filesystem::copy_file(kImages + "/rgb64.png", _dir / "Textures" / "Terrain" / "mask.png",
                                   std::filesystem::copy_options::overwrite_existing);
        keelson::ResourceManager::reset();
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR), -10);
        // A new root for each test, so a property one test sets, such as the static-lod range in
        // ValuesAsStored, is not seen by the next.
        _root = new KSPropertyNode;
    }
    void TearDown() override
    {
        // The manager drops its base paths before the folder goes, so it never points at a deleted
        // folder.
        keelson::ResourceManager::reset();
        std::filesystem::remove_all(_dir);
    }

    // Parses a fragment of XML into a property tree. Callers pass bare sibling elements, and the
    // wrapper supplies the single root element a document needs; an empty string gives a node
    // without children.
    KSSharedPtr<KSPropertyNode> entry(const std::string& xml)
    {
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        const std::string doc = "<PropertyList>" + xml + "</PropertyList>";
        readProperties(doc.data(), int(doc.size()), node.get(), 0, true);
        return node;
    }

    // Builds a material from an XML fragment against the test's own property root. With the
    // default arguments the material has neither a region nor a condition.
    KSSharedPtr<KSMaterial> material(const std::string& xml, KSSharedPtr<KSMaterialAreaList> areas = {},
                                     KSSharedPtr<KSCondition> condition = {})
    {
        // This reference to the entry ends with the function, so a material that still needs the
        // node later has to hold its own reference.
        KSSharedPtr<KSPropertyNode> node = entry(xml);
        // The cast gives the null pointer the type const osgDB::Options*, so overload resolution
        // sees an options argument rather than a bare nullptr.
        return new KSMaterial(static_cast<const osgDB::Options*>(nullptr), node.get(), _root.get(), areas, condition);
    }

    std::filesystem::path _dir;
    KSSharedPtr<KSPropertyNode> _root;
};

TEST_F(MaterialTest, TransparencyTextureSetsAndEffects)
{
    // The entry mixes both ways of naming textures: set 0 comes from the plain texture element,
    // set 1 holds grass and rock, and set 2 holds rock and a file that does not exist. The diffuse
    // alpha of 0.5 is what the transparency checks below rest on.
    KSSharedPtr<KSMaterial> m = material(R"(<diffuse><r>0.5</r><g>0.6</g><b>0.7</b><a>0.5</a></diffuse>
        <texture-set><texture n="0">Terrain/grass.png</texture><texture n="2">Terrain/rock.png</texture></texture-set>
        <texture-set><texture n="0">Terrain/rock.png</texture><texture n="2">Terrain/missing.png</texture></texture-set>
        <texture>Terrain/grass.png</texture><xsize>500</xsize><ysize>250</ysize><wrapu>false</wrapu>)");
    ASSERT_EQ(m->get_num_texture_sets(), 3u) << "the plain texture, then the two sets";
    // This has to come before getEffectAt(1): that call does the merge, after which mergePending()
    // is false.
    EXPECT_TRUE(m->get_texture_set(1).effect->mergePending()) << "merged over its parent when first asked for";
    keelson::Effect* effect = m->getEffectAt(1);
    EXPECT_FALSE(effect->mergePending());
    ASSERT_TRUE(effect);
    EXPECT_TRUE(effect->isRealized());
    const KSPropertyNode* p = effect->getParameters().get();
    ASSERT_TRUE(p);
    // Nothing in the entry asks for transparency by name. The parameter and the depth-sorted bin
    // follow from the alpha below 1; the opaque material further down, with no diffuse given, has
    // alpha 1.0 and no transparent node at all.
    EXPECT_TRUE(p->getBoolValue("transparent"));
    EXPECT_EQ(p->getIntValue("render-bin/bin-number"), 10);
    EXPECT_STREQ(p->getStringValue("render-bin/bin-name"), "DepthSortedBin");
    EXPECT_THAT(p->getStringValue("texture[0]/image"), HasSubstr("Terrain/grass.png"));
    EXPECT_THAT(p->getStringValue("texture[2]/image"), HasSubstr("Terrain/rock.png"));
    // The set names units 0 and 2 only. The gap stays a gap: the second texture is not moved down
    // to unit 1.
    EXPECT_FALSE(p->getNode("texture[1]/image"));
    // wrapu is false in the entry, so s is clamped; wrapv is not given, so t keeps the default of
    // repeating.
    EXPECT_STREQ(p->getStringValue("texture[0]/wrap-s"), "clamp-to-edge");
    EXPECT_STREQ(p->getStringValue("texture[0]/wrap-t"), "repeat");
    EXPECT_EQ(p->getDoubleValue("xsize"), 500);
    // xsize and ysize are also passed on together as one vector, with 0 for the third component.
    EXPECT_EQ(p->getNode("scale")->getValue<KSVec3<double>>(), KSVec3<double>(500, 250, 0));
    // Inside a texture-set a missing file does not remove the set; its slot holds an empty string,
    // and the count above stays 3. A missing plain texture is treated differently, as the next
    // test shows.
    EXPECT_STREQ(m->getEffectAt(2)->getParameters()->getStringValue("texture[2]/image"), "") << "missing file: empty";
    EXPECT_EQ(m->getEffectAt(7), m->getEffectAt(1)) << "7 modulo 3";
    // A negative index is converted to an unsigned 64-bit number before the modulo. For -1 that is
    // 2^64 - 1, which is divisible by 3, so the effect of set 0 is expected.
    EXPECT_EQ(m->getEffectAt(-1), m->getEffectAt(int((uint64_t(-1)) % 3)));
    EXPECT_NE(effect->getUserData(), nullptr);
    // The user data leads from an effect back to the material it was made for. The static_cast
    // checks nothing at run time, so the data attached here has to be a KSMaterialUserData.
    EXPECT_EQ(static_cast<KSMaterialUserData*>(effect->getUserData())->getMaterial(), m.get());

    KSSharedPtr<KSMaterial> opaque = material("<texture>Terrain/grass.png</texture>");
    EXPECT_FALSE(opaque->getEffect()->getParameters()->getNode("transparent"));
    // The effect draws the set's texture on unit 0, in every technique.
    for (const auto& technique : opaque->getEffect()->techniques) {
        // The cast gives null when unit 0 has no texture, and the assertion below stops the test
        // before the pointer is used.
        const auto* texture = dynamic_cast<const osg::Texture*>(
            technique->passes.at(0)->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_TRUE(texture) << technique->getName();
        EXPECT_THAT(texture->getImage(0)->getFileName(), HasSubstr("Terrain/grass.png"));
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    }
    EXPECT_EQ(opaque->getEffect()->getParameters()->getNode("material/diffuse")->getValue<KSVec4<double>>()[3], 1.0);

    // An equal entry: its own effect (naming it) over the same merged tree.
    KSSharedPtr<KSMaterial> twin = material("<texture>Terrain/grass.png</texture>");
    ASSERT_TRUE(twin->getEffect());
    EXPECT_NE(twin->getEffect(), opaque->getEffect());
    // Two equal entries share the merged tree but not the effect. The effect cannot be shared,
    // because its user data names one material; sharing it would make a lookup from the twin's
    // surface answer with the other material.
    EXPECT_EQ(twin->getEffect()->getRoot(), opaque->getEffect()->getRoot());
    EXPECT_EQ(static_cast<KSMaterialUserData*>(twin->getEffect()->getUserData())->getMaterial(), twin.get());
}

TEST_F(MaterialTest, MissingTexturesAndTheFallbackSet)
{
    // The capture has to exist before the material, since the warning about the file is logged
    // while the material is being built.
    LogCapture log(KS_WARN);
    KSSharedPtr<KSMaterial> missing = material("<texture>Terrain/none.png</texture>");
    EXPECT_THAT(log.take(), HasSubstr("Cannot find texture \"Terrain/none.png\" in Textures folders."));
    // A texture was named but not found, so there are no sets and the placeholder is not used. Set
    // indices are taken modulo the number of sets, so zero sets is a case of its own: effect and
    // mask lookups answer null for index 0 and 5 alike and log a warning.
    EXPECT_EQ(missing->get_num_texture_sets(), 0u);
    EXPECT_EQ(missing->getEffect(), nullptr);
    EXPECT_EQ(missing->getEffectAt(5), nullptr);
    EXPECT_EQ(missing->get_one_object_mask(0), nullptr);
    const std::string said = log.take();
    EXPECT_THAT(said, HasSubstr("No effect available."));
    EXPECT_THAT(said, HasSubstr("No mask available."));

    // No texture at all: the placeholder set, realised like any other so the material draws.
    KSSharedPtr<KSMaterial> bare = material("<friction-factor>0.6</friction-factor>");
    ASSERT_EQ(bare->get_num_texture_sets(), 1u);
    EXPECT_EQ(bare->get_texture_set(0).textures.at(0).first, "Textures/Terrain/unknown.rgb");
    keelson::Effect* effect = bare->getEffect();
    ASSERT_TRUE(effect);
    EXPECT_TRUE(effect->isRealized());
    EXPECT_FALSE(effect->techniques.empty());

    LogCapture refused(KS_WARN);
    // One path climbs out of the data folder with "..", the other is absolute. Both are refused:
    // the first leaves the material with no set, not the placeholder, and the second leaves the
    // tree texture empty.
    KSSharedPtr<KSMaterial> escaping = material("<texture>../../../../etc/passwd</texture>"
                                                "<tree-texture>/etc/passwd</tree-texture>");
    EXPECT_EQ(escaping->get_num_texture_sets(), 0u);
    EXPECT_EQ(escaping->get_tree_texture(), "");
}

TEST_F(MaterialTest, ValuesAsStored)
{
    LogCapture log(KS_ALERT);
    KSSharedPtr<KSMaterial> m = material(R"(
        <object-max-density-angle-deg>20</object-max-density-angle-deg>
        <object-zero-density-angle-deg>30</object-zero-density-angle-deg>
        <tree-zero-density-angle-deg>45</tree-zero-density-angle-deg>
        <solid>false</solid><load-resistance>5e5</load-resistance><bumpiness>0.3</bumpiness>
        <building-large-max-floors>23</building-large-max-floors>
        <building-large-max-width-m>500</building-large-max-width-m>
        <glyph><name>A</name><left>0.1</left><right>0.2</right></glyph>
        <glyph><name>A</name><left>0.3</left></glyph><glyph><left>0.5</left></glyph>
        <effect>Effects/model-default</effect>)");
    // Slope limits are given in degrees but kept as cosines, so a steeper slope has a smaller
    // number: 20 degrees is kept as 0.9396926 and 30 degrees as 0.8660254. Code comparing against
    // them has to turn its inequality round. The tolerance covers the seven decimals written here.
    EXPECT_NEAR(m->get_cos_object_max_density_slope_angle(), 0.9396926, 1e-7);
    EXPECT_NEAR(m->get_cos_object_zero_density_slope_angle(), 0.8660254, 1e-7);
    EXPECT_NEAR(m->get_cos_tree_zero_density_slope_angle(), 0.7071068, 1e-7);
    EXPECT_FALSE(m->get_solid());
    EXPECT_EQ(m->get_load_resistance(), 5e5);
    EXPECT_EQ(m->get_bumpiness(), 0.3);
    EXPECT_EQ(m->get_friction_factor(), 1.0) << "the surface default";
    EXPECT_EQ(m->get_building_range(), 9000.0);
    EXPECT_EQ(m->get_effect_name(), "Effects/model-default");
    EXPECT_EQ(m->get_tree_effect(), "Effects/tree");
    const std::string said = log.take();
    // A floor count of 23 is one above the limit and is reported; a width of 500 has to pass
    // without a message.
    EXPECT_THAT(said, HasSubstr("building-large-max-floors exceeds maximum (22). Texture will be stretched to fit."));
    EXPECT_THAT(said, testing::Not(HasSubstr("width-m exceeds")));
    ASSERT_TRUE(m->get_glyph("A"));
    // When two glyphs share a name, the later one replaces the earlier as a whole. The right edge
    // is therefore the default 1.0, not the 0.2 of the first glyph. A glyph without a name is
    // stored under the empty string.
    EXPECT_EQ(m->get_glyph("A")->get_left(), 0.3);
    EXPECT_EQ(m->get_glyph("A")->get_right(), 1.0);
    EXPECT_EQ(m->get_glyph("")->get_left(), 0.5);
    EXPECT_EQ(m->get_glyph("B"), nullptr);

    // The object group gives no range, so it takes the rendering setting from the property root.
    // The setting is written before the new material is built; the group's range is then expected
    // to be 4000.
    _root->setFloatValue("/sim/rendering/static-lod/rough", 4000);
    EXPECT_EQ(material("<object-group><object><path>x.ac</path></object></object-group>")
                  ->get_object_group(0)->get_range_m(),
              4000.0);
}

TEST_F(MaterialTest, EachValueIsWhatTheGetterOfItsNameReads)
{
    // Every value is read from the entry's child of its name with index 0, as the getter
    // given the name as a path reads it: with the child missing, repeated, given out of
    // order, typed, unreadable or holding a word.
    const char* variants[] = {
        "",
        "<K>0.625</K>",
        "<K>0.625</K><K>0.875</K>",
        "<K n=\"1\">0.875</K><K n=\"0\">0.375</K>",
        "<K n=\"1\">0.875</K>",
        "<K type=\"int\">3</K>",
        "<K type=\"double\">2.5</K>",
        "<K read=\"n\">0.5</K>",
        "<K>true</K>",
        "<K>12</K>",
    };
    // Selects which typed getter gives the expected value, because the conversion matters: a Float
    // key passes through single precision, and an Int key does not keep a fraction such as 0.625.
    enum Kind { Double, Float, Bool, Int };
    // The comparison at the end is bit for bit, so the expected cosine has to be computed to the
    // same last digit as the stored one.
    const double pi = 3.141592653589793;
    const struct Key {
        const char* open;  // the elements around the value's, and its name
        const char* name;
        const char* close;
        Kind kind;
        std::function<double(const KSMaterial&)> get;
        std::function<double(double)> stored = [](double v) { return v; };  // what the material keeps of it
    } keys[] = {
        {"", "xsize", "", Double, [](const KSMaterial& m) { return m.get_xsize(); }},
        {"", "ysize", "", Double, [](const KSMaterial& m) { return m.get_ysize(); }},
        {"", "wrapu", "", Bool, [](const KSMaterial& m) { return double(m.get_wrapu()); }},
        {"", "wrapv", "", Bool, [](const KSMaterial& m) { return double(m.get_wrapv()); }},
        {"", "mipmap", "", Bool, [](const KSMaterial& m) { return double(m.get_mipmap()); }},
        {"", "light-coverage", "", Double, [](const KSMaterial& m) { return m.get_light_coverage(); }},
        {"", "object-max-density-angle-deg", "", Float,
         [](const KSMaterial& m) { return m.get_cos_object_max_density_slope_angle(); },
         [pi](double v) { return std::cos(v * pi / 180.0); }},
        {"", "wood-coverage", "", Double, [](const KSMaterial& m) { return m.get_wood_coverage(); }},
        {"", "plantation", "", Bool, [](const KSMaterial& m) { return double(m.get_is_plantation()); }},
        {"", "solid", "", Bool, [](const KSMaterial& m) { return double(m.get_solid()); }},
        {"", "friction-factor", "", Double, [](const KSMaterial& m) { return m.get_friction_factor(); }},
        {"", "load-resistance", "", Double, [](const KSMaterial& m) { return m.get_load_resistance(); }},
        {"", "shininess", "", Double, [](const KSMaterial& m) { return m.get_shininess(); }},
        {"<diffuse>", "g", "</diffuse>", Double, [](const KSMaterial& m) { return double(m.get_diffuse()[1]); },
         [](double v) { return double(float(v)); }},
        {"<building-spacing-m>1</building-spacing-m>", "building-small-max-floors", "", Int,
         [](const KSMaterial& m) { return double(m.get_building_small_max_floors()); }},
        {"<building-spacing-m>1</building-spacing-m>", "building-small-min-width-m", "", Float,
         [](const KSMaterial& m) { return m.get_building_small_min_width(); }},
        {"<tree-range-m>1</tree-range-m>", "tree-height-m", "", Double,
         [](const KSMaterial& m) { return m.get_tree_height(); }},
        {"<tree-range-m>1</tree-range-m>", "tree-varieties", "", Int,
         [](const KSMaterial& m) { return double(m.get_tree_varieties()); }},
    };
    for (const Key& key : keys) {
        // The value for a missing child is taken from a material built without it, so the table
        // needs no list of defaults.
        const double fallback = key.get(*material(std::string(key.open) + key.close));
        for (const char* variant : variants) {
            std::string value = variant;
            // Replaces each K in the variant with the key's name. The search starts from the
            // beginning each time, so a key name containing a capital K would keep the loop from
            // ending.
            for (size_t at; (at = value.find("K")) != std::string::npos;)
                value.replace(at, 1, key.name);
            const std::string xml = std::string(key.open) + value + key.close;
            KSSharedPtr<KSPropertyNode> node = entry(xml);
            // Finds the node that holds the value. An opening text with a closing one wraps the
            // value: "<diffuse>" has 9 characters, and dropping the two brackets leaves the 7 of
            // "diffuse". An opening text without a closing one is a complete sibling element, so
            // the value stays at the top of the entry.
            const KSPropertyNode* at = *key.open == '<' && *key.close ? node->getChild(std::string(key.open + 1, std::strlen(key.open) - 2))
                                                                     : node.get();
            double plain = fallback;
            // A child given only with n="1" does not count as index 0, so the fallback stays the
            // expected value.
            if (at && at->getNode(key.name)) {
                switch (key.kind) {
                case Double: plain = key.stored(at->getDoubleValue(key.name)); break;
                case Float: plain = key.stored(at->getFloatValue(key.name)); break;
                case Bool: plain = at->getBoolValue(key.name); break;
                case Int: plain = at->getIntValue(key.name); break;
                }
            }
            const double read = key.get(*material(xml));
            // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts a NaN
            // that matches bit for bit.
            EXPECT_EQ(std::memcmp(&read, &plain, sizeof read), 0) << xml << ": " << read << " against " << plain;
        }
    }
}

TEST_F(MaterialTest, GlyphTablesReadOneAfterTheOtherAnswerAsTheirOwn)
{
    // Each material after the first is read right after another whose table is equal or
    // differs in one place: a table shared by mistake answers the other's glyphs.
    const std::string common = "<glyph><name>A</name><left>0</left><right>0.25</right></glyph>"
                               "<glyph><name>B</name><left>0.25</left><right>0.5</right></glyph>";
    struct Case {
        const char* what;
        std::string glyphs;
        const char* name;
        double left, right;
    };
    // The order of the rows is part of the test, since each row is set against the one before it.
    // Where a row appends a second B glyph to the common pair, the later B wins: in "one edge
    // differs" it gives only a left edge of 0.3, so the right edge is the default 1.0.
    const Case cases[] = {
        {"first", common, "B", 0.25, 0.5},
        {"equal to the one before", common, "B", 0.25, 0.5},
        {"one edge differs", common + "<glyph><name>B</name><left>0.3</left></glyph>", "B", 0.3, 1.0},
        {"equal again", common, "B", 0.25, 0.5},
        {"as many glyphs, one edge of another text", "<glyph><name>A</name><left>0</left><right>0.25</right></glyph>"
                                                     "<glyph><name>B</name><left>0.25</left><right>0.625</right></glyph>",
         "B", 0.25, 0.625},
        {"the same edges written otherwise", "<glyph><name>A</name><left>0.0</left><right>2.5e-1</right></glyph>"
                                             "<glyph><name>B</name><left>.25</left><right>0.50</right></glyph>", "B", 0.25, 0.5},
        {"an edge of a longer text", common + "<glyph><name>B</name><left>0.25000000001</left><right>0.5</right></glyph>",
         "B", 0.25000000001, 0.5},
        {"a typed edge", "<glyph><name>A</name><left>0</left><right>0.25</right></glyph>"
                         "<glyph><name>B</name><left type=\"double\">0.125</left><right>0.5</right></glyph>", "B", 0.125, 0.5},
        {"an edge the C library reads", "<glyph><name>A</name><left>0</left><right>0.25</right></glyph>"
                                        "<glyph><name>B</name><left>+0.25</left><right>0.5</right></glyph>", "B", 0.25, 0.5},
        {"another the C library reads", "<glyph><name>A</name><left>0</left><right>0.25</right></glyph>"
                                        "<glyph><name>B</name><left>+0.375</left><right>0.5</right></glyph>", "B", 0.375, 0.5},
        {"a glyph more", common + "<glyph><name>C</name><left>0.5</left><right>0.75</right></glyph>", "C", 0.5, 0.75},
        {"negative zero", "<glyph><name>A</name><left>-0</left><right>0.25</right></glyph>"
                          "<glyph><name>B</name><left>0.25</left><right>0.5</right></glyph>", "A", -0.0, 0.25},
    };
    // All materials are built first and kept alive, then checked. A table that a later material
    // changed or took over would show up in an earlier one.
    std::vector<KSSharedPtr<KSMaterial>> made;
    for (const Case& c : cases)
        made.push_back(material(c.glyphs + "<effect>Effects/model-default</effect>"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const KSSignGlyph* glyph = made[i]->get_glyph(c.name);
        ASSERT_TRUE(glyph) << c.what;
        EXPECT_EQ(glyph->get_left(), c.left) << c.what;
        // The equality above treats -0.0 and 0.0 as the same, so the sign is checked separately
        // for the "negative zero" row.
        EXPECT_EQ(std::signbit(glyph->get_left()), std::signbit(c.left)) << c.what;
        EXPECT_EQ(glyph->get_right(), c.right) << c.what;
        // Only the row that adds a glyph C may find one. This catches a shared table even where
        // the edges of the glyph under test agree.
        EXPECT_EQ(made[i]->get_glyph("C") != nullptr, std::string(c.name) == "C") << c.what;
    }
    EXPECT_EQ(material("<effect>Effects/model-default</effect>")->get_glyph("A"), nullptr) << "no table";
}

TEST_F(MaterialTest, MasksFollowTheirTextureSets)
{
    KSSharedPtr<KSMaterial> m = material(R"(<texture>Terrain/grass.png</texture><texture>Terrain/rock.png</texture>
        <texture>Terrain/grass.png</texture><object-mask>Terrain/mask.png</object-mask>)");
    // Masks are not padded to the number of texture sets: three textures and one mask give a count
    // of 1, and the mask belongs to set 0.
    EXPECT_EQ(m->get_num_object_masks(), 1u);
    // The index is reduced modulo the three texture sets, not modulo the masks: 3 becomes 0, which
    // has the mask, while 7 becomes 1, which has none.
    ASSERT_TRUE(m->get_one_object_mask(3));
    // With nearest filtering a lookup returns a texel as painted, not a blend with its neighbours.
    EXPECT_EQ(m->get_one_object_mask(3)->getFilter(osg::Texture::MIN_FILTER), osg::Texture::NEAREST);
    EXPECT_EQ(m->get_one_object_mask(7), nullptr) << "set 1 has no mask";
}

TEST_F(MaterialTest, WhereAMaterialApplies)
{
    KSSharedPtr<KSMaterialAreaList> areas = new KSMaterialAreaList;
    // The rectangle runs from 5 to 10 in the first coordinate and from 40 to 50 in the second,
    // with its edges included.
    areas->areas.push_back({5, 40, 10, 50});
    KSSharedPtr<KSPropertyNode> flag = new KSPropertyNode;
    flag->setBoolValue(true);
    KSSharedPtr<KSCondition> condition = new KSPropertyCondition(flag.get());
    KSSharedPtr<KSMaterial> m = material("<texture>Terrain/grass.png</texture>", areas, condition);
    areas = nullptr; // the material keeps the list alive
    EXPECT_TRUE(m->isValidAt(10.0f, 50.0f)) << "on the edge";
    EXPECT_FALSE(m->isValidAt(10.001f, 45.0f));
    // The condition is evaluated at each query, not once at construction. The point 7, 45 lies
    // inside the rectangle, so only the changed flag can turn the answer to false.
    flag->setBoolValue(false);
    EXPECT_FALSE(m->isValidAt(7.0f, 45.0f));
    EXPECT_TRUE(material("<texture>Terrain/grass.png</texture>")->isValidAt(-170, 80)) << "no region: everywhere";
}

// A plain TEST without the data folder is enough: building a KSMatModel reads the property node
// and does not need the model file, so "a.ac" need not exist.
TEST(MatModel, CoverageHeadingAndPaths)
{
    struct Case
    {
        const char* xml;
        double coverage;
        KSMatModel::HeadingType heading;
        const char* logged;
    };
    // Coverage below 1000 is raised with a message, exactly 1000 passes silently, and a missing
    // value becomes 1000000. Heading names are matched with their case: "Billboard" is unknown and
    // falls back to fixed, while the loading test uses "billboard".
    const Case cases[] = {
        {"<path>a.ac</path><coverage-m2>500</coverage-m2>", 1000, KSMatModel::Fixed,
         "Random object coverage 500 is too small, forcing, to 1000"},
        {"<path>a.ac</path><coverage-m2>1000</coverage-m2><heading-type>mask</heading-type>", 1000, KSMatModel::Mask, ""},
        {"<path>a.ac</path><heading-type>random</heading-type>", 1000000, KSMatModel::Random, ""},
        {"<path>a.ac</path><heading-type>Billboard</heading-type>", 1000000, KSMatModel::Fixed,
         "Unknown heading type: Billboard; using 'fixed' instead."},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
        const std::string doc = std::string("<PropertyList>") + c.xml + "</PropertyList>";
        readProperties(doc.data(), int(doc.size()), node.get(), 0, true);
        KSSharedPtr<KSMatModel> model = new KSMatModel(node.get(), 2000);
        EXPECT_EQ(model->get_coverage_m2(), c.coverage) << c.xml;
        EXPECT_EQ(model->get_heading_type(), c.heading) << c.xml;
        // No case gives a spacing, so this is the default.
        EXPECT_EQ(model->get_spacing_m(), 20);
        const std::string said = log.take();
        // An empty expectation demands silence, so an unexpected message fails the case too.
        if (*c.logged)
            EXPECT_THAT(said, HasSubstr(c.logged));
        else
            EXPECT_EQ(said, "") << c.xml;
    }

    LogCapture log(KS_ALERT);
    KSSharedPtr<KSPropertyNode> group = new KSPropertyNode;
    // The first object has a spacing but no path. It is logged and left out of the group, so the
    // count is 1 and the remaining object is still usable.
    const std::string doc = "<PropertyList><object><spacing-m>5</spacing-m></object>"
                            "<object><path>a.ac</path></object></PropertyList>";
    readProperties(doc.data(), int(doc.size()), group.get(), 0, true);
    KSSharedPtr<KSMatModelGroup> g = new KSMatModelGroup(group.get(), 9000.0f);
    EXPECT_EQ(g->get_object_count(), 1);
    // With no range in the group's properties, the range passed to the constructor applies.
    EXPECT_EQ(g->get_range_m(), 9000.0);
    EXPECT_THAT(log.take(), HasSubstr("No path supplied for object"));
}

TEST(MatModel, RandomisedRangeShares)
{
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    node->setStringValue("path", "a.ac");
    KSSharedPtr<KSMatModel> model = new KSMatModel(node.get(), 1000);
    KSMTState state;
    // Matching the first number of the standard generator ties mtInit and mtRand32 to the known
    // Mersenne Twister sequence. It also fixes the seed, so the shares below come out the same on
    // each run.
    mtInit(&state, 5489u); // the sequence of a default-seeded std::mt19937
    std::mt19937 reference;
    EXPECT_EQ(mtRand32(&state), reference());
    int twice = 0, half = 0, once = 0;
    const int draws = 100000;
    // With a base range of 1000, a draw of 2000 is double and one of 1500 is one and a half times.
    // The expected shares are 10, 30 and 60 percent. For 100000 draws the random spread of a share
    // is about 0.0015, well inside the tolerance of 0.01.
    for (int i = 0; i < draws; ++i) {
        const double r = model->get_randomized_range_m(&state);
        (r == 2000 ? twice : r == 1500 ? half : once) += 1;
    }
    EXPECT_NEAR(twice / double(draws), 0.1, 0.01);
    EXPECT_NEAR(half / double(draws), 0.3, 0.01);
    EXPECT_NEAR(once / double(draws), 0.6, 0.01);
}

TEST(MatModel, ModelsLoadOnceAndMissingOnesStandEmpty)
{
    int loads = 0;
    osg::ref_ptr<osg::Node> tree = new osg::Node;
    // The loader is set through a static function, so it applies to the class and not to one
    // model. It counts its calls and returns null for any path but "tree.ac", which stands for a
    // failed load.
    KSMatModel::setModelLoader([&](const std::string& path, KSPropertyNode*) -> osg::ref_ptr<osg::Node> {
        ++loads;
        return path == "tree.ac" ? tree : nullptr;
    });
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    node->setStringValue("path[0]", "tree.ac");
    node->setStringValue("path[1]", "missing.ac");
    node->setStringValue("heading-type", "billboard");
    KSSharedPtr<KSMatModel> model = new KSMatModel(node.get(), 1000);

    LogCapture log(KS_ALERT);
    // A path that fails to load still counts, so both paths hold a place in the list.
    EXPECT_EQ(model->get_model_count(nullptr), 2u);
    KSMTState state;
    mtInit(&state, 1);
    // Over twenty draws from two places, no draw may give null, including those that land on the
    // missing model; callers can use the result without a test.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(model->get_random_model(nullptr, &state));
    // One load for each path, although the count and twenty draws all asked for the models. The
    // failed path is not tried again either.
    EXPECT_EQ(loads, 2);
    const std::string said = log.take();
    // Checks that the failure is logged once: the first message for missing.ac has to start where
    // the last message for any object starts. If neither text were found the two positions would
    // also be equal, so the next check is needed as well.
    EXPECT_EQ(said.find("Failed to load object missing.ac"), said.rfind("Failed to load object "));
    EXPECT_THAT(said, HasSubstr("Failed to load object missing.ac"));
    // The node was created without a state set, so the alpha test and the transparent bin were
    // added when the model was loaded.
    ASSERT_TRUE(tree->getStateSet());
    EXPECT_TRUE(tree->getStateSet()->getAttribute(osg::StateAttribute::ALPHAFUNC));
    EXPECT_EQ(tree->getStateSet()->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    // The lambda refers to variables of this test, so an empty loader replaces it before they go
    // out of scope.
    KSMatModel::setModelLoader({});
}

} // namespace

// A model part drawn through the shipped model effect keeps what its state gave it: its
// material (a lamp's glow, a face's paint) and, without a texture, no texture lookup (an
// empty unit reads black). The ground's materials keep lighting the ground without one.
TEST_F(MaterialTest, AModelPartsStateGivesTheModelEffectItsMaterialAndTheGroundsMaterialsGiveNone)
{
    struct Case {
        const char* name;
        bool textured;
    } cases[] = {{"untextured lamp", false}, {"textured lamp", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Material> lamp = new osg::Material;
        // The colours are chosen unequal, so a default material or a mix-up of emission and
        // diffuse cannot pass the checks below.
        lamp->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(1.0f, 0.1f, 0.05f, 1.0f));
        lamp->setDiffuse(osg::Material::FRONT_AND_BACK, osg::Vec4(0.9f, 0.1f, 0.05f, 1.0f));
        osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
        ss->setAttribute(lamp.get());
        if (c.textured) {
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(kImages + "/rgb64.png");
            ss->setTextureAttributeAndModes(0, new osg::Texture2D(image.get()));
        }
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        // The conversion fills the tree with parameters from the state set. The parent effect is
        // then named in the same tree, so the model effect supplies the techniques and the state's
        // values lie over its defaults.
        ASSERT_TRUE(keelson::stateSetToEffectParameters(tree.get(), ss.get()));
        tree->setStringValue("inherits-from", "Effects/model-default");
        osg::ref_ptr<keelson::Effect> effect = keelson::makeEffect(tree.get(), true, nullptr);
        ASSERT_TRUE(effect);
        // The flag follows the state set: it is true only when a texture was put on unit 0, and
        // without one the effect does no texture lookup.
        EXPECT_EQ(effect->getParameters()->getBoolValue("textured"), c.textured);
        for (const auto& technique : effect->techniques) {
            // The shadow-cast technique is exempt: its pass need not carry the part's material.
            if (technique->getName() == "shadow-cast")
                continue;
            const auto* material = dynamic_cast<const osg::Material*>(
                technique->passes.at(0)->getAttribute(osg::StateAttribute::MATERIAL));
            ASSERT_TRUE(material) << technique->getName();
            EXPECT_EQ(material->getEmission(osg::Material::FRONT), osg::Vec4(1.0f, 0.1f, 0.05f, 1.0f));
            EXPECT_EQ(material->getDiffuse(osg::Material::FRONT), osg::Vec4(0.9f, 0.1f, 0.05f, 1.0f));
        }
    }
    // The same effect reached through a ground material. Here no pass of any technique may carry a
    // material attribute, and shadow-cast is included this time.
    KSSharedPtr<KSMaterial> grass = material("<texture>Terrain/grass.png</texture><effect>Effects/model-default</effect>");
    for (const auto& technique : grass->getEffect()->techniques)
        EXPECT_FALSE(technique->passes.at(0)->getAttribute(osg::StateAttribute::MATERIAL)) << technique->getName();
}
