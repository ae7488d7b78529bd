#pragma once
// The state the glowing bodies of the background share: standard alpha blending, and none
// of fog, lighting, face culling or depth testing (they are drawn in fixed bins behind
// everything else).

#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/StateSet>

inline void ksSetGlowState(osg::StateSet* ss)
{
    ss->setAttributeAndModes(keelson::StateAttributeFactory::instance()->getStandardBlendFunc(),
                             osg::StateAttribute::ON);
    for (GLenum mode : {GLenum(GL_FOG), GLenum(GL_LIGHTING), GLenum(GL_CULL_FACE), GLenum(GL_DEPTH_TEST)})
        ss->setMode(mode, osg::StateAttribute::OFF);
}
