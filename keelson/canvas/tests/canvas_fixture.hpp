#pragma once
// Canvases of one manager on a fresh property tree, and a leaf element type ("leaf") whose
// drawable covers (0, 0) to ("w", "h") of its own coordinates, for hit tests.

#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <gtest/gtest.h>
#include <osg/Geometry>

#include <string>
#include <vector>

namespace keelson::canvas::testing {

class Leaf : public Element
{
public:
    Leaf(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& style, Element* parent)
        : Element(canvas, node, style, parent), _vertices(new osg::Vec3Array(2))
    {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(_vertices);
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
        setDrawable(geometry.get());
        resize();
        setupStyle();
    }

protected:
    void childChanged(KSPropertyNode*) override { resize(); }

private:
    void resize()
    {
        (*_vertices)[1].set(_node->getFloatValue("w", 10), _node->getFloatValue("h", 10), 0);
        _vertices->dirty();
        _drawable->dirtyBound();
    }
    osg::ref_ptr<osg::Vec3Array> _vertices;
};

inline void registerLeaf()
{
    childFactories()["leaf"] = [](Group& parent, KSPropertyNode* node) -> ElementPtr {
        return ElementPtr(new Leaf(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
    };
}

class CanvasFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerLeaf(); }
    void SetUp() override
    {
        root = new KSPropertyNode;
        mgr = std::make_unique<CanvasMgr>(root);
        mgr->init();
    }
    void TearDown() override
    {
        mgr->shutdown();
        mgr.reset();
    }
    /// A canvas of the given size, built by one update.
    CanvasPtr sizedCanvas(int w = 64, int h = 64)
    {
        CanvasPtr canvas = mgr->createCanvas();
        canvas->getProps()->setIntValue("size[0]", w);
        canvas->getProps()->setIntValue("size[1]", h);
        mgr->update(0);
        return canvas;
    }
    /// A leaf below `parent` at (x, y), size w x h.
    static KSPropertyNode* addLeaf(KSPropertyNode* parent, const std::string& id, float x, float y, float w = 10,
                                   float h = 10)
    {
        KSPropertyNode* node = parent->addChild("leaf", 0, false);
        node->setStringValue("id", id);
        node->setFloatValue("w", w);
        node->setFloatValue("h", h);
        node->setFloatValue("tf/t[0]", x);
        node->setFloatValue("tf/t[1]", y);
        return node;
    }

    KSPropertyNode_ptr root;
    std::unique_ptr<CanvasMgr> mgr;
};

} // namespace keelson::canvas::testing
