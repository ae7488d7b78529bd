/*
 * Builds mipmap chains in memory by reducing blocks of up to 2 x 2 x 2 texels, each channel with
 * its own function. readChannelReductions turns a control element into four functions;
 * buildMipmapChain checks them against the image's format, lays out all levels in one buffer,
 * copies level 0 and fills each further level from the one before it. Texels pass through
 * readPixelColor and writePixelColor as floats, except that plain averaging of 8-bit 2D images
 * takes an integer path.
 */
#include "keelson/scene/material/mipmap.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/effect_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <limits>

namespace keelson {

const EffectKeywordTable& mipmapFunctionTable()
{
    static const EffectKeywordTable table{
        {"auto", int(ChannelReduction::Auto)},   {"average", int(ChannelReduction::Average)},
        {"sum", int(ChannelReduction::Sum)},     {"product", int(ChannelReduction::Product)},
        {"min", int(ChannelReduction::Min)},     {"max", int(ChannelReduction::Max)},
    };
    return table;
}

// Starts from four Autos and overwrites the channels whose element resolves, so a null control
// leaves all four Auto and buildMipmapChain then hands back its source image.
ChannelReductions readChannelReductions(const Effect* effect, const KSPropertyNode* control,
                                        const osgDB::Options* options)
{
    static const char* const names[4] = {"function-r", "function-g", "function-b", "function-a"};
    ChannelReductions result = kAutoReductions;
    if (!control)
        return result;
    for (int c = 0; c < 4; ++c) {
        if (const KSPropertyNode* node = resolveEffectParameterChild(effect, control, names[c]))
            findAttr(mipmapFunctionTable(), node, result[c]);
    }
    return result;
}

namespace {

/// Factor that turns a stored component into a float, and the range of the stored values.
struct TypeInfo
{
    double read = 0;
    double write = 0;
    double lowest = 0;
    double highest = 0;
    int bytes = 0;
};

bool typeInfo(GLenum dataType, TypeInfo& info)
{
    switch (dataType) {
    case GL_BYTE: info = {1.0 / 128, 128, -128, 127, 1}; return true;
    case GL_UNSIGNED_BYTE: info = {1.0 / 255, 255, 0, 255, 1}; return true;
    case GL_SHORT: info = {1.0 / 32768, 32768, -32768, 32767, 2}; return true;
    case GL_UNSIGNED_SHORT: info = {1.0 / 65535, 65535, 0, 65535, 2}; return true;
    case GL_INT: info = {std::ldexp(1.0, -31), 2147483648.0, -2147483648.0, 2147483647.0, 4}; return true;
    case GL_UNSIGNED_INT: info = {std::ldexp(1.0, -32), 4294967296.0, 0, 4294967295.0, 4}; return true;
    // Floats are stored as they are; writeComponent returns before it would use these zero limits.
    case GL_FLOAT: info = {1, 1, 0, 0, 4}; return true;
    default: return false;
    }
}

// Returns the stored number unscaled, as a double because a float cannot hold every 32-bit
// integer. The index counts components, not bytes; memcpy copes with pixels not aligned for their
// type.
double readComponent(GLenum dataType, const unsigned char* p, int index)
{
    switch (dataType) {
    case GL_BYTE: return reinterpret_cast<const int8_t*>(p)[index];
    case GL_UNSIGNED_BYTE: return p[index];
    case GL_SHORT: { int16_t v; std::memcpy(&v, p + 2 * index, 2); return v; }
    case GL_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, p + 2 * index, 2); return v; }
    case GL_INT: { int32_t v; std::memcpy(&v, p + 4 * index, 4); return v; }
    case GL_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, p + 4 * index, 4); return v; }
    case GL_FLOAT: { float v; std::memcpy(&v, p + 4 * index, 4); return v; }
    default: return 0;
    }
}

void writeComponent(GLenum dataType, const TypeInfo& info, unsigned char* p, int index, float value)
{
    if (dataType == GL_FLOAT) {
        std::memcpy(p + 4 * index, &value, 4);
        return;
    }
    // Limiting has to come before the casts, because converting an out-of-range double to an
    // integer type is undefined. For GL_UNSIGNED_BYTE, 0.5 scales to 127.5 and rounds to 128,
    // while a sum of 1.2 scales to 306 and is stored as 255.
    double v = std::round(double(value) * info.write);
    if (!(v >= info.lowest)) // also NaN
        v = info.lowest;
    if (v > info.highest)
        v = info.highest;
    switch (dataType) {
    case GL_BYTE: { int8_t s = int8_t(v); std::memcpy(p + index, &s, 1); break; }
    case GL_UNSIGNED_BYTE: p[index] = uint8_t(v); break;
    case GL_SHORT: { int16_t s = int16_t(v); std::memcpy(p + 2 * index, &s, 2); break; }
    case GL_UNSIGNED_SHORT: { uint16_t s = uint16_t(v); std::memcpy(p + 2 * index, &s, 2); break; }
    case GL_INT: { int32_t s = int32_t(v); std::memcpy(p + 4 * index, &s, 4); break; }
    case GL_UNSIGNED_INT: { uint32_t s = uint32_t(v); std::memcpy(p + 4 * index, &s, 4); break; }
    default: break;
    }
}

/// Memory slot of red, green, blue, alpha in a pixel (-1: not stored), or false for a
/// format the reader does not know.
bool layout(GLenum format, int slots[4], int& count)
{
    auto set = [&](int r, int g, int b, int a, int n) {
        slots[0] = r; slots[1] = g; slots[2] = b; slots[3] = a; count = n;
        return true;
    };
    // GL_BGRA yields slots 2, 1, 0, 3, so red comes from the third component. Depth and luminance
    // fill the red slot alone, and readPixelColor copies that value to green and blue.
    switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_LUMINANCE: return set(0, -1, -1, -1, 1);
    case GL_ALPHA: return set(-1, -1, -1, 0, 1);
    case GL_LUMINANCE_ALPHA: return set(0, -1, -1, 1, 2);
    case GL_RGB: return set(0, 1, 2, -1, 3);
    case GL_RGBA: return set(0, 1, 2, 3, 4);
    case GL_BGR: return set(2, 1, 0, -1, 3);
    case GL_BGRA: return set(2, 1, 0, 3, 4);
    default: return false;
    }
}

bool isPowerOfTwo(int v)
{
    // Clearing the lowest set bit must leave nothing: 8 & 7 is 0, while 6 & 5 is 4. Zero needs its
    // own test, since 0 & -1 is 0 as well.
    return v > 0 && (v & (v - 1)) == 0;
}

// Size of one level in texels and its place in the shared buffer. rowBytes includes the padding
// the image's packing asks for, so rows are stepped by it and not by width times pixel size.
struct Level
{
    int s, t, r;
    unsigned int offset;
    unsigned int rowBytes;
};

// Needs at least one sample, as v[0] seeds the result and the loops start at 1. Auto falls to the
// default and yields the first sample.
float reduce(ChannelReduction f, const float* v, int count)
{
    float out = v[0];
    switch (f) {
    case ChannelReduction::Average:
    case ChannelReduction::Sum:
        for (int i = 1; i < count; ++i)
            out += v[i];
        return f == ChannelReduction::Average ? out / float(count) : out;
    case ChannelReduction::Product:
        for (int i = 1; i < count; ++i)
            out *= v[i];
        return out;
    case ChannelReduction::Min:
        for (int i = 1; i < count; ++i)
            out = std::min(out, v[i]);
        return out;
    case ChannelReduction::Max:
        for (int i = 1; i < count; ++i)
            out = std::max(out, v[i]);
        return out;
    default: return out;
    }
}

void reduceLevelGeneric(const osg::Image& image, const Level& from, const Level& to, unsigned char* data,
                        const ChannelReductions& eff, unsigned pixelBytes)
{
    // Samples are visited in the order 0, 4, 2, 6, 1, 5, 3, 7 (k = dx + 2 dy + 4 dz): this
    // order fixes how sums round.
    static const int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const GLenum format = image.getPixelFormat();
    const GLenum type = image.getDataType();
    TypeInfo info{};
    typeInfo(type, info);
    for (int z = 0; z < from.r; z += 2)
        for (int y = 0; y < from.t; y += 2)
            for (int x = 0; x < from.s; x += 2) {
                float samples[4][8];
                int count = 0;
                for (int k : order) {
                    const int sx = x + (k & 1), sy = y + ((k >> 1) & 1), sz = z + ((k >> 2) & 1);
                    // Drops neighbours beyond a side that is already 1. The sample for k = 0 is
                    // always inside, so count is at least 1. A 4 x 1 x 1 level is thus reduced in
                    // pairs, and Average divides by 2, not 8.
                    if (sx >= from.s || sy >= from.t || sz >= from.r)
                        continue;
                    const unsigned char* p = data + from.offset + size_t(sz) * from.rowBytes * from.t +
                                             size_t(sy) * from.rowBytes + size_t(sx) * pixelBytes;
                    const osg::Vec4f c = readPixelColor(format, type, p);
                    for (int ch = 0; ch < 4; ++ch)
                        samples[ch][count] = c[ch];
                    ++count;
                }
                osg::Vec4f out;
                for (int ch = 0; ch < 4; ++ch)
                    out[ch] = reduce(eff[ch], samples[ch], count);
                unsigned char* q = data + to.offset + size_t(z / 2) * to.rowBytes * to.t +
                                   size_t(y / 2) * to.rowBytes + size_t(x / 2) * pixelBytes;
                writePixelColor(format, type, q, out);
            }
}

/// The common case, 8-bit components of a 2D image all averaged, in integers: the same
/// texels as the general path (ties round up).
void averageLevelBytes(const Level& from, const Level& to, unsigned char* data, int n)
{
    const unsigned char* src = data + from.offset;
    unsigned char* dst = data + to.offset;
    // A side of 1 has no neighbour to average with, so the divisor is 4 for a full block and 2 for
    // a single row or column.
    const bool twoCols = from.s > 1, twoRows = from.t > 1;
    const unsigned count = (twoCols ? 2u : 1u) * (twoRows ? 2u : 1u);
    const unsigned half = count / 2;
    for (int y = 0; y < to.t; ++y) {
        const unsigned char* row0 = src + size_t(2 * y) * from.rowBytes;
        const unsigned char* row1 = twoRows ? row0 + from.rowBytes : row0;
        unsigned char* out = dst + size_t(y) * to.rowBytes;
        // Eight bytes span two source texels here. Adding 2 before the shift rounds to nearest: 1,
        // 2, 2, 1 sum to 6, and (6 + 2) >> 2 is 2, just as 1.5 rounds to 2 on the general path.
        if (twoCols && twoRows && n == 4) {
            for (int x = 0; x < to.s; ++x) {
                const unsigned char* a = row0 + 8 * x;
                const unsigned char* b = row1 + 8 * x;
                for (int c = 0; c < 4; ++c)
                    out[4 * x + c] = static_cast<unsigned char>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2u) >> 2);
            }
            continue;
        }
        for (int x = 0; x < to.s; ++x)
            for (int c = 0; c < n; ++c) {
                const int i0 = 2 * x * n + c;
                const int i1 = twoCols ? i0 + n : i0;
                unsigned sum = row0[i0] + (twoRows ? row1[i0] : 0u);
                if (twoCols)
                    sum += row0[i1] + (twoRows ? row1[i1] : 0u);
                out[x * n + c] = static_cast<unsigned char>((sum + half) / count);
            }
    }
}

} // namespace

osg::Vec4f readPixelColor(GLenum pixelFormat, GLenum dataType, const unsigned char* pixel)
{
    int slots[4];
    int n;
    TypeInfo info{};
    if (!layout(pixelFormat, slots, n) || !typeInfo(dataType, info))
        return osg::Vec4f(1, 1, 1, 1);
    float v[4];
    // A channel the format does not store reads as 1, so GL_RGB comes out opaque and GL_ALPHA
    // white.
    for (int ch = 0; ch < 4; ++ch)
        v[ch] = slots[ch] < 0 ? 1.0f : float(readComponent(dataType, pixel, slots[ch]) * info.read);
    if (pixelFormat == GL_LUMINANCE || pixelFormat == GL_LUMINANCE_ALPHA || pixelFormat == GL_DEPTH_COMPONENT)
        v[1] = v[2] = v[0];
    return osg::Vec4f(v[0], v[1], v[2], v[3]);
}

void writePixelColor(GLenum pixelFormat, GLenum dataType, unsigned char* pixel, const osg::Vec4f& color)
{
    int slots[4];
    int n;
    TypeInfo info{};
    if (!layout(pixelFormat, slots, n) || !typeInfo(dataType, info))
        return;
    for (int ch = 0; ch < 4; ++ch)
        if (slots[ch] >= 0)
            writeComponent(dataType, info, pixel, slots[ch], color[ch]);
}

osg::ref_ptr<osg::Image> buildMipmapChain(osg::Image* image, const ChannelReductions& reductions)
{
    if (!image)
        return image;
    const int s = image->s(), t = image->t(), r = image->r();
    if (!isPowerOfTwo(s) || !isPowerOfTwo(t) || !isPowerOfTwo(r)) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "mipmapping: texture size not a power-of-two: " << image->getFileName());
        return image;
    }
    const GLenum format = image->getPixelFormat();
    const GLenum type = image->getDataType();
    const int n = int(osg::Image::computeNumComponents(format));
    // The channels the format stores, counted as red, green, blue, alpha by their number.
    auto stored = [n](int ch) { return ch == 0 || (ch == 1 && n >= 2) || (ch == 2 && n >= 3) || (ch == 3 && n == 4); };
    bool anyAuto = false, anySet = false;
    for (int ch = 0; ch < 4; ++ch) {
        if (!stored(ch))
            continue;
        (reductions[ch] == ChannelReduction::Auto ? anyAuto : anySet) = true;
    }
    // An RGB image passes with function-a absent, since it stores no alpha; an RGBA image with
    // only function-a missing throws. This happens before the buffer is allocated.
    if (anySet && anyAuto)
        throw effect::BuilderException("invalid mipmap control function combination");
    if (!anySet)
        return image;

    // The reduction of each of the four components computed. Alpha of a format with fewer
    // than four components (GL_ALPHA, GL_LUMINANCE_ALPHA) follows function-a when given,
    // else the function of the format's last stored channel.
    ChannelReductions eff = reductions;
    if (n < 4) {
        if (eff[3] == ChannelReduction::Auto)
            eff[3] = reductions[n - 1];
        // The general path reduces all four channels, so green and blue beyond the stored count
        // borrow red's function; writePixelColor drops those without a slot. It also lets a
        // luminance image with only function-r set to average meet the byteAverage test below.
        for (int ch = n; ch < 3; ++ch)
            eff[ch] = reductions[0];
    }

    const unsigned int packing = image->getPacking();
    const int levels = osg::Image::computeNumberOfMipmapLevels(s, t, r);
    std::vector<Level> chain;
    chain.reserve(levels);
    unsigned int total = 0;
    int ls = s, lt = t, lr = r;
    for (int i = 0; i < levels; ++i) {
        // Computed for each level because padding depends on the width: two RGB byte texels take 6
        // bytes, but 8 with a packing of 4.
        const unsigned int rowBytes = osg::Image::computeRowWidthInBytes(ls, format, type, packing);
        chain.push_back(Level{ls, lt, lr, total, rowBytes});
        // An 8 x 2 RGBA byte image has levels 8 x 2, 4 x 1, 2 x 1 and 1 x 1 at offsets 0, 64, 80
        // and 88, 92 bytes in total. A side that reaches 1 stays there while the others go on
        // halving.
        total += unsigned(lr) * rowBytes * unsigned(lt);
        ls = std::max(1, ls / 2);
        lt = std::max(1, lt / 2);
        lr = std::max(1, lr / 2);
    }
    // A raw array because the new image takes it over below and, with USE_NEW_DELETE, frees it
    // with delete[].
    auto* data = new unsigned char[total];
    std::memcpy(data, image->data(), size_t(chain[0].r) * chain[0].rowBytes * chain[0].t);

    const unsigned pixelBytes = osg::Image::computePixelSizeInBits(format, type) / 8;
    int slots[4];
    int known = 0;
    // The integer path has no depth loop, hence r == 1. Testing eff and not reductions lets an RGB
    // image with three averages qualify although function-a is Auto.
    const bool byteAverage = type == GL_UNSIGNED_BYTE && r == 1 && layout(format, slots, known) &&
                             std::all_of(eff.begin(), eff.end(), [](ChannelReduction f) { return f == ChannelReduction::Average; });
    // Must run upwards, since level i has to be complete before level i + 1 is computed from it. A
    // 1 x 1 x 1 image takes no step.
    for (int i = 0; i + 1 < levels; ++i) {
        if (byteAverage)
            averageLevelBytes(chain[i], chain[i + 1], data, n);
        else
            reduceLevelGeneric(*image, chain[i], chain[i + 1], data, eff, pixelBytes);
    }

    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->setImage(s, t, r, image->getInternalTextureFormat(), format, type, data, osg::Image::USE_NEW_DELETE,
                  int(packing));
    osg::Image::MipmapDataType offsets;
    // Level 0 is not listed, as osg::Image takes it to start at the data pointer; the 8 x 2
    // example above gives 64, 80, 88.
    for (int i = 1; i < levels; ++i)
        offsets.push_back(chain[i].offset);
    out->setMipmapLevels(offsets);
    out->setName(image->getName());
    out->setFileName(image->getFileName());
    out->setOrigin(image->getOrigin());
    return out;
}

void dumpMipmapChain(const std::string& base, int s, int t, int r, int components, const unsigned char* data,
                     const std::vector<unsigned int>& offsets)
{
    std::ofstream out(base + ".dump");
    for (size_t level = 0; level <= offsets.size(); ++level) {
        // Offsets follow the osg::Image convention of leaving out level 0, hence the level - 1.
        // From here the pointer runs straight through the level, so its rows must have no padding
        // between them.
        const unsigned char* p = data + (level == 0 ? 0 : offsets[level - 1]);
        out << s << " " << t << " " << r << "\n";
        for (int z = 0; z < r; ++z) {
            for (int y = 0; y < t; ++y) {
                for (int x = 0; x < s; ++x) {
                    out << "(";
                    // The cast makes the stream print a number instead of a character.
                    for (int c = 0; c < components; ++c)
                        out << (c ? " " : "") << std::setw(3) << unsigned(*p++);
                    out << ")";
                }
                out << "\n";
            }
            out << "\n";
        }
        out << "\n";
        s = std::max(1, s / 2);
        t = std::max(1, t / 2);
        r = std::max(1, r / 2);
    }
}

} // namespace keelson
