/*
 * Fixes the layer's render state at construction, then on each draw looks up the HUD and runs it
 * between a push and a pop of the OpenGL attributes.
 */
#include "src/Viewer/hud_drawable.hpp"

#include "src/Main/globals.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/BlendFunc>
#include <osg/GL>
#include <osg/State>
#include <osg/TexEnv>

KSHUDDrawable::KSHUDDrawable()
{
    // A display list would record one frame's HUD and replay it.
    setUseDisplayList(false);
    setDataVariance(osg::Object::DYNAMIC);
    osg::StateSet* state = getOrCreateStateSet();
    state->setRenderBinDetails(1000, "RenderBin");
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setAttribute(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA));
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    state->setMode(GL_FOG, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
}

KSHUDDrawable::KSHUDDrawable(const KSHUDDrawable&, const osg::CopyOp&) : KSHUDDrawable() {}

void KSHUDDrawable::drawImplementation(osg::RenderInfo& renderInfo) const
{
    // Null without globals, without the subsystem, or when it does not implement AVHUDDraw.
    auto* hud = dynamic_cast<AVHUDDraw*>(theGlobalState ? theGlobalState->getSubsystem("hud") : nullptr);
    if (!hud || !hud->shown())
        return;
    osg::State& state = *renderInfo.getState();
    state.setActiveTextureUnit(0);
    state.setClientActiveTextureUnit(0);
    // Done through osg::State, so its record of enabled arrays agrees with OpenGL before the push.
    state.disableAllVertexArrays();
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(~0u);
    hud->draw(state);
    glPopClientAttrib();
    glPopAttrib();
}
