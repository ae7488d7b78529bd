/*
 * Builds a camera that draws one coloured quad over the finished view, and the callback that
 * drives it. The quad's geometry and the callback share one colour array: the callback overwrites
 * its single entry and marks it dirty, and the next draw picks that up. The switch above the
 * camera is turned on and off by the same callback.
 */
#include "src/Scenery/redout.hpp"

#include "src/Main/av_props.hpp"

#include <osg/BlendFunc>
#include <osg/Camera>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>

osg::ref_ptr<osg::Switch> avBuildRedoutSwitch()
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    // The colour changes while the program runs; a display list would go on drawing the colour it
    // was compiled with.
    geometry->setUseDisplayList(false);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-1, -1, 0));
    vertices->push_back(osg::Vec3(1, -1, 0));
    vertices->push_back(osg::Vec3(1, 1, 0));
    vertices->push_back(osg::Vec3(-1, 1, 0));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 0, 4));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 0, 0, 1));
    // One entry serves all four corners, so the callback has just element 0 to rewrite.
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);

    osg::StateSet* state = geometry->getOrCreateStateSet();
    state->setMode(GL_ALPHA_TEST, osg::StateAttribute::OFF);
    // The default blend function weights by source alpha, so an alpha of 0.25 mixes a quarter of
    // the tint with three quarters of the scene.
    state->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    state->setAttribute(new osg::Depth(osg::Depth::ALWAYS, 0, 1, false));
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());

    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    // With an absolute frame and this projection the corners at -1 and 1 fall on the viewport's
    // edges, wherever the scene's camera looks.
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setProjectionMatrix(osg::Matrix::ortho2D(-1, 1, -1, 1));
    camera->setViewMatrix(osg::Matrix::identity());
    camera->setRenderOrder(osg::Camera::POST_RENDER, 99);
    // Nothing is cleared, or the scene drawn before would be lost under the quad.
    camera->setClearMask(0);
    camera->setAllowEventFocus(false);
    camera->setCullingActive(false);
    camera->addChild(geode.get());

    osg::ref_ptr<osg::Switch> overlay = new osg::Switch;
    overlay->addChild(camera.get());
    overlay->setUpdateCallback(new AVRedoutCallback(colours.get()));
    return overlay;
}

AVRedoutCallback::AVRedoutCallback(osg::Vec4Array* colours)
    : _colours(colours), _redoutNode(avGetNode("/sim/rendering/redout", true))
{
    if (_redoutNode)
        _redoutNode->getNode("alpha", true);
}

void AVRedoutCallback::operator()(osg::Node* node, osg::NodeVisitor*)
{
    auto* overlay = dynamic_cast<osg::Switch*>(node);
    if (!overlay || !_redoutNode)
        return;
    const float alpha = _redoutNode->getFloatValue("alpha", 0.0f);
    // Done before the early return below, so that the overlay is also hidden when alpha falls back
    // to 0.
    overlay->setValue(0, alpha > 0.0f);
    if (alpha <= 0.0f || !_colours || _colours->empty())
        return;
    (*_colours)[0] = osg::Vec4(_redoutNode->getFloatValue("red", 1.0f), _redoutNode->getFloatValue("green", 0.0f),
                               _redoutNode->getFloatValue("blue", 0.0f), alpha);
    // Changing an element does not tell the library that the array is new; without this call a
    // buffer already uploaded would keep the old colour.
    _colours->dirty();
}
