// The material animation: the material its group overrides the objects with (fixed values,
// bounds, colour modes, transparency), what follows properties each frame, the texture of
// "texture-prop" (found only inside the load's folders) and the condition's two paths.

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/material_animation.hpp"
#include "keelson/scene/model/model_nodes.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>

#include <osg/AlphaFunc>
#include <osg/Geometry>
#include <osg/Texture2D>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <algorithm>

namespace {

// Supplies the type and object name that the cases share, so each one writes only the elements it
// is about. The object name must match the group that Model creates.
KSSharedPtr<KSPropertyNode> element(const std::string& xml)
{
    const std::string text = "<PropertyList><type>material</type><object-name>obj</object-name>" + xml + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

// A model with one object "obj": a geode of one geometry with a material of its own and,
// when asked, an overall colour.
struct Model {
    explicit Model(const std::string& folder = {}, bool overallColor = false)
    {
        root = new osg::Group;
        object = new osg::Group;
        object->setName("obj");
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        // One colour bound to the whole geometry, with distinct components, so that a test can
        // recognise it once it has been copied into a material.
        if (overallColor) {
            osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
            colors->push_back(osg::Vec4(0.2f, 0.4f, 0.6f, 1.0f));
            geometry->setColorArray(colors.get(), osg::Array::BIND_OVERALL);
        }
        geode->addDrawable(geometry.get());
        // The object's own material carries marks: a shininess of 7 and a colour mode the tests
        // can look for. Where a result shows 7, the value was inherited and not set by the
        // animation.
        own = new osg::Material;
        own->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
        own->setShininess(osg::Material::FRONT_AND_BACK, 7);
        geode->getOrCreateStateSet()->setAttribute(own.get());
        object->addChild(geode.get());
        root->addChild(object.get());
        context.modelNode = root;
        // Property paths resolve in this model's private tree, so one test's properties cannot
        // reach another's.
        context.modelRoot = props.get();
        context.path = "Models/test.xml";
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        // Without a folder the search list stays as the options made it, and the cases that load
        // no pictures need none.
        if (!folder.empty())
            options->getDatabasePathList().push_back(folder);
        context.options = options;
    }
    // The group the animation made (the node the object was moved under) and its state.
    osg::Group* animate(const std::string& xml)
    {
        // The object is looked up again after animating because the animation puts it under a new
        // parent. Under a condition that parent is the plain inner group, not the one with the
        // material.
        context.configNode = element(xml);
        EXPECT_TRUE(KSAnimation::animate(context));
        return object->getNumParents() ? object->getParent(0) : nullptr;
    }
    osg::StateSet* state(osg::Group* group) const { return group ? group->getStateSet() : nullptr; }
    // Accepts a null state set and gives null for it, so a test can chain the lookups and assert
    // once at the end.
    static osg::Material* material(osg::StateSet* s)
    {
        return s ? dynamic_cast<osg::Material*>(s->getAttribute(osg::StateAttribute::MATERIAL)) : nullptr;
    }
    // Stands for one frame: update callbacks in the model run here and at no other time.
    void update()
    {
        osgUtil::UpdateVisitor visitor;
        root->accept(visitor);
    }

    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    osg::ref_ptr<osg::Group> root, object;
    osg::ref_ptr<osg::Material> own;
    KSModelLoadContext context;
};

constexpr auto kFront = osg::Material::FRONT;

TEST(MaterialAnimation, FixedValuesGiveTheGroupItsMaterial)
{
    // A diffuse left as {} has alpha 0 and means that the colour is not compared. For the factor
    // case, red is 0.5 x 2 + 0.1 = 1.1, clamped to 1; green is 0.2 x 2 + 0.1 = 0.5; blue is 2.1,
    // also clamped to 1. Naming a diffuse colour takes diffuse out of the colour mode and leaves
    // ambient, because a tracked colour would replace the one set.
    struct Case {
        const char* name;
        std::string xml;
        float shininess;
        osg::Vec4 diffuse;
        osg::Material::ColorMode mode;
        bool transparent;
    } cases[] = {
        {"shininess is bounded by 128", "<shininess>200</shininess><max>1000</max>", 128, {}, osg::Material::AMBIENT_AND_DIFFUSE, false},
        {"the element's min bounds shininess", "<shininess>5</shininess><min>10</min>", 10, {}, osg::Material::AMBIENT_AND_DIFFUSE, false},
        {"a red alone leaves green and blue at 0", "<diffuse><red>0.5</red></diffuse>", 7, {0.5f, 0, 0, 1}, osg::Material::AMBIENT, false},
        {"factor and offset, clamped", "<diffuse><red>0.5</red><green>0.2</green><blue>1</blue><factor>2</factor><offset>0.1</offset></diffuse>",
         7, {1, 0.5f, 1, 1}, osg::Material::AMBIENT, false},
        {"transparency turns the colour mode off", "<transparency><alpha>0.3</alpha></transparency>", 7, {}, osg::Material::OFF, true},
        {"an opaque alpha stays in the default bin", "<transparency><alpha>1</alpha></transparency>", 7, {}, osg::Material::OFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, since animating changes the tree by moving the object under a
        // group.
        Model m;
        osg::Group* group = m.animate(c.xml);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->getName(), "material animation group");
        osg::StateSet* s = m.state(group);
        osg::Material* material = Model::material(s);
        ASSERT_NE(material, nullptr);
        EXPECT_NE(material, m.own.get()) << "a copy: the object's own material stays as it was";
        EXPECT_FLOAT_EQ(m.own->getShininess(kFront), 7);
        EXPECT_FLOAT_EQ(material->getShininess(kFront), c.shininess);
        if (c.diffuse.a() > 0) {
            EXPECT_EQ(material->getDiffuse(kFront), c.diffuse);
        }
        EXPECT_EQ(material->getColorMode(), c.mode);
        EXPECT_EQ(s->getRenderingHint() == osg::StateSet::TRANSPARENT_BIN, c.transparent);
        // A mode that was not set comes back as INHERIT, which lacks the ON bit, so testing that
        // bit covers both the unset and the switched-off mode.
        EXPECT_EQ((s->getMode(GL_BLEND) & osg::StateAttribute::ON) != 0, c.transparent);
        // The geode below has a material of its own, and state nearer the leaf normally wins. The
        // OVERRIDE flag is what makes the group's material show.
        EXPECT_TRUE(s->getAttributeList().at({osg::StateAttribute::MATERIAL, 0}).second & osg::StateAttribute::OVERRIDE);
        EXPECT_EQ(group->getUpdateCallback(), nullptr) << "nothing to follow";
        // Fixed values leave nothing to change per frame, so the state may be static. With
        // followed properties it has to be dynamic, so that OSG does not draw from it while an
        // update is changing it.
        EXPECT_EQ(s->getDataVariance(), osg::Object::STATIC);
        // The 0.3 is the alpha of the one transparent case in the table. A further transparent
        // case with another alpha would need its own expected value.
        if (c.transparent) {
            EXPECT_FLOAT_EQ(material->getDiffuse(kFront).a(), 0.3f);
        }
    }
}

TEST(MaterialAnimation, AnOverallColourBecomesTheTrackedColours)
{
    Model m({}, true);
    // The specular colour is the only one named, so ambient and diffuse have to come from the
    // geometry's overall colour. Its green and blue are left out and become 0, with alpha 1.
    osg::Material* material = Model::material(m.state(m.animate("<specular><red>1</red></specular>")));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->getAmbient(kFront), osg::Vec4(0.2f, 0.4f, 0.6f, 1.0f));
    EXPECT_EQ(material->getDiffuse(kFront), osg::Vec4(0.2f, 0.4f, 0.6f, 1.0f));
    EXPECT_EQ(material->getSpecular(kFront), osg::Vec4(1, 0, 0, 1));
    EXPECT_EQ(material->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE) << "specular is not tracked";

    // Without a material in the object a new one tracks ambient and diffuse.
    Model bare;
    // Dropping the state set removes the only material in the object, so the animation has none to
    // copy.
    bare.object->getChild(0)->setStateSet(nullptr);
    osg::Material* made = Model::material(bare.state(bare.animate("<emission><green>1</green></emission>")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getEmission(kFront), osg::Vec4(0, 1, 0, 1));
    // A new OSG material starts with its colour mode off, so this mode must have been set by the
    // animation.
    EXPECT_EQ(made->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE);
}

TEST(MaterialAnimation, PropertiesAreFollowedEveryFrame)
{
    Model m;
    // Alpha and red exist before loading, while shine is left out on purpose to see when its node
    // is made. The element names all three relative to /livery.
    m.props->setFloatValue("/livery/alpha", 0.3f);
    m.props->setFloatValue("/livery/red", 0.25f);
    osg::Group* group = m.animate("<property-base>/livery</property-base>"
                                  "<diffuse><red-prop>red</red-prop></diffuse>"
                                  "<shininess-prop>shine</shininess-prop>"
                                  "<transparency><alpha-prop>alpha</alpha-prop></transparency>");
    // State set and material are fetched once and read again after each update, so the test also
    // shows that they are changed in place and not replaced.
    osg::StateSet* s = m.state(group);
    osg::Material* material = Model::material(s);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(group->getUpdateCallback(), nullptr);
    EXPECT_EQ(s->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_FALSE(m.props->getNode("/livery/shine")) << "no property node is made by the loading thread";
    m.update();
    EXPECT_TRUE(m.props->getNode("/livery/shine")) << "paths resolve against the base, made when missing";
    EXPECT_EQ(s->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    EXPECT_FLOAT_EQ(material->getDiffuse(kFront).r(), 0.25f);

    // Going from 0.3 to 1 has to undo the transparent bin, not only enter it. The shininess of 300
    // is held to 128 on this path as well as for fixed values.
    m.props->setFloatValue("/livery/alpha", 1.0f);
    m.props->setFloatValue("/livery/red", 0.75f);
    m.props->setFloatValue("/livery/shine", 300.0f);
    m.update();
    EXPECT_EQ(s->getRenderingHint(), osg::StateSet::DEFAULT_BIN);
    EXPECT_FLOAT_EQ(material->getDiffuse(kFront).r(), 0.75f);
    EXPECT_FLOAT_EQ(material->getShininess(kFront), 128);
}

TEST(MaterialAnimation, AMalformedPropertyPathIsLoggedAndLeftOut)
{
    Model m;
    m.props->setFloatValue("/green", 0.5f);
    // Both the base and the red path are malformed. The green path begins at the root and so does
    // not need the base.
    osg::Group* group = m.animate("<property-base>/a[[b</property-base>"
                                  "<diffuse><red-prop>x[[y</red-prop><green-prop>/green</green-prop></diffuse>");
    // The log is opened after animate, so the message it catches comes from the update, where the
    // paths are resolved.
    model_test::IoLog log;
    ASSERT_NO_THROW(m.update());
    const auto messages = log.take();
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string& text) {
                               return text.find("unusable property path in red-prop: \"x[[y\"") != std::string::npos;
                           }),
              messages.end());
    EXPECT_FLOAT_EQ(Model::material(m.state(group))->getDiffuse(kFront).g(), 0.5f) << "the other paths still work";
}

TEST(MaterialAnimation, AThresholdSetsAnAlphaTestThatMayFollowAProperty)
{
    Model m;
    osg::Group* group = m.animate("<threshold>0.1</threshold><threshold-prop>/cut</threshold-prop>");
    // The property is set after loading but no update has run, so the reference value is still the
    // fixed 0.1 at the first check. The update then brings it to 0.4.
    m.props->setFloatValue("/cut", 0.4f);
    auto* test = dynamic_cast<osg::AlphaFunc*>(m.state(group)->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->getFunction(), osg::AlphaFunc::GREATER);
    EXPECT_FLOAT_EQ(test->getReferenceValue(), 0.1f);
    EXPECT_EQ(Model::material(m.state(group)), nullptr) << "no material part named";
    m.update();
    EXPECT_FLOAT_EQ(test->getReferenceValue(), 0.4f);
}

// Each byte gets the same value, colour and alpha alike. With 128 the picture is translucent and
// with 255 it is opaque, which decides the render bin.
osg::ref_ptr<osg::Image> image(unsigned char alpha)
{
    osg::ref_ptr<osg::Image> picture = new osg::Image;
    picture->allocateImage(2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(picture->data(), picture->data() + picture->getTotalSizeInBytes(), alpha);
    return picture;
}

osg::Texture2D* textureOn(osg::StateSet* s)
{
    return s ? dynamic_cast<osg::Texture2D*>(s->getTextureAttribute(0, osg::StateAttribute::TEXTURE)) : nullptr;
}

TEST(MaterialAnimation, AFixedTextureIsAppliedOnceWithoutAnUpdate)
{
    model_test::TempFolder folder("material-texture");
    ASSERT_TRUE(osgDB::writeImageFile(*image(128), folder.path("glass.png")));
    // The folder becomes the load's search path, so the bare file name in the element can be
    // found. The folder object must live as long as pictures are loaded from it.
    Model m(folder.dir().string());
    osg::Group* group = m.animate("<texture>glass.png</texture>");
    osg::StateSet* s = m.state(group);
    ASSERT_NE(textureOn(s), nullptr);
    EXPECT_EQ(textureOn(s)->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
    EXPECT_EQ(s->getTextureMode(0, GL_TEXTURE_2D) & osg::StateAttribute::ON, osg::StateAttribute::ON);
    EXPECT_EQ(s->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN) << "a translucent picture";
    // A fixed picture is settled at load time, so there is no callback and the state stays static.
    EXPECT_EQ(group->getUpdateCallback(), nullptr);
    EXPECT_EQ(s->getDataVariance(), osg::Object::STATIC);

    Model missing(folder.dir().string());
    // A file that cannot be found leaves texture unit 0 empty and does not stop the rest of the
    // animation.
    EXPECT_EQ(textureOn(missing.state(missing.animate("<texture>none.png</texture>"))), nullptr);
}

TEST(MaterialAnimation, ATexturePropertySwapsTheTextureOnlyForFilesInsideTheFolders)
{
    model_test::TempFolder outside("material-outside");
    // The picture outside really exists and can be read, so leaving it unloaded must be due to
    // where it lies.
    ASSERT_TRUE(osgDB::writeImageFile(*image(255), outside.path("secret.png")));
    model_test::TempFolder folder("material-texture-prop");
    std::filesystem::create_directories(folder.path("liveries"));
    for (const char* name : {"red.png", "liveries/blue.png"})
        ASSERT_TRUE(osgDB::writeImageFile(*image(255), folder.path(name)));

    Model m(folder.dir().string());
    m.props->setStringValue("/livery", "");
    osg::Group* group = m.animate("<texture-prop>/livery</texture-prop>");
    osg::StateSet* s = m.state(group);
    ASSERT_NE(group->getUpdateCallback(), nullptr);
    m.update();
    EXPECT_EQ(textureOn(s), nullptr) << "an empty name loads nothing";

    m.props->setStringValue("/livery", "red.png");
    m.update();
    // Held, so that a texture made later cannot take its freed address.
    osg::ref_ptr<osg::Texture2D> red = textureOn(s);
    ASSERT_NE(red, nullptr);
    // An update with the same name keeps the very same texture object, so the file is not read for
    // every frame.
    m.update();
    EXPECT_EQ(textureOn(s), red.get()) << "an unchanged name is not loaded again";

    // A relative name may go down into a subfolder of the search path; only leaving the folder is
    // refused.
    m.props->setStringValue("/livery", "liveries/blue.png");
    m.update();
    ASSERT_NE(textureOn(s), nullptr);
    EXPECT_NE(textureOn(s), red.get());

    // This climbs out of the search folder and down into the other one. It reaches the picture
    // only if both temporary folders have the same parent.
    const std::string escapes = "../" + outside.dir().filename().string() + "/secret.png";
    // The three names are a file that is absent, a relative path that leaves the folder and an
    // absolute path. Only the first finds the blue texture still in place and has to remove it;
    // the other two start with none and must not add one.
    for (const std::string& refused : {std::string("gone.png"), escapes, outside.path("secret.png")}) {
        SCOPED_TRACE(refused);
        // A new log for each name, so a message about an earlier one cannot satisfy the check.
        model_test::IoLog log;
        m.props->setStringValue("/livery", refused);
        m.update();
        EXPECT_EQ(textureOn(s), nullptr) << "the previous texture goes";
        const auto messages = log.take();
        const bool named = std::any_of(messages.begin(), messages.end(), [&](const std::string& text) {
            return text.find("texture animation: requested texture : " + refused + " not found. Searched paths:\n - "
                             + folder.dir().string())
                   != std::string::npos;
        });
        EXPECT_TRUE(named);
    }
}

TEST(MaterialAnimation, UnderAConditionTheObjectsHaveTwoPaths)
{
    Model m;
    m.props->setBoolValue("/lit", false);
    // With a condition, animate returns the plain group that directly holds the object. Its two
    // parents are the material group and the condition node, one for each path.
    osg::Group* plain = m.animate("<diffuse><red>1</red></diffuse><condition><property>/lit</property></condition>");
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->getNumParents(), 2u);
    // The condition node was added to the root last. Its child 0 leads through the material group
    // and its child 1 straight to the same plain group, so the object is shared and not copied.
    auto* switched = dynamic_cast<keelson::ConditionNode*>(m.root->getChild(m.root->getNumChildren() - 1));
    ASSERT_NE(switched, nullptr);
    ASSERT_EQ(switched->getNumChildren(), 2u);
    osg::Group* materialGroup = switched->getChild(0)->asGroup();
    EXPECT_EQ(materialGroup->getName(), "material animation group");
    EXPECT_EQ(materialGroup->getChild(0), plain);
    EXPECT_EQ(switched->getChild(1), plain);
    // The values are fixed and would need no callback by themselves; the condition is the sole
    // reason for it here.
    EXPECT_NE(materialGroup->getUpdateCallback(), nullptr) << "a condition installs the callback";

    // Which path an active traversal takes.
    struct Path : osg::NodeVisitor {
        // Only an active traversal lets the condition node choose. One over all children would
        // take both paths and set the flag whatever the property said.
        Path() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
        void apply(osg::Group& g) override
        {
            if (g.getName() == "material animation group")
                throughMaterial = true;
            traverse(g);
        }
        bool throughMaterial = false;
    };
    Path off;
    switched->accept(off);
    EXPECT_FALSE(off.throughMaterial);
    m.props->setBoolValue("/lit", true);
    // The flag is never cleared, so the second walk needs a new visitor. No update runs after the
    // property changes: the condition is evaluated during the traversal itself.
    Path on;
    switched->accept(on);
    EXPECT_TRUE(on.throughMaterial);
}

TEST(MaterialAnimation, EffectEntriesAndTheGlobalMessage)
{
    // An element with a diffuse colour or a transparency takes the first effect, in line with the
    // colour modes that stop tracking diffuse. Ambient or a texture alone leaves diffuse tracked
    // and takes the second.
    const struct { const char* xml; const char* effect; } cases[] = {
        {"<diffuse><red>1</red></diffuse>", "Effects/material-off"},
        {"<transparency><alpha>0.5</alpha></transparency>", "Effects/material-off"},
        {"<ambient><red>1</red></ambient>", "Effects/material-diffuse"},
        {"<texture>x.png</texture>", "Effects/material-diffuse"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSMaterialAnimation::makeEffectProperties(*element(c.xml))->getStringValue("inherits-from"),
                  std::string(c.effect))
            << c.xml;

    // The log must be open before animate, since the message about the global element comes at
    // load time.
    model_test::IoLog log;
    Model m;
    // The object's parent is no longer the root, which shows that the group was made in spite of
    // the message.
    EXPECT_NE(m.animate("<global/><ambient><red>1</red></ambient>"), m.root.get()) << "built all the same";
    const auto messages = log.take();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Models/test.xml: Use of <global> in material animation is no longer supported."),
              messages.end());
}

} // namespace
