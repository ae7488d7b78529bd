/*
 * Sets up a camera that renders into a texture and keeps both in step with the stored settings.
 * The setters for view, coordinates, stencil, blending and sampling record their value and touch
 * the camera only when there is one; allocRT applies what was recorded, so they may be called
 * before or after it. The apply functions need a camera, and applySampling a texture too. A new
 * size on an available gauge replaces both objects through clear and allocRT.
 */
#include "keelson/canvas/od_gauge.hpp"

#include "keelson/canvas/system_adapter.hpp"
#include "keelson/debug/logstream.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/FrameBufferObject>
#include <osg/PolygonMode>
#include <osg/ShadeModel>

#include <atomic>

namespace keelson::canvas {

namespace {

std::atomic<int> theMaxTextureSize{16384};

} // namespace

int ODGauge::maxTextureSize()
{
    return theMaxTextureSize.load();
}

void ODGauge::setMaxTextureSize(int size)
{
    if (size > 0)
        theMaxTextureSize.store(size);
}

ODGauge::ODGauge() = default;

ODGauge::~ODGauge()
{
    clear();
}

// The exclusive or flips the bit, which is right only because an unchanged flag has already
// returned. The result tells callers whether there is anything to apply.
bool ODGauge::setFlag(uint32_t flag, bool enable)
{
    if (hasFlag(flag) == enable)
        return false;
    _flags ^= flag;
    return true;
}

void ODGauge::setSize(int width, int height)
{
    _size_x = width;
    _size_y = height < 0 ? width : height;
    if (isAvailable())
        rebuild();
    else if (_texture)
        _texture->setTextureSize(_size_x, _size_y);
}

void ODGauge::setViewSize(int width, int height)
{
    _view_width = width;
    _view_height = height < 0 ? width : height;
    if (_camera)
        applyCoordinateFrame();
}

void ODGauge::setImageCoordinates(bool enable)
{
    if (setFlag(USE_IMAGE_COORDS, enable) && _camera)
        applyCoordinateFrame();
}

void ODGauge::setStencilEnabled(bool enable)
{
    if (setFlag(USE_STENCIL, enable) && _camera)
        applyStencil();
}

void ODGauge::setAdditiveBlending(bool enable)
{
    if (setFlag(USE_ADDITIVE_BLEND, enable) && _camera)
        applyBlend();
}

void ODGauge::setSampling(bool mipmapping, int coverageSamples, int colorSamples)
{
    // setFlag stands first so that it runs, and stores the flag, whatever the counts are.
    if (!setFlag(USE_MIPMAPPING, mipmapping) && coverageSamples == _coverage_samples &&
        colorSamples == _color_samples)
        return;
    // A call with 4 coverage and 8 colour samples stores 4 and 4. Repeating it compares 8 with the
    // stored 4, so it warns and applies again.
    if (coverageSamples < colorSamples) {
        KS_LOG(KS_OPENGL, KS_WARN, "ODGauge::setSampling: color_samples > coverage_samples not allowed!");
        colorSamples = coverageSamples;
    }
    _coverage_samples = coverageSamples;
    _color_samples = colorSamples;
    if (_camera && _texture)
        applySampling();
}

void ODGauge::setRenderEnabled(bool enable)
{
    if (_camera)
        _camera->setNodeMask(enable ? 0x800u : 0u);
}

void ODGauge::setTextureAnisotropy(float anisotropy)
{
    if (_texture)
        _texture->setMaxAnisotropy(anisotropy);
}

bool ODGauge::allocRT(osg::NodeCallback* cameraCullCallback)
{
    // Tested before anything is made; a gauge whose size was never set, still -1 x -1, fails here.
    if (!validSize(_size_x, _size_y)) {
        KS_LOG(KS_OPENGL, KS_ALERT,
               "ODGauge: cannot make a " << _size_x << " x " << _size_y << " render target (sides 1 to "
                                         << maxTextureSize() << ")");
        return false;
    }
    _camera = new osg::Camera;
    _camera->setDataVariance(osg::Object::DYNAMIC);
    _camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _camera->setRenderOrder(osg::Camera::PRE_RENDER, 0);
    _camera->setClearColor(osg::Vec4(0, 0, 0, 0));
    _camera->setClearStencil(0);
    _camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT, osg::Camera::FRAME_BUFFER);
    // Everything drawn counts, down to a single texel: no small-feature culling, whatever
    // the camera above does.
    _camera->setCullingMode(_camera->getCullingMode() & ~osg::CullSettings::SMALL_FEATURE_CULLING);
    _camera->setInheritanceMask(_camera->getInheritanceMask() & ~osg::CullSettings::CULLING_MODE);
    if (cameraCullCallback)
        _camera->setCullCallback(cameraCullCallback);
    setRenderEnabled(true);
    applyCoordinateFrame();
    applyStencil();

    osg::StateSet* ss = _camera->getOrCreateStateSet();
    ss->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    ss->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    ss->setMode(GL_FOG, osg::StateAttribute::OFF);
    // With no depth test, drawing order decides what ends on top.
    ss->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    ss->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL),
                             osg::StateAttribute::ON);
    // Fragments with an alpha of 0.001 or less are dropped and write neither colour nor stencil.
    ss->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.001f), osg::StateAttribute::ON);
    ss->setAttribute(new osg::ShadeModel(osg::ShadeModel::FLAT));

    // The image gives the texture its size and format and is let go after the upload. With the
    // resize hint off, a 300 x 200 target keeps those sides.
    if (!_texture) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(_size_x, _size_y, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        image->setPacking(1);
        _texture = new osg::Texture2D;
        _texture->setResizeNonPowerOfTwoHint(false);
        _texture->setImage(image.get());
        _texture->setUnRefImageDataAfterApply(true);
    }
    applySampling();
    applyBlend();
    if (SystemAdapterPtr adapter = systemAdapter())
        adapter->addCamera(_camera.get());
    _flags |= AVAILABLE;
    return true;
}

// The local reference keeps the callback alive while clear drops the camera, which may be its last
// owner. If the size is out of range, allocRT fails after clear has run, and the gauge is left
// without camera and texture.
void ODGauge::rebuild()
{
    osg::ref_ptr<osg::NodeCallback> cullCallback;
    if (_camera)
        cullCallback = dynamic_cast<osg::NodeCallback*>(_camera->getCullCallback());
    clear();
    allocRT(cullCallback.get());
}

// The camera is unregistered while its pointer is still held. Sizes and the other flags stay, so
// rebuild can apply them again.
void ODGauge::clear()
{
    if (_camera)
        if (SystemAdapterPtr adapter = systemAdapter())
            adapter->removeCamera(_camera.get());
    _camera = nullptr;
    _texture = nullptr;
    _flags &= ~AVAILABLE;
}

// An unset view takes the texture size once and then keeps it: a 256 x 256 target rebuilt at 512 x
// 512 still has a 256 x 256 view. For a 200 x 100 view, image coordinates run from (0, 0) to (200,
// 100), the centred ones from (-100, -50) to (100, 50).
void ODGauge::applyCoordinateFrame()
{
    if (_view_width < 0)
        _view_width = _size_x;
    if (_view_height < 0)
        _view_height = _size_y;
    _camera->setViewport(0, 0, _size_x, _size_y);
    const double w = _view_width, h = _view_height;
    if (hasFlag(USE_IMAGE_COORDS))
        _camera->setProjectionMatrix(osg::Matrix::ortho2D(0, w, h, 0));
    else
        _camera->setProjectionMatrix(osg::Matrix::ortho2D(-w / 2, w / 2, -h / 2, h / 2));
}

void ODGauge::applyStencil()
{
    if (hasFlag(USE_STENCIL)) {
        _camera->attach(osg::Camera::PACKED_DEPTH_STENCIL_BUFFER, GL_DEPTH_STENCIL_EXT);
        _camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    } else {
        _camera->detach(osg::Camera::PACKED_DEPTH_STENCIL_BUFFER);
        _camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void ODGauge::applySampling()
{
    const bool mipmap = hasFlag(USE_MIPMAPPING);
    _texture->setFilter(osg::Texture::MIN_FILTER, mipmap ? osg::Texture::LINEAR_MIPMAP_LINEAR : osg::Texture::LINEAR);
    _camera->attach(osg::Camera::COLOR_BUFFER, _texture.get(), 0, 0, mipmap, _coverage_samples, _color_samples);
}

void ODGauge::applyBlend()
{
    osg::ref_ptr<osg::BlendFunc> blend = new osg::BlendFunc;
    if (hasFlag(USE_ADDITIVE_BLEND))
        blend->setFunction(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    else
        blend->setFunction(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    _camera->getOrCreateStateSet()->setAttributeAndModes(blend.get(), osg::StateAttribute::ON);
}

} // namespace keelson::canvas
