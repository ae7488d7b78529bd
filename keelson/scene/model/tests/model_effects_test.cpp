// Effects for a model's geodes: each geode becomes an effect geode whose effect is built
// over the entry of its nearest named group, or over the model's default; the source graph
// stays as it was loaded.

#include "keelson/scene/model/model_effects.hpp"

#include "keelson/misc/resource_manager.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/make_effect.hpp"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class ModelEffects : public testing::Test
{
protected:
    void SetUp() override
    {
        _dir = fs::temp_directory_path() / ("model-effects-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(_dir / "Effects");
        for (const char* name : {"model-default", "glass"})
            std::ofstream(_dir / "Effects" / (std::string(name) + ".eff"))
                << "<PropertyList><name>Effects/" << name << "</name><parameters><kind>" << name
                << "</kind></parameters></PropertyList>";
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
        made->getOrCreateStateSet();
        return made;
    }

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
        osg::Node* child = root->asGroup()->getChild(i);
        if (osg::Group* group = dynamic_cast<osg::Group*>(child); group && !dynamic_cast<osg::Geode*>(child))
            child = group->getChild(0);
        auto* effectGeode = dynamic_cast<keelson::EffectGeode*>(child);
        if (!effectGeode)
            return "<plain geode>";
        return effectGeode->getEffect()->root->getStringValue("parameters/kind", "<none>");
    }

    fs::path _dir;
};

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
        keelson::clearEffectCache();
        osg::ref_ptr<osg::Node> result = keelson::instantiateEffects(root.get(), c.entries, nullptr);
        ASSERT_TRUE(result && result->asGroup()) << c.name;
        EXPECT_NE(result.get(), root.get()) << c.name << ": the loaded graph is not changed";
        EXPECT_EQ(kindAt(result.get(), 0), c.canopyKind) << c.name;
        EXPECT_EQ(kindAt(result.get(), 1), c.otherKind) << c.name;
        EXPECT_EQ(result->asGroup()->getChild(2), bare.get()) << c.name << ": a geode without state stays";
        EXPECT_EQ(dynamic_cast<keelson::EffectGeode*>(canopy->getChild(0)), nullptr) << c.name;
        for (const auto& e : c.entries) {
            EXPECT_EQ(e->getChild("object-name"), nullptr) << c.name;
            EXPECT_EQ(e->getChild("default"), nullptr) << c.name;
        }
    }
}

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

} // namespace
