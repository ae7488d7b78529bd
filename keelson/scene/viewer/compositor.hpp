#pragma once
// The render pipeline of one viewer camera. A compositor file (a property list) declares
// named buffers (render-target textures) and an ordered list of passes; each pass owns one
// camera that becomes a slave camera of the viewer's view and draws the scene with an
// effect scheme, a full-screen quad with an effect, or a shadow map. The compositor also
// owns the shared uniforms (camera matrices of this and the previous frame, camera
// position, depth-range coefficients, light direction) that passes attach to their state.
//
// Use: the camera group builds one compositor per camera with build(), calls update() with
// the camera's view and projection matrices every frame and resized() after the window
// changes size; a hand-made compositor is the constructor plus addPass().
//
// Bad content of a compositor file (an element without a name, an unknown type, format or
// buffer, a value that does not parse, a condition that cannot be read) is logged and that
// element is left out; only a file that is missing or does not parse makes build() answer
// null. Destroying a compositor takes its pass cameras out of the view.
//
// Threads: build, update, resized and the passes' update callbacks run on the thread of
// the viewer's frame (the main thread). Scene and shadow passes' cull callbacks run in the
// cull traversal, possibly on cull threads; the light-direction uniform callback runs in
// the update traversal. No locks: nothing here changes while the viewer culls.

#include "keelson/props/props.hpp"
#include "keelson/scene/util/light_direction_source.hpp"

#include <osg/GraphicsContext>
#include <osg/Matrixd>
#include <osg/Referenced>
#include <osg/Uniform>
#include <osg/Vec4f>
#include <osg/View>
#include <osg/Viewport>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson::compositor {

class Buffer;
class Pass;

/// Copies the light direction of the update visitor into "av_LightDirection"; a visit by
/// any other visitor leaves the uniform alone.
class LightDirectionCallback : public osg::UniformCallback
{
public:
    void operator()(osg::Uniform* uniform, osg::NodeVisitor* nv) override;
};

class Compositor : public osg::Referenced
{
public:
    /// The shared uniforms, in the order of their table.
    enum UniformIndex : size_t {
        VIEWPORT_SIZE = 0,
        VIEW_MATRIX,
        VIEW_MATRIX_INV,
        PROJECTION_MATRIX,
        PROJECTION_MATRIX_INV,
        PREV_VIEW_MATRIX,
        PREV_VIEW_MATRIX_INV,
        PREV_PROJECTION_MATRIX,
        PREV_PROJECTION_MATRIX_INV,
        CAMERA_POSITION_CART,
        CAMERA_POSITION_GEOD,
        NEAR_FAR_PLANES,
        FCOEF,
        LIGHT_DIRECTION,
        TOTAL_UNIFORMS
    };

    /// Stores the three (the viewport by reference; the view and context are not owned)
    /// and makes the shared uniforms at their initial values.
    Compositor(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport);

    /// The compositor of the file `name` + ".xml" (found through the model library's data
    /// search), or null when it is missing or does not parse (logged). `options` are the
    /// loader options (a KSReaderWriterOptions carrying the property root), handed to the
    /// buffer and pass builders.
    static osg::ref_ptr<Compositor> build(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport,
                                          const std::string& name, const osgDB::Options* options);
    /// The compositor of a tree already read; never null.
    static osg::ref_ptr<Compositor> build(osg::View* view, osg::GraphicsContext* gc, osg::Viewport* viewport,
                                          const KSPropertyNode* root, const osgDB::Options* options);

    /// Makes the pass's camera a slave of the view, culling with the pass's effect scheme,
    /// and keeps the pass. Without a view the pass is dropped (logged).
    void addPass(Pass* pass);
    /// Stores the buffer under the name, replacing an earlier one.
    void addBuffer(const std::string& name, Buffer* buffer);
    Buffer* getBuffer(const std::string& name) const;
    /// The first pass of that name, or null.
    Pass* getPass(const std::string& name) const;
    size_t getNumPasses() const { return _passes.size(); }
    Pass* getPass(size_t index) const { return index < _passes.size() ? _passes[index].get() : nullptr; }

    /// Once per frame with the camera's view and projection matrices (row-vector
    /// convention): the passes' masks and update callbacks, then the shared uniforms.
    void update(const osg::Matrixd& viewMatrix, const osg::Matrixd& projectionMatrix);
    /// After the viewport changed size: render-to-texture passes that follow the screen
    /// size resize their viewport and attached textures.
    void resized();

    osg::View* getView() const { return _view.get(); }
    osg::GraphicsContext* getGraphicsContext() const { return _gc.get(); }
    osg::Viewport* getViewport() const { return _viewport.get(); }
    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    osg::Uniform* getUniform(size_t index) const
    {
        return index < TOTAL_UNIFORMS ? _uniforms[index].get() : nullptr;
    }

protected:
    /// Takes the pass cameras out of the view, so that a rebuilt pipeline does not draw
    /// beside the old one.
    ~Compositor() override;

private:
    osg::observer_ptr<osg::View> _view;
    osg::observer_ptr<osg::GraphicsContext> _gc;
    osg::ref_ptr<osg::Viewport> _viewport;
    std::string _name;
    std::unordered_map<std::string, osg::ref_ptr<Buffer>> _buffers;
    std::vector<osg::ref_ptr<Pass>> _passes;
    std::array<osg::ref_ptr<osg::Uniform>, TOTAL_UNIFORMS> _uniforms;
};

/// The property root that conditions and property indirections of compositor files are
/// resolved against: the effect system's root (an empty tree while there is none).
KSPropertyNode* compositorPropertyRoot();

/// True when the element has no `condition` child or its condition holds now.
bool checkCondition(const KSPropertyNode* element);

/// The child `name` of the element, or, when that child has a `property` child among its
/// children, the property-tree node named by its text (null when missing). Never creates.
const KSPropertyNode* getPropertyChild(const KSPropertyNode* element, const std::string& name);

} // namespace keelson::compositor
