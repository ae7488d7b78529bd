/*
 * Draws a picture on one textured quad, or on eight or nine when it is sliced; the picture is
 * another canvas, a loaded or downloaded image, or a pixel buffer painted by calls. Property
 * changes and style setters store values and mark SRC_CANVAS, DEST_SIZE or SRC_RECT, and
 * updateImpl turns the marks into texture, vertices and texture coordinates, in that order,
 * because the coordinates are fitted to the finished vertices. setSrc picks the source and hands
 * what it finds to showCanvas or showImage, for a download not before its callback runs. The
 * current download is the one in _http_request; callbacks of another request are ignored.
 */
#include "keelson/canvas/elements/image.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/scene/util/color.hpp"

#include <osg/Texture2D>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace keelson::canvas {

const std::string Image::TYPE_NAME = "image";

namespace {

// The readers a download may be decoded by: image formats only, by extension.
constexpr const char* kImageExtensions[] = {"png", "jpeg", "jpg", "gif", "bmp", "tga", "rgb", "rgba", "sgi", "dds"};

// The comparison is case-sensitive, so callers pass the extension in lower case. The registry can
// supply readers for other kinds of file too; a name outside the list never gets as far as that
// look-up.
bool isImageExtension(const std::string& ext)
{
    return std::find(std::begin(kImageExtensions), std::end(kImageExtensions), ext) != std::end(kImageExtensions);
}

// The image reader's extension for a MIME type, empty for any other type.
std::string extensionForMime(const std::string& mime)
{
    // Several types share one reader, and the SGI types go to the "rgb" one. The whole text must
    // match in lower case: a type with anything appended finds no entry.
    static const std::pair<const char*, const char*> table[] = {
        {"image/png", "png"},        {"image/jpeg", "jpeg"},     {"image/jpg", "jpeg"},
        {"image/pjpeg", "jpeg"},     {"image/gif", "gif"},       {"image/bmp", "bmp"},
        {"image/x-bmp", "bmp"},      {"image/x-ms-bmp", "bmp"},  {"image/tga", "tga"},
        {"image/x-tga", "tga"},      {"image/x-targa", "tga"},   {"image/x-rgb", "rgb"},
        {"image/sgi", "rgb"},        {"image/x-sgi", "rgb"},     {"image/vnd-ms.dds", "dds"},
        {"image/vnd.ms-dds", "dds"}, {"image/x-dds", "dds"},
    };
    for (const auto& [type, ext] : table)
        if (mime == type)
            return ext;
    return {};
}

std::string lowerCase(std::string s)
{
    // std::tolower is undefined for negative values, which a plain char above 127 may be; hence
    // the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A colour text as parseColor reads it; "" is white. False when it does not parse.
bool readColor(const std::string& text, osg::Vec4& color)
{
    // An absent colour thus leaves a picture untinted, as the colour is multiplied with the
    // texture.
    if (text.empty()) {
        color.set(1, 1, 1, 1);
        return true;
    }
    return parseColor(text, color);
}

// Scales a 0-1 component to a byte, cutting off the fraction: 0.5 gives 127.5 and so 127. Negative
// values give 0 and values from 1 up give 255. The test is written as !(scaled > 0) because each
// comparison with NaN is false, which sends NaN to 0 as well instead of into an undefined
// conversion.
unsigned char channelByte(float v)
{
    const float scaled = v * 255.0f;
    if (!(scaled > 0))
        return 0;
    return scaled >= 255 ? 255 : static_cast<unsigned char>(scaled);
}

// Registers a style whose setter takes the value as text. The setter may be run on an element that
// is not an image, since a group passes inheritable styles to its children whatever their class;
// the cast then fails and the style is reported as not handled.
template <typename F>
void imageStyle(const char* name, const char* animationType, F apply)
{
    Element::registerStyle(name, animationType, [apply](Element& e, const KSPropertyNode* node) {
        auto* image = dynamic_cast<Image*>(&e);
        if (!image)
            return false;
        apply(*image, Element::readStyleValue<std::string>(node));
        return true;
    }, true);
}

} // namespace

// --- the cull callback -----------------------------------------------------------------------

bool Image::CullCallback::cull(osg::NodeVisitor*, osg::Drawable*, osg::RenderInfo*) const
{
    // The shown canvas is asked to render whenever this drawable is culled, also in a frame that
    // is skipped, so its texture can be renewed for the next one. The exchange reads and clears
    // the mark in one step, so one skipNextFrame() hides one pass.
    if (KSSharedPtr<Canvas> canvas = _canvas.lock())
        canvas->enableRendering();
    // True culls the drawable for this frame.
    return _skip.exchange(false);
}

// --- construction ----------------------------------------------------------------------------

Image::Image(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Element(canvas, node, parentStyle, parent), _texture(new osg::Texture2D)
{
    // Without this OSG may rescale a picture whose sides are not powers of two before uploading
    // it.
    _texture->setResizeNonPowerOfTwoHint(false);
    // Created when absent, so the rest of the code can use the node without a null check.
    _node_src_rect = node->getChild("source", 0, true);
    staticInit();

    _geom = new osg::Geometry;
    // The vertices and coordinates change during the element's life; a display list would have to
    // be compiled again after each change.
    _geom->setUseDisplayList(false);
    osg::StateSet* stateSet = _geom->getOrCreateStateSet();
    stateSet->setTextureAttributeAndModes(0, _texture.get(), osg::StateAttribute::ON);
    stateSet->setDataVariance(osg::Object::STATIC);

    // Starts as one quad of four vertices. updateVertices changes the count along with the two
    // arrays, and the three must stay in step. DYNAMIC tells OSG that the data may be altered
    // between frames, so drawing has to be finished with it before the next update.
    _prim = new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 4);
    _prim->setDataVariance(osg::Object::DYNAMIC);
    _geom->addPrimitiveSet(_prim.get());

    _vertices = new osg::Vec3Array(4);
    _vertices->setDataVariance(osg::Object::DYNAMIC);
    _geom->setVertexArray(_vertices.get());

    _tex_coords = new osg::Vec2Array(4);
    _tex_coords->setDataVariance(osg::Object::DYNAMIC);
    _geom->setTexCoordArray(0, _tex_coords.get(), osg::Array::BIND_PER_VERTEX);

    // One colour for the whole drawable, whatever the number of quads; setFill replaces this
    // single entry.
    _colors = new osg::Vec4Array(1);
    _colors->setDataVariance(osg::Object::DYNAMIC);
    _geom->setColorArray(_colors.get(), osg::Array::BIND_OVERALL);

    setDrawable(_geom.get());
    // White leaves the picture's own colours unchanged. It is set after _colors exists, which
    // setFill writes to, and before setupStyle, so that a fill applied there is not overwritten.
    setFill("#ffffff");
    setupStyle();
    // Values written before the element was made (a file read in) apply as they arrive.
    for (const char* name : {"x", "y", "size", "src", "file"})
        for (int i = 0; i < _node->nChildren(); ++i)
            if (KSPropertyNode* child = _node->getChild(i); child->getNameString() == name)
                childChanged(child);
    for (int i = 0; i < _node_src_rect->nChildren(); ++i)
        childChanged(_node_src_rect->getChild(i));
}

Image::~Image()
{
    // The download's callbacks hold just a weak reference, so a running request neither keeps the
    // image alive nor has anything to deliver to once it is gone.
    cancelDownload("image destroyed");
}

// Registers the image styles once per process, however often it is called: Group::staticInit calls
// it before the first element is made, and each constructor calls it again. The missing reader is
// logged here, once, rather than at each failed picture.
void Image::staticInit()
{
    static const bool done = [] {
        imageStyle("fill", "color", [](Image& i, const std::string& v) { i.setFill(v); });
        imageStyle("outset", "", [](Image& i, const std::string& v) { i.setOutset(v); });
        imageStyle("preserveAspectRatio", "", [](Image& i, const std::string& v) { i.setPreserveAspectRatio(v); });
        imageStyle("slice", "", [](Image& i, const std::string& v) { i.setSlice(v); });
        imageStyle("slice-width", "", [](Image& i, const std::string& v) { i.setSliceWidth(v); });
        if (!osgDB::Registry::instance()->getReaderWriterForExtension("png"))
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: Missing 'png' image reader");
        return true;
    }();
    (void)done;
}

// --- property notifications -----------------------------------------------------------------

void Image::valueChanged(KSPropertyNode* child)
{
    // A canvas shown again is not drawn in the first frame: its texture may still hold what
    // it drew before it was hidden.
    if (!isVisible() && child->getParent() == _node.get() && child->getNameString() == "visible" &&
        child->getBoolValue())
        if (auto* cb = dynamic_cast<CullCallback*>(_geom->getCullCallback()))
            cb->skipNextFrame();
    // Passed on last: the test above relies on isVisible() still giving the state before this
    // change.
    Element::valueChanged(child);
}

// Copies a changed node into _src_rect or _region and marks what has to be rebuilt; nothing is
// computed here. Nodes below "source" are told from the element's own by their parent. Other
// nodes, deeper or unknown, are ignored.
void Image::childChanged(KSPropertyNode* child)
{
    KSPropertyNode* parent = child->getParent();
    if (parent == _node_src_rect.get()) {
        const std::string& name = child->getNameString();
        if (name == "left")
            _src_rect.left = child->getFloatValue();
        else if (name == "right")
            _src_rect.right = child->getFloatValue();
        else if (name == "top")
            _src_rect.top = child->getFloatValue();
        else if (name == "bottom")
            _src_rect.bottom = child->getFloatValue();
        // Also reached for names without a branch above, such as "normalized", whose value
        // updateTexCoords reads from the node itself.
        markDirty(SRC_RECT);
        return;
    }
    if (parent != _node.get())
        return;
    const std::string& name = child->getNameString();
    if (name == "x") {
        // Moving keeps the size: a region from 10 to 110 with x set to 30 becomes 30 to 130. The
        // width has to be taken before the left edge changes.
        const float w = _region.width();
        _region.left = child->getFloatValue();
        _region.right = _region.left + w;
        markDirty(DEST_SIZE);
    } else if (name == "y") {
        const float h = _region.height();
        _region.top = child->getFloatValue();
        _region.bottom = _region.top + h;
        markDirty(DEST_SIZE);
    } else if (name == "size") {
        // size[0] is the width, any other index the height. Both are measured from the current
        // left or top edge, so position and size may arrive in either order.
        if (child->getIndex() == 0)
            _region.right = _region.left + child->getFloatValue();
        else
            _region.bottom = _region.top + child->getFloatValue();
        markDirty(DEST_SIZE);
    } else if (name == "file") {
        KS_LOG(KS_OPENGL, KS_WARN, "'file' is deprecated. Use 'src' instead");
        setSrc(child->getStringValue());
    } else if (name == "src") {
        setSrc(child->getStringValue());
    }
}

// --- sources ---------------------------------------------------------------------------------

HTTP::Request* Image::pendingDownload() const
{
    return _http_request.get();
}

// Gives up the running download, if there is one. Because the member is cleared before the client
// is told, onDownloadFailed finds a request that is no longer current and returns without a
// warning. The local pointer keeps the request alive through the call. Without an adapter or
// client the request is just let go.
void Image::cancelDownload(const std::string& reason)
{
    if (!_http_request)
        return;
    // Dropped first: the cancel runs the request's failure callbacks, which must see it gone.
    KSSharedPtr<HTTP::Request> request(_http_request.get());
    _http_request.reset();
    if (SystemAdapterPtr adapter = Canvas::getSystemAdapter())
        if (HTTP::Client* client = adapter->getHTTPClient())
            client->cancelRequest(request, reason);
}

// Replaces the source. An earlier download is cancelled before anything else, so its late result
// cannot cover the new picture. When a canvas or client cannot be found the method returns early
// and the picture shown so far stays.
void Image::setSrc(const std::string& src)
{
    cancelDownload("setting new image");

    std::string protocol, path = src;
    if (const size_t sep = src.find("://"); sep != std::string::npos) {
        protocol = src.substr(0, sep);
        path = src.substr(sep + 3);
    }

    if (protocol == "canvas") {
        KSSharedPtr<Canvas> canvas = _canvas.lock();
        if (!canvas) {
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: No canvas available");
            return;
        }
        CanvasMgr* mgr = canvas->getCanvasMgr();
        if (!mgr) {
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: Failed to get CanvasMgr");
            return;
        }
        // The path is resolved from the parent of the manager's root, so it has to include the
        // root's own name.
        const KSPropertyNode* root = mgr->propertyRoot();
        const KSPropertyNode* base = root ? root->getParent() : nullptr;
        const KSPropertyNode* target = base && !path.empty() ? base->getNode(path) : nullptr;
        if (!target) {
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: No such canvas: " << path);
            return;
        }
        // The index alone does not prove that the node is a canvas: a node elsewhere in the tree
        // with index 2 would also find canvas 2. The comparison with the canvas's own node below
        // rejects it.
        KSSharedPtr<Canvas> shown = target->getIndex() >= 0 ? mgr->getCanvas(static_cast<size_t>(target->getIndex()))
                                                            : KSSharedPtr<Canvas>();
        if (!shown || shown->getProps() != target) {
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: Invalid canvas: " << path);
            return;
        }
        showCanvas(shown);
        return;
    }

    SystemAdapterPtr adapter = Canvas::getSystemAdapter();
    if (!adapter) {
        KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: no system adapter to load '" << src << "'");
        return;
    }
    const std::string scheme = lowerCase(protocol);
    if (scheme == "http" || scheme == "https") {
        HTTP::Client* client = adapter->getHTTPClient();
        if (!client) {
            KS_LOG(KS_IO, KS_WARN, "canvas::Image: no HTTP client to download '" << src << "'");
            return;
        }
        KSSharedPtr<HTTP::MemoryRequest> request(new HTTP::MemoryRequest(src));
        request->setMaxBodyBytes(kMaxDownloadBytes);
        // Weak, so that the request does not own the image; a callback that comes after the image
        // is gone finds nothing to lock and does nothing.
        const KSWeakPtr<Element> self(this);
        request->done([self](HTTP::Request* r) {
            if (ElementPtr e = self.lock())
                static_cast<Image&>(*e).onDownloadDone(r);
        });
        request->fail([self](HTTP::Request* r) {
            if (ElementPtr e = self.lock())
                static_cast<Image&>(*e).onDownloadFailed(r);
        });
        // Stored before the request is started: the callbacks compare against this member, and a
        // request that ended inside makeRequest would otherwise be taken for an outdated one.
        _http_request = request;
        client->makeRequest(request);
        return;
    }
    // An image that could not be loaded arrives as null, and showImage then clears the picture.
    // The pointer returned by the adapter lives until the call ends, by which time the texture
    // holds its own reference.
    showImage(adapter->getImage(path).get());
}

void Image::onDownloadFailed(HTTP::Request* request)
{
    // A request that was replaced or cancelled is no longer the one in _http_request, so its
    // failure is of no interest.
    if (!request || request != _http_request.get())
        return;
    _http_request.reset();
    KS_LOG(KS_IO, KS_WARN, "failed to download '" << request->url() << "': " << request->failureReason());
}

// Takes the body of the current download and tries to decode it, first with the reader named by
// the URL's extension, then with the one for the MIME type. When neither works the previous
// picture stays.
void Image::onDownloadDone(HTTP::Request* request)
{
    if (!request || request != _http_request.get())
        return;
    // The member is cleared at once so that the image counts as having no download, while this
    // pointer keeps the request alive for the rest of the method.
    KSSharedPtr<HTTP::MemoryRequest> held = _http_request;
    _http_request.reset();

    if (request->responseCode() != 200) {
        KS_LOG(KS_IO, KS_WARN, "failed to download '" << request->url() << "': " << request->responseReason());
        return;
    }
    // The extension is sought in the last path segment alone, so a dot in a directory name is not
    // mistaken for one. "/icons/A.PNG" gives the file "A.PNG" and the extension "png"; a name
    // without a dot gives an empty extension, which no reader is looked up for.
    const std::string path = request->path();
    const std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = file.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : lowerCase(file.substr(dot + 1));
    const std::string mime = request->responseMime();
    KS_LOG(KS_IO, KS_INFO, "received " << request->url() << " (ext=" << ext << ", MIME=" << mime << ")");

    osgDB::Registry* registry = osgDB::Registry::instance();
    // A reader that fails does not end the search: a JPEG served under a name ending in "png"
    // still gets its chance through the MIME type.
    if (isImageExtension(ext))
        if (osgDB::ReaderWriter* reader = registry->getReaderWriterForExtension(ext))
            if (decodeDownloaded(reader, *held, "extension"))
                return;
    if (const std::string mimeExt = extensionForMime(lowerCase(mime)); !mimeExt.empty())
        if (osgDB::ReaderWriter* reader = registry->getReaderWriterForExtension(mimeExt))
            if (decodeDownloaded(reader, *held, "MIME type"))
                return;
    KS_LOG(KS_IO, KS_WARN, "unable to read image '" << request->url() << "'");
}

// Returns true once the picture is decoded and shown, which tells the caller to stop trying
// readers. The picture shown before is not touched on failure.
bool Image::decodeDownloaded(osgDB::ReaderWriter* reader, const HTTP::MemoryRequest& request, const char* how)
{
    KS_LOG(KS_IO, KS_DEBUG, "use image reader detected by " << how);
    std::istringstream data(request.responseBody());
    osgDB::ReaderWriter::ReadResult result;
    // A reader may throw on damaged data. The exception becomes a failed result with its text, so
    // both kinds of failure take the same path to the warning below.
    try {
        result = reader->readImage(data);
    } catch (const std::exception& e) {
        result = osgDB::ReaderWriter::ReadResult(e.what());
    }
    // Success alone is not enough: an image without pixel data would show nothing, so it counts as
    // a failure and leaves the next reader a turn.
    if (result.success() && result.getImage() && result.getImage()->data()) {
        showImage(result.getImage());
        return true;
    }
    KS_LOG(KS_IO, KS_WARN, "failed to read image '" << request.url() << "': " << result.message());
    return false;
}

// Makes `image` the source, or clears the picture when it is null. Loaded files, downloads and
// failed loads all end here.
void Image::showImage(osg::Image* image)
{
    // Comes first: it unlinks a canvas shown until now and removes its cull callback.
    // sourcePixelSize prefers a canvas over the image, so a canvas left in place would give the
    // wrong size below.
    showCanvas(nullptr);
    _texture->setResizeNonPowerOfTwoHint(false);
    _texture->setImage(image);
    _texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    _texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    // updateImpl may have put a canvas's texture on unit 0; this puts the element's own texture
    // back.
    _geom->getOrCreateStateSet()->setTextureAttributeAndModes(0, _texture.get(), osg::StateAttribute::ON);
    if (image)
        applyDefaultGeometry();
    // The texture coordinates depend on the picture's size.
    markDirty(SRC_RECT);
}

// Makes `canvas` the source, or none when it is null, and keeps the parent and child links of both
// canvases in step. The old links are removed while _src_canvas still names the old canvas,
// because that is the pointer they are removed by.
void Image::showCanvas(const KSSharedPtr<Canvas>& canvas)
{
    KSSharedPtr<Canvas> own = _canvas.lock();
    if (KSSharedPtr<Canvas> previous = _src_canvas.lock()) {
        previous->removeParentCanvas(_canvas);
        if (own)
            own->removeChildCanvas(_src_canvas);
    }
    _src_canvas = canvas;
    markDirty(SRC_CANVAS);
    // Built from _src_canvas, so it has to follow the assignment above. A null callback takes the
    // previous one off.
    _geom->setCullCallback(canvas ? new CullCallback(_src_canvas) : nullptr);
    if (!canvas)
        return;
    // Needs _src_canvas set as well, since the default size is the canvas's view size.
    applyDefaultGeometry();
    if (own) {
        own->addChildCanvas(_src_canvas);
        canvas->addParentCanvas(_canvas);
    }
}

// Fills in what was not given: the whole picture as source, the picture's pixel size as size. The
// values are written to the property nodes, and childChanged brings them into _src_rect and
// _region.
void Image::applyDefaultGeometry()
{
    if (_src_rect.width() == 0 || _src_rect.height() == 0) {
        _node_src_rect->setBoolValue("normalized", true);
        _node_src_rect->setFloatValue("right", 1.0f);
        _node_src_rect->setFloatValue("bottom", 1.0f);
    }
    // One zero side is enough for both to be replaced: with a 64 x 32 picture a region of 100 x 0
    // becomes 64 x 32. The constructor applies "size" before "src", so a complete size read in
    // beforehand is kept.
    if (_region.width() == 0 || _region.height() == 0) {
        const IntRect size = sourcePixelSize();
        _node->setFloatValue("size[0]", static_cast<float>(size.width()));
        _node->setFloatValue("size[1]", static_cast<float>(size.height()));
    }
}

// The size used to convert pixels to texture units and to resolve border values. A shown canvas
// takes precedence over the element's own image; without either the size is empty, and callers
// that divide by it have to check.
IntRect Image::sourcePixelSize() const
{
    // A canvas not built yet has no view size (it reads negative): none.
    if (KSSharedPtr<Canvas> canvas = _src_canvas.lock())
        return {0, 0, std::max(0, canvas->getViewWidth()), std::max(0, canvas->getViewHeight())};
    if (const osg::Image* image = _texture->getImage())
        return {0, 0, image->s(), image->t()};
    return {};
}

// Sets the four sides directly and leaves the "source" nodes as they are. A later change of one of
// those nodes replaces that side alone. Whether the numbers are pixels or fractions is still
// decided by "normalized".
void Image::setSourceRect(const Rect& rect)
{
    _src_rect = rect;
    markDirty(SRC_RECT);
}

// --- styles ----------------------------------------------------------------------------------

void Image::setFill(const std::string& fill)
{
    // A text that does not parse leaves the current fill in place.
    osg::Vec4 color;
    if (readColor(fill, color))
        setFill(color);
}

void Image::setFill(const osg::Vec4& color)
{
    (*_colors)[0] = color;
    // The array is altered in place, so OSG has to be told to send it again.
    _colors->dirty();
}

// Parses a border text into `into`. The assignment happens only after the parser has returned, so
// a text it rejects by throwing leaves the old border, and the false result keeps the caller from
// marking anything dirty.
bool Image::parseBorder(const char* style, const std::string& text, BorderInsets& into)
{
    try {
        into = BorderInsets::parse(text);
        return true;
    } catch (const std::exception&) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "canvas::Image: invalid '" << style << "' at " << _node->getPath() << ": '" << text << "'");
        return false;
    }
}

void Image::setOutset(const std::string& outset)
{
    // An outset enlarges the drawn box but not _region, so the vertices have to be rebuilt.
    if (parseBorder("outset", outset, _outset))
        markDirty(DEST_SIZE);
}

void Image::setPreserveAspectRatio(const std::string& rule)
{
    _preserve_aspect_ratio = SVGpreserveAspectRatio::parse(rule);
    // The fit is made entirely with texture coordinates: the quad keeps its size and shows more or
    // less of the picture.
    markDirty(SRC_RECT);
}

void Image::setSlice(const std::string& slice)
{
    // A slice decides the number of quads as well as how the picture is cut, so both arrays are
    // affected.
    if (parseBorder("slice", slice, _slice))
        markDirty(SRC_RECT | DEST_SIZE);
}

void Image::setSliceWidth(const std::string& width)
{
    // Affects just where the inner edges lie on the canvas; which part of the picture goes into
    // each border comes from "slice".
    if (parseBorder("slice-width", width, _slice_width))
        markDirty(DEST_SIZE);
}

// --- geometry --------------------------------------------------------------------------------

void Image::setQuadVertices(int quad, const osg::Vec2f& tl, const osg::Vec2f& br)
{
    // Quad 2 occupies entries 8 to 11. The corners run top left, top right, bottom right, bottom
    // left, and setQuadTexCoords must use the same order or the picture would be twisted. A quad
    // outside the array is ignored.
    const size_t i = 4 * static_cast<size_t>(quad);
    if (quad < 0 || i + 3 >= _vertices->size())
        return;
    (*_vertices)[i + 0].set(tl.x(), tl.y(), 0);
    (*_vertices)[i + 1].set(br.x(), tl.y(), 0);
    (*_vertices)[i + 2].set(br.x(), br.y(), 0);
    (*_vertices)[i + 3].set(tl.x(), br.y(), 0);
}

void Image::setQuadTexCoords(int quad, const osg::Vec2f& first, const osg::Vec2f& second)
{
    // `first` belongs to the top left corner and `second` to the bottom right one, whichever of
    // them has the greater values.
    const size_t i = 4 * static_cast<size_t>(quad);
    if (quad < 0 || i + 3 >= _tex_coords->size())
        return;
    (*_tex_coords)[i + 0].set(first.x(), first.y());
    (*_tex_coords)[i + 1].set(second.x(), first.y());
    (*_tex_coords)[i + 2].set(second.x(), second.y());
    (*_tex_coords)[i + 3].set(first.x(), second.y());
}

// Brings the drawable up to date with the marks set since the last call.
void Image::updateImpl(double dt)
{
    Element::updateImpl(dt);

    osg::StateSet* stateSet = _geom->getOrCreateStateSet();
    KSSharedPtr<Canvas> canvas = _src_canvas.lock();
    if (canvas) {
        const auto* attached = stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE);
        // The canvas may exchange its texture without telling this element, so the attached one is
        // compared at each update, not just after a change of source. A canvas without a texture
        // leaves the attachment alone.
        if ((_attributes_dirty & SRC_CANVAS) || attached != canvas->getTexture())
            if (osg::Texture2D* tex = canvas->getTexture())
                stateSet->setTextureAttribute(0, tex, osg::StateAttribute::ON);
    }
    // While the shown canvas is not initialised the mark stays, and the next update tries again.
    if (!canvas || canvas->isInit())
        _attributes_dirty &= ~SRC_CANVAS;

    if (!(_attributes_dirty & (SRC_RECT | DEST_SIZE)))
        return;
    // Both marks are tested one after the other, not as alternatives: updateVertices sets
    // SRC_RECT, so the coordinates follow in the same pass.
    const IntRect size = sourcePixelSize();
    if (_attributes_dirty & DEST_SIZE)
        updateVertices(size);
    if (_attributes_dirty & SRC_RECT)
        updateTexCoords(size);
}

// Lays out the quads in canvas coordinates from the region, the outset and the slice widths, and
// clears DEST_SIZE. A plain picture is one quad; a sliced one has eight around the middle, or nine
// when the slice says "fill", giving 4, 32 or 36 vertices.
void Image::updateVertices(const IntRect& size)
{
    const bool fill = _slice.keyword() == "fill";
    const unsigned quads = !_slice.isValid() ? 1 : fill ? 9 : 8;
    _vertices->resize(4 * quads);
    _tex_coords->resize(4 * quads);
    _prim->setCount(static_cast<GLsizei>(4 * quads));
    _prim->dirty();
    // The coordinate array has just been resized and the box may have changed, so the coordinates
    // have to be computed again.
    _attributes_dirty |= SRC_RECT;

    Rect d = _region;
    if (_outset.isValid()) {
        // Offsets come in the order top, right, bottom, left. An outset of 10 on each side turns a
        // region of 0 to 100 into a box of -10 to 110.
        const BorderInsets::Offsets o = _outset.toAbsolute(size);
        d.top -= o[0];
        d.right += o[1];
        d.bottom += o[2];
        d.left -= o[3];
    }

    if (!_slice.isValid()) {
        setQuadVertices(0, {d.left, d.top}, {d.right, d.bottom});
        if (!_preserve_aspect_ratio.isStretch())
            _attributes_dirty |= SRC_RECT;
    } else {
        // Without a width of its own the border is drawn as wide as it is cut from the picture.
        const BorderInsets::Offsets w =
            (_slice_width.isValid() ? _slice_width : _slice).toAbsolute(size);
        // The four edges of the three columns: a box from 0 to 100 with borders of 10 gives 0, 10,
        // 90, 100.
        const float x[4] = {d.left, d.left + w[3], d.right - w[1], d.right};
        const float y[4] = {d.top, d.top + w[0], d.bottom - w[2], d.bottom};
        int quad = 0;
        // Column by column, counting just the cells that are drawn: without "fill" the skipped
        // middle makes the bottom cell of the second column quad 4 instead of 5. updateTexCoords
        // must walk the cells in the same way, or quads would show another cell's part.
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) {
                if (col == 1 && row == 1 && !fill)
                    continue;
                setQuadVertices(quad++, {x[col], y[row]}, {x[col + 1], y[row + 1]});
            }
    }
    _vertices->dirty();
    _attributes_dirty &= ~DEST_SIZE;
    // OSG caches the bounding box. updateTexCoords reads it to fit the picture, and would get the
    // old size without this.
    _geom->dirtyBound();
}

// Maps the source rectangle onto the quads laid out by updateVertices and clears SRC_RECT. Top and
// bottom are exchanged on the way: the default rectangle, top 0 and bottom 1, gives T = 1 and B =
// 0. The pixel buffer's rectangle, top 1 and bottom 0, gives T = 0 and B = 1, which puts its row 0
// at the top.
void Image::updateTexCoords(const IntRect& size)
{
    float l = _src_rect.left, t = _src_rect.top, r = _src_rect.right, b = _src_rect.bottom;
    if (!_node_src_rect->getBoolValue("normalized", true)) {
        // Without a picture there is no pixel size to divide by: the rectangle reads as
        // normalised until one is shown.
        if (size.width() > 0) {
            // Pixels become fractions of the picture: 64 in a width of 256 is 0.25.
            l /= size.width();
            r /= size.width();
        }
        if (size.height() > 0) {
            t /= size.height();
            b /= size.height();
        }
    }
    // Texture rows run upward.
    float T = b, B = t;

    // Pictures fitted with "meet" leave the bars beside them empty; everything else repeats.
    bool clampToBorder = false;
    if (!_slice.isValid()) {
        if (!_preserve_aspect_ratio.isStretch() && size.width() > 0 && size.height() > 0) {
            // sx and sy are the scales at which the picture would fill the box in each direction.
            // "meet" takes the smaller, so the whole picture fits; otherwise the larger covers the
            // box and the excess is cut off.
            const osg::BoundingBox& box = _geom->getBoundingBox();
            const float bw = box.valid() ? box.xMax() - box.xMin() : 0;
            const float bh = box.valid() ? box.yMax() - box.yMin() : 0;
            const float sx = bw / size.width(), sy = bh / size.height();
            const float scale = _preserve_aspect_ratio.isMeet() ? std::min(sx, sy) : std::max(sx, sy);
            clampToBorder = _preserve_aspect_ratio.isMeet();
            // The exact comparison works because scale is a copy of sx or sy. For a 100 x 100
            // picture in a 200 x 100 box "meet" gives sx = 2, scale = 1 and k = 1; centred, l and
            // r go from 0 and 1 to -0.5 and 1.5, so the picture fills the middle half.
            if (scale > 0 && sx != scale) {
                const float k = sx / scale - 1;
                switch (_preserve_aspect_ratio.alignX()) {
                case SVGpreserveAspectRatio::ALIGN_MIN: r += k; break;
                case SVGpreserveAspectRatio::ALIGN_MAX: l -= k; break;
                case SVGpreserveAspectRatio::ALIGN_MID:
                    l -= k / 2;
                    r += k / 2;
                    break;
                default: break;
                }
            }
            if (scale > 0 && sy != scale) {
                // With the larger scale k is negative and narrows the range: in the same 200 x 100
                // box scale is 2, sy is 1 and k is -0.5, so centring turns T = 1 and B = 0 into
                // 0.75 and 0.25. ALIGN_MIN moves B alone and so keeps the top edge.
                const float k = sy / scale - 1;
                switch (_preserve_aspect_ratio.alignY()) {
                case SVGpreserveAspectRatio::ALIGN_MIN: B -= k; break;
                case SVGpreserveAspectRatio::ALIGN_MAX: T += k; break;
                case SVGpreserveAspectRatio::ALIGN_MID:
                    T += k / 2;
                    B -= k / 2;
                    break;
                default: break;
                }
            }
        }
        setQuadTexCoords(0, {l, T}, {r, B});
    } else {
        // The same borders as fractions of the picture. With T = 1, B = 0 and borders of a quarter
        // the rows are cut at 1, 0.75, 0.25 and 0.
        const BorderInsets::Offsets v = _slice.toRelative(size);
        const float x[4] = {l, l + v[3], r - v[1], r};
        const float y[4] = {T, T - v[0], B + v[2], B};
        const bool fill = _slice.keyword() == "fill";
        int quad = 0;
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) {
                if (col == 1 && row == 1 && !fill)
                    continue;
                setQuadTexCoords(quad++, {x[col], y[row]}, {x[col + 1], y[row + 1]});
            }
    }
    // A shown canvas brings its own texture, so the wrap mode is set just for the element's. The
    // transparent border colour is what keeps the bars of a "meet" picture empty.
    if (!_src_canvas.lock()) {
        const auto wrap = clampToBorder ? osg::Texture::CLAMP_TO_BORDER : osg::Texture::REPEAT;
        _texture->setBorderColor(osg::Vec4d(0, 0, 0, 0));
        _texture->setWrap(osg::Texture::WRAP_S, wrap);
        _texture->setWrap(osg::Texture::WRAP_T, wrap);
    }
    _tex_coords->dirty();
    _attributes_dirty &= ~SRC_RECT;
}

// --- events ----------------------------------------------------------------------------------

bool Image::handleEvent(const EventPtr& event)
{
    bool handled = Element::handleEvent(event);
    // Without a shown canvas the element's own handling is the whole result.
    KSSharedPtr<Canvas> canvas = _src_canvas.lock();
    if (!canvas || !event)
        return handled;

    if (auto* mouse = dynamic_cast<MouseEvent*>(event.get())) {
        // A copy is changed, because the original event still carries positions meant for this
        // element's canvas. The temporary pointer from clone() lives until `copy` holds the new
        // event.
        KSSharedPtr<MouseEvent> copy(static_cast<MouseEvent*>(mouse->clone(mouse->getType()).get()));
        // Converts the position to the shown canvas's view. With a region at (20, 0) of 100 x 50,
        // an outset of 10 and a view of 240 x 140, the box is 120 x 70; local (20, 0) becomes (0,
        // 0), then (10, 10), and scaled by 2 gives (20, 20).
        osg::Vec2f client = copy->getLocalPos() - osg::Vec2f(_region.left, _region.top);
        osg::Vec2f size(_region.width(), _region.height());
        if (_outset.isValid()) {
            const BorderInsets::Offsets o = _outset.toAbsolute(sourcePixelSize());
            client += osg::Vec2f(o[3], o[0]);
            size += osg::Vec2f(o[3] + o[1], o[0] + o[2]);
        }
        if (size.x() != 0 && size.y() != 0) {
            client.x() *= canvas->getViewWidth() / size.x();
            client.y() *= canvas->getViewHeight() / size.y();
        }
        copy->client_pos = client;
        copy->local_pos = client;
        // The canvas is asked first, so that an event already handled here still reaches it.
        return canvas->handleMouseEvent(copy) || handled;
    }
    if (auto* key = dynamic_cast<KeyboardEvent*>(event.get()))
        return canvas->handleKeyboardEvent(KSSharedPtr<KeyboardEvent>(key)) || handled;
    return handled;
}

// --- the pixel buffer ------------------------------------------------------------------------

void Image::allocatePixelBuffer()
{
    // An image is set even when the size is refused or zero; it then has no data. pixelBuffer can
    // therefore return a pointer that is never null, but its users must test data().
    osg::ref_ptr<osg::Image> image = new osg::Image;
    const int w = std::max(0, _node->getIntValue("size[0]", 0));
    const int h = std::max(0, _node->getIntValue("size[1]", 0));
    // No texture could take a larger buffer; refusing it keeps a mistyped size from asking
    // for gigabytes.
    if (w > ODGauge::maxTextureSize() || h > ODGauge::maxTextureSize())
        KS_LOG(KS_OPENGL, KS_WARN,
               "canvas::Image: no pixel buffer of " << w << " x " << h << " at " << _node->getPath()
                                                    << " (sides up to " << ODGauge::maxTextureSize() << ")");
    else if (w > 0 && h > 0) {
        image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
        // A new buffer is transparent: what no one painted must not show old memory.
        std::memset(image->data(), 0, image->getTotalSizeInBytes());
    }
    image->setInternalTextureFormat(GL_RGBA);
    _texture->setImage(image.get());
    // The buffer is the element's picture, shown whole unless a source rectangle was set.
    // Its row 0 is the top one (pixels are addressed as the canvas is, downward), while
    // texture rows run upward as a picture read from a file has them: the rows are turned.
    if (_src_rect.width() == 0 || _src_rect.height() == 0) {
        // Must come before applyDefaultGeometry: top 1 and bottom 0 make a height of -1, which is
        // not zero, so the rectangle set here is not replaced by the upright default.
        _node_src_rect->setBoolValue("normalized", true);
        _node_src_rect->setFloatValue("right", 1.0f);
        _node_src_rect->setFloatValue("top", 1.0f);
        _node_src_rect->setFloatValue("bottom", 0.0f);
    }
    applyDefaultGeometry();
}

osg::Image* Image::pixelBuffer()
{
    // Also when an earlier size gave no buffer: the size may have been corrected since.
    if (!_texture->getImage() || !_texture->getImage()->data())
        allocatePixelBuffer();
    // Not null here: either an image was there or allocatePixelBuffer has just set one. A loaded
    // picture with data is painted on directly, not replaced.
    osg::Image* image = _texture->getImage();
    image->setDataVariance(osg::Object::DYNAMIC);
    return image;
}

void Image::fillRect(const IntRect& rect, const std::string& color)
{
    osg::Vec4 c;
    if (readColor(color, c))
        fillRect(rect, c);
}

namespace {

// Blocks of sixteen words, so the compiler emits several wide stores per step.
void fillWords(uint32_t* out, size_t count, uint32_t word)
{
    size_t i = 0;
    // 35 words are written as two blocks of sixteen and three single ones by the loop after this.
    for (; i + 16 <= count; i += 16)
        for (size_t k = 0; k < 16; ++k)
            out[i + k] = word;
    for (; i < count; ++i)
        out[i] = word;
}

// One run of words, the rows of a fill that spans the image's width. On x86-64 a run of a
// thousand words or more is one string store: the processor writes it in whole cache lines
// without first reading them in, about a fifth faster than wide stores from 4 KB up to beyond
// the last-level cache. Row by row it gains nothing (each row pays the start-up again).
void fillRun(uint32_t* out, size_t count, uint32_t word)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (count >= 1024) {
        // The instruction advances the pointer and counts the counter down, so both are in-out
        // operands, and "memory" tells the compiler that the buffer changes. The count is in
        // 4-byte words. It writes upward because the calling convention keeps the direction flag
        // clear.
        asm volatile("rep stosl" : "+D"(out), "+c"(count) : "a"(word) : "memory");
        return;
    }
#endif
    fillWords(out, count, word);
}

}  // namespace

// Overwrites the pixels of `rect`, alpha included, without blending, then asks for a redraw. Right
// and bottom are exclusive.
void Image::fillRect(const IntRect& rect, const osg::Vec4& color)
{
    osg::Image* image = pixelBuffer();
    if (!image->data())
        return;
    // Cut to the image: a rectangle from -5 to 20 on a 16 pixel wide image covers 0 to 16. An
    // empty remainder returns before anything is written or marked.
    const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int right = std::min(rect.right, image->s()), bottom = std::min(rect.bottom, image->t());
    if (right - left <= 0 || bottom - top <= 0)
        return;

    size_t bpp;
    switch (image->getInternalTextureFormat()) {
    case GL_RGB:
    case GL_RGB8: bpp = 3; break;
    case GL_RGBA:
    case GL_RGBA8: bpp = 4; break;
    default:
        KS_LOG(KS_IO, KS_WARN, "Image::fillRect: unsupported internal image format:" << image->getInternalTextureFormat());
        return;
    }
    // The rows hold what the pixel format says, whatever the texture format asks for.
    if (image->getPixelSizeInBits() != bpp * 8 || image->getDataType() != GL_UNSIGNED_BYTE) {
        KS_LOG(KS_IO, KS_WARN, "Image::fillRect: unsupported image layout: " << image->getPixelSizeInBits() << " bits");
        return;
    }
    const unsigned char pixel[4] = {channelByte(color.r()), channelByte(color.g()), channelByte(color.b()),
                                    channelByte(color.a())};
    const size_t width = static_cast<size_t>(right - left);
    const size_t rowBytes = width * bpp;
    // The row step is asked once: the image works it out from its format at every call.
    const size_t rowStep = image->getRowStepInBytes();
    unsigned char* first = image->data(static_cast<unsigned>(left), static_cast<unsigned>(top));
    const size_t rows = static_cast<size_t>(bottom - top);
    // Storing words needs the start and each row to lie on a 4-byte boundary; other layouts take
    // the byte copies below.
    if (bpp == 4 && reinterpret_cast<uintptr_t>(image->data()) % alignof(uint32_t) == 0 && rowStep % 4 == 0) {
        // Whole pixels stored as words: only writes, no row copied from another.
        uint32_t word;
        // Copying the bytes keeps them in red, green, blue, alpha order in memory on a processor
        // of either byte order.
        std::memcpy(&word, pixel, sizeof word);
        // Equal when the fill spans the full width and rows have no padding: the rows then lie end
        // to end and are one run. Otherwise each row is filled alone, leaving the pixels beside it
        // untouched.
        if (rowStep == rowBytes)
            fillRun(reinterpret_cast<uint32_t*>(first), rows * width, word);
        else
            for (size_t y = 0; y < rows; ++y)
                fillWords(reinterpret_cast<uint32_t*>(first + y * rowStep), width, word);
        image->dirty();
        if (KSSharedPtr<Canvas> canvas = _canvas.lock())
            canvas->enableRendering(true);
        return;
    }
    // The first row is filled pixel by pixel doubling what is done; the others copy it.
    std::memcpy(first, pixel, bpp);
    // For ten pixels of 3 bytes the filled part grows 3, 6, 12, 24, 30. As n never exceeds what is
    // done, source and target do not overlap, which memcpy requires.
    for (size_t done = bpp; done < rowBytes;) {
        const size_t n = std::min(done, rowBytes - done);
        std::memcpy(first + done, first, n);
        done += n;
    }
    for (size_t y = 1; y < rows; ++y)
        std::memcpy(first + y * rowStep, first, rowBytes);
    // Marks the image as modified so the texture is uploaded again; the canvas is then asked to
    // draw with it.
    image->dirty();
    if (KSSharedPtr<Canvas> canvas = _canvas.lock())
        canvas->enableRendering(true);
}

void Image::setPixel(int x, int y, const std::string& color)
{
    osg::Vec4 c;
    if (readColor(color, c))
        setPixel(x, y, c);
}

// Writes one pixel and ignores positions outside the image. Unlike fillRect it does not mark the
// image or ask for a redraw: callers set as many pixels as they need and then call dirtyPixels
// once.
void Image::setPixel(int x, int y, const osg::Vec4& color)
{
    osg::Image* image = pixelBuffer();
    if (!image->data() || x < 0 || y < 0 || x >= image->s() || y >= image->t())
        return;
    // Components are scaled and held to 0-255 here (NaN is 0): the generic setter would
    // convert an out-of-range float to a byte without a bound.
    const unsigned char bytes[4] = {channelByte(color.r()), channelByte(color.g()), channelByte(color.b()),
                                    channelByte(color.a())};
    const GLenum format = image->getPixelFormat();
    if (image->getDataType() == GL_UNSIGNED_BYTE && (format == GL_RGBA || format == GL_RGB)) {
        // The offset is worked out here: the image's own works the pixel and image sizes
        // out from its format at every call.
        const size_t bpp = format == GL_RGBA ? 4 : 3;
        // In an RGBA image with rows of 40 bytes, pixel (3, 2) lies at 2 * 40 + 3 * 4 = 92. The
        // row step is used instead of width times pixel size because rows may be padded.
        std::memcpy(image->data() + static_cast<size_t>(y) * image->getRowStepInBytes() + static_cast<size_t>(x) * bpp,
                    bytes, bpp);
        return;
    }
    image->setColor(osg::Vec4(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f),
                    static_cast<unsigned>(x), static_cast<unsigned>(y));
}

// Publishes what setPixel has written. Without an image there is nothing to upload, and none is
// allocated.
void Image::dirtyPixels()
{
    osg::Image* image = _texture->getImage();
    if (!image)
        return;
    image->dirty();
    if (KSSharedPtr<Canvas> canvas = _canvas.lock())
        canvas->enableRendering(true);
}

} // namespace keelson::canvas
