#pragma once
// The HUD layer of the GUI camera: a drawable that hands the draw thread's render state to the
// "hud" subsystem, when there is one and it is shown, between a full save and restore of the
// OpenGL state, so that whatever the HUD sets leaves the rest of the frame untouched. It draws
// over the scene (render bin 1000), blended, without depth test, fog or face culling.
//
// Threads: drawn in the viewer's draw thread; the subsystem is looked up there, each time.

#include <osg/Drawable>

namespace osg {
class State;
}

/// What the "hud" subsystem offers the HUD layer: its drawing, in the draw thread, with the
/// render state of the GUI camera's pass.
class AVHUDDraw
{
public:
    virtual ~AVHUDDraw() = default;
    virtual void draw(osg::State& state) = 0;
    /// Whether a draw now would show anything: a HUD switched off leaves the layer to skip
    /// its save and restore of the whole GL state, which it would otherwise pay every frame.
    virtual bool shown() const { return true; }
};

class KSHUDDrawable : public osg::Drawable
{
public:
    KSHUDDrawable();
    KSHUDDrawable(const KSHUDDrawable&, const osg::CopyOp& = osg::CopyOp::SHALLOW_COPY);
    // A copy is a fresh drawable with the same settings: it holds no state of its own.
    osg::Object* cloneType() const override { return new KSHUDDrawable; }
    osg::Object* clone(const osg::CopyOp&) const override { return new KSHUDDrawable; }
    bool isSameKindAs(const osg::Object* object) const override { return dynamic_cast<const KSHUDDrawable*>(object); }
    const char* libraryName() const override { return "aerovane"; }
    const char* className() const override { return "KSHUDDrawable"; }

    void drawImplementation(osg::RenderInfo& renderInfo) const override;
};
