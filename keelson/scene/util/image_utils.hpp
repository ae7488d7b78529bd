#pragma once
// Pixel access and resampling for osg::Image data of any common layout.
//
// A pixel is read as four floats (red, green, blue, alpha) and written from four floats,
// whatever the pixel format and data type: PixelReader and PixelWriter pick a read or write
// function once, at construction, from the (pixel format, data type) pair, so the per-pixel
// path is one indirect call. Integer components are scaled to 0..1 (signed: -1..1) unless the
// image carries the "Tarnwick.unnormalized" user value, which passes raw integers through.
// Writes round to the nearest integer and clamp to the component's range.
//
// Formats: DEPTH_COMPONENT, RED, ALPHA, RGB, RGBA, LUMINANCE, LUMINANCE_ALPHA, BGR, BGRA with
// BYTE, UNSIGNED_BYTE, SHORT, UNSIGNED_SHORT, INT, UNSIGNED_INT, FLOAT, the packed 3-3-2 and
// 5-5-5-1 types and (read only) UNSIGNED_INT_8_8_8_8_REV; DXT1 blocks are readable. A pixel
// reader on any other format reads opaque white; a writer on one stores nothing (canRead and
// canWrite tell beforehand).
//
// Coordinates are not range-tested: callers keep inside the image. resizeImage does test a
// given output, and refuses one too small or of another format. DXT1 data must hold
// ceil(w / 4) x ceil(h / 4) blocks, as the DDS reader gives it (osg::Image::allocateImage
// counts fewer bytes for sides that are not multiples of 4).
//
// Beyond pixel access: copies and conversions, cut-outs, filters, blends and content tests
// (image_edit.cpp), all through the readers and writers unless a byte copy does the same; and
// images read from a stream without a name, the format told by the first bytes
// (image_stream.cpp), with headers that announce impossible sizes refused first.
//
// Threads: any; nothing is shared between calls.

#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/Texture>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace keelson {

class ImageUtils {
public:
    class PixelReader;
    class PixelWriter;

    using ReadFunction = osg::Vec4 (*)(const PixelReader& reader, unsigned s, unsigned t, unsigned r, unsigned m);
    using WriteFunction = void (*)(const PixelWriter& writer, const osg::Vec4& colour, unsigned s, unsigned t,
                                   unsigned r, unsigned m);

    class PixelReader {
    public:
        explicit PixelReader(const osg::Image* image);

        osg::Vec4 readPixel(unsigned s, unsigned t, unsigned r = 0, unsigned m = 0) const
        {
            return _read(*this, s, t, r, m);
        }
        /// The pixel at normalised (u, v), 0..1 over the image; nearest or bilinear by `bilinear`.
        osg::Vec4 sample(float u, float v, unsigned r = 0, unsigned m = 0) const
        {
            return sample(double(u), double(v), r, m);
        }
        osg::Vec4 sample(double u, double v, unsigned r = 0, unsigned m = 0) const;

        /// Start of pixel (s, t) of layer r at level m (layer 0 only above level 0).
        const unsigned char* data(unsigned s, unsigned t, unsigned r, unsigned m) const;

        const osg::Image* image() const { return _image; }
        /// Multiplier from a stored integer to the read value (1 when not normalised).
        double scale() const { return _scale; }

        bool bilinear = false;

    private:
        ReadFunction _read;
        const osg::Image* _image;
        uint32_t _pixelBytes = 0;
        uint32_t _rowBytes = 0;
        uint32_t _imageBytes = 0;
        bool _normalise = true;
        double _scale = 1.0;
    };

    class PixelWriter {
    public:
        explicit PixelWriter(osg::Image* image);

        void writePixel(const osg::Vec4& colour, unsigned s, unsigned t, unsigned r = 0, unsigned m = 0) const
        {
            _write(*this, colour, s, t, r, m);
        }
        unsigned char* data(unsigned s, unsigned t, unsigned r, unsigned m) const;
        osg::Image* image() const { return _image; }
        /// Divisor from a written value to the stored integer (1 when not normalised).
        double scale() const { return _scale; }

    private:
        osg::Image* _image;
        uint32_t _pixelBytes = 0;
        uint32_t _rowBytes = 0;
        uint32_t _imageBytes = 0;
        bool _normalise = true;
        double _scale = 1.0;
        WriteFunction _write;
    };

    static bool canRead(GLenum pixelFormat, GLenum dataType);
    static bool canRead(const osg::Image* image);
    static bool canWrite(GLenum pixelFormat, GLenum dataType);
    static bool canWrite(const osg::Image* image);
    static bool canConvert(const osg::Image* image, GLenum pixelFormat, GLenum dataType);
    static bool sameFormat(const osg::Image* a, const osg::Image* b);
    static bool textureArrayCompatible(const osg::Image* a, const osg::Image* b);
    static bool hasAlphaChannel(const osg::Image* image);
    static bool isCompressed(const osg::Image* image);
    static bool isFloatingPointInternalFormat(GLint internalFormat);
    static bool isPowerOfTwo(const osg::Image* image);
    /// DXT5 for 32-bit RGBA, DXT1 for 24-bit RGB (true, `mode` set); false otherwise.
    static bool computeTextureCompressionMode(const osg::Image* image, osg::Texture::InternalFormatMode& mode);
    /// RGB8 / RGBA8 internal format for unsigned-byte RGB / RGBA images.
    static void fixInternalFormat(osg::Image* image);
    static bool isUnNormalized(const osg::Image* image);
    static void markAsUnNormalized(osg::Image* image, bool value);

    /// Resamples `input` to width × height into level `mipmapLevel` of `output`; a null output
    /// is replaced by a new image (the input's format when writable, else RGBA8). False for an
    /// unreadable input, an unwritable output, or a given output of another format or too small
    /// for the level; the output is then untouched.
    static bool resizeImage(const osg::Image* input, unsigned width, unsigned height,
                            osg::ref_ptr<osg::Image>& output, unsigned mipmapLevel = 0, bool bilinear = true);
    /// A new image holding `image` and every mipmap level down to 1 × 1 (nearest 2:1 steps);
    /// null for an absent, empty or unreadable image.
    static osg::ref_ptr<osg::Image> createMipmapImage(const osg::Image* image);
    /// A mipmapped image whose level 0 comes from `primary` and the other levels from
    /// `secondary` (or `primary` when absent), each resized bilinearly from the full source.
    static osg::ref_ptr<osg::Image> createMipmapBlendedImage(const osg::Image* primary, const osg::Image* secondary);
    /// Enlarges quadrant 0-3 of `input` (0 and 1 the upper half, rows counting from the
    /// bottom) to twice its size in `output`, with cosine interpolation over `span` pixels.
    /// False, output untouched, for an unreadable input, an unwritable output or one smaller
    /// than 2 × ((size - 2) / 2) + 3 pixels along a side, a quadrant above 3 or a span of 0.
    static bool upsampleQuadrant(const osg::Image* input, osg::Image* output, unsigned quadrant, unsigned span);

    // ---- Copies and conversions (image_edit.cpp) ----------------------------------------
    // An absent image gives an absent result or false. New images belong to the caller.

    /// Deep copy: pixels, mipmap levels and user values; marked dirty for re-upload.
    static osg::ref_ptr<osg::Image> cloneImage(const osg::Image* image);
    /// The image in another pixel format and data type; null when it cannot be read or the
    /// target cannot be written.
    static osg::ref_ptr<osg::Image> convert(const osg::Image* image, GLenum pixelFormat, GLenum dataType);
    static osg::ref_ptr<osg::Image> convertToRGB8(const osg::Image* image);
    static osg::ref_ptr<osg::Image> convertToRGBA8(const osg::Image* image);
    /// Copies `source` into `destination` with its lower left corner at (column, row); false
    /// when it does not fit, the depths differ or the pixels cannot be moved.
    static bool copyAsSubImage(const osg::Image* source, osg::Image* destination, int column, int row);
    /// Cuts out the part of `image` (covering minX..maxX × minY..maxY) that the wanted extent
    /// covers, snapping the extent to the pixels cut; null (extent kept) when nothing is cut.
    static osg::ref_ptr<osg::Image> cropImage(const osg::Image* image, double minX, double minY, double maxX,
                                              double maxY, double& x0, double& y0, double& x1, double& y1);
    /// Appends `image` (depth 1) or one new image per layer to `output`.
    static bool flattenImage(osg::Image* image, std::vector<osg::ref_ptr<osg::Image>>& output);

    // ---- Creation ---------------------------------------------------------------------------

    /// A transparent-black RGBA8 image.
    static osg::ref_ptr<osg::Image> createEmptyImage(int width, int height);
    /// The one shared 1 × 1 transparent image (the same object on every call).
    static osg::Image* createEmptyImage();
    static osg::ref_ptr<osg::Image> createOnePixelImage(const osg::Vec4& colour);

    // ---- Filters and combinations -----------------------------------------------------------

    /// 5 × centre minus the four neighbours on every 8-bit channel of four-byte pixels
    /// (RGBA, BGRA); other layouts are refused with a message (null).
    static osg::ref_ptr<osg::Image> createSharpenedImage(const osg::Image* image);
    static osg::ref_ptr<osg::Image> createBumpMap(const osg::Image* image);
    /// Blends `source` into `destination` by `factor` (0..1) times the source's alpha.
    static bool mix(osg::Image* destination, const osg::Image* source, float factor);
    static bool premultiplyAlpha(osg::Image* image);
    /// Gives pixels whose alpha is at most `maxAlpha` the colour of an opaque neighbour,
    /// along rows and then along columns.
    static bool featherAlphaRegions(osg::Image* image, float maxAlpha);

    // ---- Content tests ----------------------------------------------------------------------

    static bool hasTransparency(const osg::Image* image, float threshold = 1.0f);
    static bool isEmptyImage(const osg::Image* image, float alphaThreshold = 0.01f);
    static bool isSingleColorImage(const osg::Image* image, float threshold = 0.01f);
    /// Same object, or the same layout and the same bytes in the first layer.
    static bool areEquivalent(const osg::Image* a, const osg::Image* b);

    // ---- Reading from a stream without a file name (image_stream.cpp) -----------------------

    /// The extension ("jpg", "png", "gif", "tif", "bmp") that the first 16 bytes of a file
    /// announce, or the empty text for anything else (or fewer than 16 bytes).
    static std::string sniffImageFormat(const unsigned char* head, std::size_t length);
    /// Whether an image of these sides may be read: neither side 0 or over kMaxImageSide, at
    /// most maxImagePixels() pixels; else an alert names the image.
    static bool plausibleSides(uint64_t width, uint64_t height, const std::string& name);
    /// The most pixels an image file may announce before a reader allocates for it, by
    /// default those of a 16384 x 16384 texture; a setting (setMaxImagePixels, 0 restores
    /// the default), read by any thread.
    static constexpr uint64_t kDefaultMaxImagePixels = uint64_t(16384) * 16384;
    static constexpr uint64_t kMaxImageSide = uint64_t(1) << 20;
    static void setMaxImagePixels(uint64_t pixels);
    static uint64_t maxImagePixels();
    /// The width and height the header of a PNG, DDS, BMP, GIF or SGI file announces (from
    /// its first 56 bytes), or of a JPEG file whose frame header lies within `length` bytes;
    /// false for other or shorter headers. A negative BMP side is told as it stands
    /// (`negative` set), its width and height then the absolute values.
    static bool announcedSize(const unsigned char* head, std::size_t length, uint64_t& width, uint64_t& height);
    static bool announcedSize(const unsigned char* head, std::size_t length, uint64_t& width, uint64_t& height,
                              bool& negative);
    /// False, with a message naming `name`, when the header announces an empty or negative
    /// side, a side over kMaxImageSide or more than maxImagePixels() pixels (a lying header
    /// would make the reader allocate or loop over them), or, for a DDS or BMP file of
    /// `fileSize` bytes, more pixels, data or colours than it can hold.
    static bool plausibleImageHeader(const unsigned char* head, std::size_t length, uint64_t fileSize,
                                     const std::string& name);
    /// plausibleImageHeader on the start of a file, and for a PNG file whether its chunks
    /// reach an IEND chunk (the PNG plug-in never ends on a file cut short in some chunks);
    /// for a ".tga" file (which has no signature) whether its header's types and sides fit
    /// and its identification field, colour map and pixels (stored or in run-length packets)
    /// lie within the file and its indices within the map; true for a file that cannot be
    /// opened (the reader reports that).
    static bool plausibleImageFile(const std::string& path);
    /// The one way an image file is read by name: the name is looked for as the scene
    /// graph looks for data files, the header checked (plausibleImageFile) before any
    /// plug-in sees the file, then the plug-in of its extension reads it. A refused header
    /// is an error result naming the file. The texture cache, the model loaders' read-file
    /// callback and every other image read of the program come through here.
    static osgDB::ReaderWriter::ReadResult readImageFile(const std::string& fileName, const osgDB::Options* options);
    /// The scene graph's reader-writer for the format the stream starts with, or null; the
    /// stream is left at its start.
    static osgDB::ReaderWriter* getReaderWriterForStream(std::istream& stream);
    /// The image the stream holds, or null.
    static osg::ref_ptr<osg::Image> readStream(std::istream& stream, const osgDB::Options* options = nullptr);
};

/// Visits every texture image of a subgraph, hidden nodes included. Subclasses override
/// apply(osg::Image&) (and the others) to act on what they reach.
class TextureAndImageVisitor : public osg::NodeVisitor {
public:
    TextureAndImageVisitor();

    void apply(osg::Node& node) override;
    virtual void apply(osg::StateSet& stateSet);
    virtual void apply(osg::Image& image);
    virtual void apply(osg::Texture& texture);
};

} // namespace keelson
