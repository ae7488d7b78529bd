#pragma once
// A stand-in element type for the tests of the element tree, a root holder that keeps a
// top-level element's scene node as a canvas would, and a search of captured log lines.

#include "keelson/canvas/elements/element.hpp"
#include "keelson/misc/tests/log_capture.hpp"

#include <osg/Geometry>

namespace keelson::canvas::testing {

class TestElement : public Element
{
public:
    TestElement(KSPropertyNode* node, const Style& style = {}, Element* parent = nullptr)
        : Element(CanvasWeakPtr(), node, style, parent)
    {
        setupStyle();
    }
    ~TestElement() override = default;

    int hookAdded = 0, hookRemoved = 0, hookChanged = 0, updates = 0;
    std::string inherited;
    void setInherited(const std::string& v) { inherited = v; }
    using Element::updateImpl;
    using Element::childAdded;
    using Element::childRemoved;

protected:
    void childAdded(KSPropertyNode*) override { ++hookAdded; }
    void childRemoved(KSPropertyNode*) override { ++hookRemoved; }
    void childChanged(KSPropertyNode*) override { ++hookChanged; }
    void updateImpl(double dt) override
    {
        ++updates;
        Element::updateImpl(dt);
    }
};

/// A geometry whose bounding box runs from (x0, y0) to (x1, y1).
inline osg::ref_ptr<osg::Geometry> box(float x0, float y0, float x1, float y1)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back({x0, y0, 0});
    vertices->push_back({x1, y1, 0});
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
    return geometry;
}

/// Whether one of the messages contains `text`.
inline bool logged(const std::vector<keelson::testing::LoggedMessage>& messages, const std::string& text)
{
    for (const auto& m : messages)
        if (m.text.find(text) != std::string::npos)
            return true;
    return false;
}

/// A top-level element with its scene node kept alive, as the canvas keeps its root group's.
template <typename T>
struct Rooted {
    explicit Rooted(KSPropertyNode* node) : element(new T(node)), sceneNode(element->releaseSceneNode()) {}
    ~Rooted()
    {
        element->onDestroy();
    }
    T* operator->() const { return element.get(); }
    KSSharedPtr<T> element;
    osg::ref_ptr<osg::MatrixTransform> sceneNode;
};

} // namespace keelson::canvas::testing
