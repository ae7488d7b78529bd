#pragma once
// The canvas element that shows a picture: an image file, another canvas's live texture
// ("canvas://by-index/texture[N]") or an HTTP download, drawn as one textured quad or as a
// nine-part slice with unscaled corners. It can keep the picture's aspect ratio (SVG
// preserveAspectRatio), tint it ("fill") and own a pixel buffer scripts draw into.
//
// Region ("x", "y", "size[0]", "size[1]") and source rectangle (the "source" child) are
// read into plain numbers as they change; the geometry is rewritten once a frame when a
// dirty bit says so.
//
// Downloads: bodies up to 16 MiB, decoded only by image readers (png, jpeg, gif, bmp, tga,
// rgb, dds), found by the file name's extension first and the MIME type second. A request
// that fails is dropped; changing "src" cancels the one pending.
//
// Errors: unreadable files, dead canvas paths, HTTP errors and bad style texts are logged;
// what was shown stays (a file that cannot be read shows nothing, as before).
//
// Threads: main thread, except the cull callback (cull traversal), which only locks the
// shown canvas's weak handle and reads and clears its own skip flag.

#include "keelson/canvas/border_insets.hpp"
#include "keelson/canvas/elements/element.hpp"
#include "keelson/misc/svg_preserve_aspect_ratio.hpp"

#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/ReaderWriter>

#include <atomic>
#include <string>

namespace HTTP {
class Request;
class MemoryRequest;
}

namespace keelson::canvas {

class Image : public Element
{
public:
    static const std::string TYPE_NAME;
    /// The most a download may bring.
    static constexpr size_t kMaxDownloadBytes = 16u << 20;

    enum ImageDirtyBits : uint32_t { SRC_RECT = 8, DEST_SIZE = 16, SRC_CANVAS = 32 };

    /// Where the picture is drawn, in the element's coordinates.
    struct Rect {
        float left = 0, top = 0, right = 0, bottom = 0;
        float width() const { return right - left; }
        float height() const { return bottom - top; }
    };

    /// Culls the geometry in the first frame after it became visible again, and keeps the
    /// shown canvas rendering while the image is drawn.
    class CullCallback : public osg::Drawable::CullCallback
    {
    public:
        explicit CullCallback(const CanvasWeakPtr& canvas) : _canvas(canvas) {}
        void skipNextFrame() { _skip.store(true); }
        bool cull(osg::NodeVisitor* nv, osg::Drawable* drawable, osg::RenderInfo* info) const override;

    private:
        CanvasWeakPtr _canvas;
        mutable std::atomic<bool> _skip{false};
    };

    Image(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    ~Image() override;

    /// Registers the image styles, once per process.
    static void staticInit();

    void valueChanged(KSPropertyNode* child) override;
    bool handleEvent(const EventPtr& event) override;

    /// "src": a file path, "canvas://PATH" or an http(s) address.
    void setSrc(const std::string& src);
    /// Shows the picture (null: nothing) instead of a canvas.
    void showImage(osg::Image* image);
    /// Shows the canvas's texture (null: none) and links the two canvases.
    void showCanvas(const KSSharedPtr<Canvas>& canvas);
    CanvasWeakPtr getSrcCanvas() const { return _src_canvas; }
    osg::Image* getImage() const { return _texture->getImage(); }
    osg::Texture2D* texture() const { return _texture.get(); }

    void setFill(const std::string& fill);
    void setFill(const osg::Vec4& color);
    void setOutset(const std::string& outset);
    void setPreserveAspectRatio(const std::string& rule);
    void setSlice(const std::string& slice);
    void setSliceWidth(const std::string& width);

    const Rect& getRegion() const { return _region; }
    /// (0, 0) to the shown canvas's view size, else to the picture's size, else empty.
    IntRect sourcePixelSize() const;
    void setSourceRect(const Rect& rect);

    void setQuadVertices(int quad, const osg::Vec2f& topLeft, const osg::Vec2f& bottomRight);
    void setQuadTexCoords(int quad, const osg::Vec2f& first, const osg::Vec2f& second);
    const osg::Vec3Array& vertices() const { return *_vertices; }
    const osg::Vec2Array& texCoords() const { return *_tex_coords; }
    unsigned vertexCount() const { return _prim->getCount(); }
    osg::Vec4 fillColor() const { return (*_colors)[0]; }

    // The pixel buffer. Colours as text go through parseColor ("" is white); a text that
    // does not parse makes the call do nothing.
    void fillRect(const IntRect& rect, const std::string& color);
    void fillRect(const IntRect& rect, const osg::Vec4& color);
    /// Stores one pixel without marking the image changed (dirtyPixels uploads); outside
    /// the buffer it is ignored.
    void setPixel(int x, int y, const std::string& color);
    void setPixel(int x, int y, const osg::Vec4& color);
    void dirtyPixels();

    /// A finished download; only the pending one is taken.
    void onDownloadDone(HTTP::Request* request);
    /// The download in progress, or null.
    HTTP::Request* pendingDownload() const;

protected:
    void childChanged(KSPropertyNode* child) override;
    void updateImpl(double dt) override;

private:
    void applyDefaultGeometry();
    void allocatePixelBuffer();
    osg::Image* pixelBuffer();
    void cancelDownload(const std::string& reason);
    void onDownloadFailed(HTTP::Request* request);
    bool decodeDownloaded(osgDB::ReaderWriter* reader, const HTTP::MemoryRequest& request, const char* how);
    /// Parses a border list style; a bad text is logged and the old value kept.
    bool parseBorder(const char* style, const std::string& text, BorderInsets& into);
    void updateVertices(const IntRect& size);
    void updateTexCoords(const IntRect& size);

    osg::ref_ptr<osg::Texture2D> _texture;
    CanvasWeakPtr _src_canvas;
    KSSharedPtr<HTTP::MemoryRequest> _http_request;
    osg::ref_ptr<osg::Geometry> _geom;
    osg::ref_ptr<osg::DrawArrays> _prim;
    osg::ref_ptr<osg::Vec3Array> _vertices;
    osg::ref_ptr<osg::Vec2Array> _tex_coords;
    osg::ref_ptr<osg::Vec4Array> _colors;
    KSPropertyNode_ptr _node_src_rect;
    Rect _src_rect;
    Rect _region;
    SVGpreserveAspectRatio _preserve_aspect_ratio;
    BorderInsets _outset;
    BorderInsets _slice;
    BorderInsets _slice_width;
};

} // namespace keelson::canvas
