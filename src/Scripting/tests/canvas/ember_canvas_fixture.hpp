// A running script system with the canvas manager under it, for the tests of the canvas
// module's classes: scripts make canvases with canvas._newCanvasGhost().
#pragma once

#include "src/Scripting/tests/ember_test_support.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Main/globals.hpp"

namespace avtest {

class EmberCanvasTest : public EmberTest
{
protected:
    void startWithCanvases()
    {
        withNodeClass();
        canvases = new CanvasMgr;
        globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        start();
    }
    /// The node of canvas `index` (its root group's node too).
    KSPropertyNode* canvasNode(int index = 0)
    {
        return globals->getPropRoot()->getNode("/canvas/by-index")->getChild("texture", index);
    }
    /// Takes canvas `index` down as its manager does when the node goes.
    void removeCanvas(int index = 0)
    {
        KSPropertyNode* root = globals->getPropRoot()->getNode("/canvas/by-index");
        root->removeChild(root->getChild("texture", index));
    }

    KSSharedPtr<CanvasMgr> canvases;
};

} // namespace avtest
