// The effect geode's .osg wrapper: registered before main, writing the effect when there is one.

#include "keelson/scene/material/effect_geode.hpp"

#include <gtest/gtest.h>

#include <osg/StateSet>
#include <osgDB/Output>

#include <fstream>
#include <sstream>

namespace {

std::string writeOsg(const osg::Object& object, const std::string& file)
{
    {
        osgDB::Output out(file.c_str());
        EXPECT_TRUE(out.writeObject(object));
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EffectGeode, StartsWithoutEffect)
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    EXPECT_EQ(geode->getEffect(), nullptr);
    EXPECT_STREQ(geode->libraryName(), "keelson");
    EXPECT_STREQ(geode->className(), "EffectGeode");
}

TEST(EffectGeode, DotOsgWrapperWritesTheEffect)
{
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    const std::string plain = writeOsg(*geode, "effect_geode_plain.osg");
    EXPECT_NE(plain.find("keelson::EffectGeode {"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("effect\n"), std::string::npos) << plain;

    geode->setEffect(new keelson::Effect);
    const std::string withEffect = writeOsg(*geode, "effect_geode_effect.osg");
    EXPECT_NE(withEffect.find("  effect\n"), std::string::npos) << withEffect;
}

} // namespace
