#pragma once
// One off-screen render target: a pre-render camera drawing into a 2-D RGBA texture. The
// gauge draws nothing itself; its owner (a canvas, a cockpit display) hangs its scene below
// the camera and shows the texture somewhere. The camera reaches the renderer through the
// process-wide system adapter, so the gauge never sees the scene root.
//
// Settings (sizes, view sizes, image coordinates, stencil, blending, sampling) may change at
// any time; once the target is available (allocRT) they apply at once, and a new size
// rebuilds camera and texture.
//
// Sizes outside 1 to maxTextureSize() make allocRT fail (the gauge stays unavailable)
// instead of allocating an image the driver cannot take.
//
// Threads: main thread. The renderer's cull and draw threads read camera and texture
// through the scene graph's own objects.

#include <osg/Camera>
#include <osg/NodeCallback>
#include <osg/Texture2D>
#include <osg/ref_ptr>

#include <cstdint>
#include <utility>

namespace keelson::canvas {

class ODGauge
{
public:
    enum Flags : uint32_t {
        AVAILABLE = 0x01,
        USE_IMAGE_COORDS = 0x02,
        USE_STENCIL = 0x04,
        USE_MIPMAPPING = 0x08,
        USE_ADDITIVE_BLEND = 0x10,
    };

    ODGauge();
    virtual ~ODGauge();
    ODGauge(const ODGauge&) = delete;
    ODGauge& operator=(const ODGauge&) = delete;

    /// A negative height means a square; rebuilds the target when it is available.
    void setSize(int width, int height = -1);
    /// The frame the drawn content sees (a negative height means a square).
    void setViewSize(int width, int height = -1);
    /// View width and height, full 32 bits (no narrowing: wide views keep their sign).
    std::pair<int32_t, int32_t> getViewSize() const { return {_view_width, _view_height}; }
    int getTextureWidth() const { return _size_x; }
    int getTextureHeight() const { return _size_y; }

    /// Origin top left and y downward when true, centred and y upward otherwise.
    void setImageCoordinates(bool enable);
    void setStencilEnabled(bool enable);
    void setAdditiveBlending(bool enable);
    /// Colour samples above the coverage samples are reduced to them (with a warning).
    void setSampling(bool mipmapping, int coverageSamples = 0, int colorSamples = 0);
    int coverageSamples() const { return _coverage_samples; }
    int colorSamples() const { return _color_samples; }
    uint32_t flags() const { return _flags; }

    /// Camera node mask 0x800 (drawn) or 0; nothing without a camera.
    void setRenderEnabled(bool enable);
    bool isAvailable() const { return _flags & AVAILABLE; }
    void setTextureAnisotropy(float anisotropy);

    /// Creates the camera and texture and hands the camera to the adapter; false (and not
    /// available) when the size is not one a texture can have.
    bool allocRT(osg::NodeCallback* cameraCullCallback = nullptr);
    /// A new target of the current settings, keeping the camera's cull callback.
    void rebuild();
    /// Takes the camera out of the renderer and drops camera and texture.
    void clear();

    osg::Camera* getCamera() const { return _camera.get(); }
    osg::Texture2D* getTexture() const { return _texture.get(); }

    /// The largest texture side allocRT accepts (the host sets its context's
    /// GL_MAX_TEXTURE_SIZE once it knows it; 16384 until then).
    static int maxTextureSize();
    /// Whether a target of that size can be made.
    static bool validSize(int width, int height)
    {
        return width > 0 && height > 0 && width <= maxTextureSize() && height <= maxTextureSize();
    }
    static void setMaxTextureSize(int size);

private:
    void applyCoordinateFrame();
    void applyStencil();
    void applySampling();
    void applyBlend();
    bool hasFlag(uint32_t flag) const { return _flags & flag; }
    bool setFlag(uint32_t flag, bool enable);

    int32_t _size_x = -1;
    int32_t _size_y = -1;
    int32_t _view_width = -1;
    int32_t _view_height = -1;
    uint32_t _flags = 0;
    int32_t _coverage_samples = 0;
    int32_t _color_samples = 0;
    osg::ref_ptr<osg::Camera> _camera;
    osg::ref_ptr<osg::Texture2D> _texture;
};

} // namespace keelson::canvas
