/*
 * Creates the shared state objects once, in the factory's constructor, and noise textures on
 * demand, one per size. The factory holds a reference to each, so the raw pointers it hands out
 * stay valid while it lives. A noise request takes the lock, looks in the map, and only on a miss
 * has buildNoiseImage compute the texels.
 */
#include "keelson/scene/util/state_attribute_factory.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/noise.hpp"

#include <osg/Image>

namespace keelson {

namespace {

// STATIC tells OpenSceneGraph that the object will not be modified, so the next frame's update
// need not wait for drawing that still uses it.
template <typename T>
T* makeStatic(T* object)
{
    object->setDataVariance(osg::Object::STATIC);
    return object;
}

osg::Texture2D* makeDummyTexture(unsigned char alpha)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Two bytes a texel, luminance then alpha, which the next two lines fill.
    image->allocateImage(1, 1, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 1);
    image->data()[0] = 255;
    image->data()[1] = alpha;
    auto* texture = new osg::Texture2D(image.get());
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    return makeStatic(texture);
}

} // namespace

StateAttributeFactory* StateAttributeFactory::instance()
{
    // The language guarantees that a local static is initialised once, even when several threads
    // arrive together.
    static StateAttributeFactory factory;
    return &factory;
}

StateAttributeFactory::StateAttributeFactory()
{
    _standardAlphaFunc = makeStatic(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f));
    _smooth = makeStatic(new osg::ShadeModel(osg::ShadeModel::SMOOTH));
    _flat = makeStatic(new osg::ShadeModel(osg::ShadeModel::FLAT));
    _standardBlendFunc = makeStatic(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA,
                                                       osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA));
    _standardTexEnv = makeStatic(new osg::TexEnv(osg::TexEnv::MODULATE));
    _whiteTexture = makeDummyTexture(255);
    _transparentTexture = makeDummyTexture(0);
    _white = makeStatic(new osg::Vec4Array(1));
    (*_white)[0].set(1.0f, 1.0f, 1.0f, 1.0f);
    _cullFaceFront = makeStatic(new osg::CullFace(osg::CullFace::FRONT));
    _cullFaceBack = makeStatic(new osg::CullFace(osg::CullFace::BACK));
    _depthWritesDisabled = makeStatic(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false));
}

osg::Texture3D* StateAttributeFactory::noiseTexture(int size)
{
    // Held for the whole build: the noise tables are process-wide, and two threads asking
    // for the same size get the one texture.
    std::lock_guard<std::mutex> guard(_noiseLock);
    auto found = _noiseTextures.find(size);
    if (found != _noiseTextures.end())
        return found->second.get();
    // The finest octave has frequency 32, and buildNoiseImage divides the size by it in integers:
    // 32 / 32 is 1, but 16 / 32 would be 0 and make the step infinite. A refused size is not
    // stored, so each such request warns again.
    if (size < 32) {
        KS_LOG(KS_TERRAIN, KS_WARN, "noise texture size " << size << " refused: the size must be at least 32");
        return nullptr;
    }
    osg::ref_ptr<osg::Texture3D> texture = new osg::Texture3D;
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::REPEAT);
    texture->setImage(buildNoiseImage(size).get());
    // The map's reference keeps the texture alive after the local one is released at return.
    _noiseTextures[size] = texture;
    return texture.get();
}

osg::ref_ptr<osg::Image> buildNoiseImage(int n)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Widened before multiplying: an edge of 1024 needs 4294967296 bytes, more than a 32-bit int
    // holds.
    const size_t bytes = size_t(4) * size_t(n) * size_t(n) * size_t(n);
    auto* data = new unsigned char[bytes]();
    // USE_NEW_DELETE hands the array to the image, which frees it with delete[]; the loops below
    // go on writing through the same pointer.
    image->setImage(n, n, n, 4, GL_RGBA, GL_UNSIGNED_BYTE, data, osg::Image::USE_NEW_DELETE, 1);
    KS_LOG(KS_TERRAIN, KS_BULK, "creating 3D noise texture... ");

    int frequency = 4;
    double amplitude = 0.5;
    for (int octave = 0; octave < 4; ++octave, frequency *= 2, amplitude *= 0.5) {
        // Sets state shared by the whole process, so it must precede this octave's samples and no
        // other build may run meanwhile.
        setNoiseFrequency(frequency);
        // At edge 64, frequency 4 gives steps of 1/16 and frequency 32 gives steps of 1/2.
        const double step = 1.0 / double(n / frequency);
        double point[3] = {0.0, 0.0, 0.0};
        unsigned char* texel = data;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k) {
                    // Noise 0 is stored as 64 in the first octave and as 8 in the fourth, where
                    // the amplitude is 0.0625.
                    texel[octave] = static_cast<unsigned char>((gradientNoise3(point) + 1.0) * amplitude * 128.0);
                    texel += 4;
                    point[2] += step;
                }
                // point[2] is not reset between rows: at edge 64 and frequency 4 a row advances it
                // by 64 / 16 = 4, one full lattice period, so the next row starts at the same
                // phase. point[1] does the same between slices.
                point[1] += step;
            }
            point[0] += step;
        }
    }
    KS_LOG(KS_TERRAIN, KS_BULK, "DONE");
    return image;
}

} // namespace keelson
