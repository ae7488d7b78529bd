// The model copy operation: effects stay shared unless state sets are deep-copied; other
// objects are copied as the scene graph's own copy operation copies them.

#include "keelson/scene/material/copy_op.hpp"
#include "keelson/scene/material/effect.hpp"

#include <gtest/gtest.h>

#include <osg/Material>

namespace {

TEST(ModelCopyOp, EffectsAreCopiedOnlyWithDeepStateSets)
{
    osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
    const keelson::CopyOp shallow(osg::CopyOp::DEEP_COPY_OBJECTS);
    EXPECT_EQ(shallow(static_cast<const osg::Object*>(effect.get())), effect.get());

    const keelson::CopyOp deep(osg::CopyOp::DEEP_COPY_STATESETS);
    osg::ref_ptr<osg::Object> copy = deep(static_cast<const osg::Object*>(effect.get()));
    ASSERT_TRUE(copy.valid());
    EXPECT_NE(copy.get(), effect.get());
    EXPECT_NE(dynamic_cast<keelson::Effect*>(copy.get()), nullptr);

    // Any other object follows the flags as usual.
    osg::ref_ptr<osg::Material> material = new osg::Material;
    osg::ref_ptr<osg::Object> materialCopy = shallow(static_cast<const osg::Object*>(material.get()));
    EXPECT_NE(materialCopy.get(), material.get());
    EXPECT_EQ(keelson::CopyOp()(static_cast<const osg::Object*>(material.get())), material.get());
}

} // namespace
