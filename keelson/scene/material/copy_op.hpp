#pragma once
// The copy operation for models, state sets and textures: effects and techniques stay
// shared with the source unless state sets themselves are deep-copied; every other object
// is copied as the scene graph's own copy operation does.

#include <osg/CopyOp>

namespace keelson {

class CopyOp : public osg::CopyOp
{
public:
    CopyOp(osg::CopyOp::CopyFlags flags = osg::CopyOp::SHALLOW_COPY) : osg::CopyOp(flags) {}
    using osg::CopyOp::operator();
    osg::Object* operator()(const osg::Object* object) const override;
};

} // namespace keelson
