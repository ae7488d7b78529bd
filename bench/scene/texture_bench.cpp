// Texture builds and mipmap chains against their references:
// - 75 "2d" texture units over 30 distinct 1024x1024 PNG files, cold (every image read)
//   against the scene graph's image reader on the same 30 files, and warm (every texture
//   alive in the cache) against an unordered_map lookup of the 75 keys handing out plain
//   pointers, and (a row without goal) against the same look-ups handing each texture out
//   held, as the builders hand theirs: a reference taken for the caller, dropped when the
//   caller lets it go;
// - the full "average" mipmap chain of a 2048x2048 RGBA8 image against stb's resizer building
//   the same chain level by level, and against gluBuild2DMipmaps on a software context.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/platform/virtual_display.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/mipmap.hpp"
#include "keelson/scene/material/pass.hpp"
#include "keelson/scene/material/probe/effect_report.hpp"
#include "keelson/scene/material/texture_builder.hpp"

#include <osg/Texture>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <GL/glu.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// 30 files: writing 200 took half of this program's two and a half minutes, 60 a quarter
// of its 50 s. Two and a half units a file, as before.
constexpr int kFiles = 30;
constexpr int kUnits = 75;
constexpr int kEdge = 1024;

/// kFiles PNG files of smooth noise (a gradient per file plus grain), made once per run.
class TextureFolder
{
public:
    static TextureFolder& instance()
    {
        static TextureFolder folder;
        return folder;
    }
    ~TextureFolder() { std::filesystem::remove_all(_dir); }

    const std::filesystem::path& dir() const { return _dir; }
    std::string name(int i) const { return "tex" + std::to_string(i) + ".png"; }

    /// The effect holding one texture-unit element per unit; unit u uses file u % kFiles.
    osg::ref_ptr<keelson::Effect> effect() const
    {
        std::string xml = "<PropertyList>";
        for (int u = 0; u < kUnits; ++u)
            xml += "<texture-unit><image>" + name(u % kFiles) +
                   "</image><wrap-s>repeat</wrap-s><wrap-t>repeat</wrap-t></texture-unit>";
        xml += "</PropertyList>";
        osg::ref_ptr<keelson::Effect> effect = new keelson::Effect;
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        readProperties(xml.data(), int(xml.size()), tree.get(), 0, true);
        effect->setRoot(tree);
        return effect;
    }

private:
    TextureFolder() : _dir(std::filesystem::temp_directory_path() / ("texture-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(_dir);
        std::mt19937 rng(7);
        // zlib's fastest level: at the default one, writing the files was most of the program.
        osg::ref_ptr<osgDB::Options> fastest = new osgDB::Options("PNG_COMPRESSION 1");
        std::vector<osg::ref_ptr<osg::Image>> images;
        for (int i = 0; i < kFiles; ++i) {
            osg::ref_ptr<osg::Image> image = new osg::Image;
            image->allocateImage(kEdge, kEdge, 1, GL_RGB, GL_UNSIGNED_BYTE);
            unsigned char* p = image->data();
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x, p += 3) {
                    const unsigned grain = rng() & 7u;
                    p[0] = static_cast<unsigned char>((x / 4 + i) & 255);
                    p[1] = static_cast<unsigned char>((y / 4 + 2 * i) & 255);
                    p[2] = static_cast<unsigned char>(((x + y) / 8 + grain) & 255);
                }
            images.push_back(image);
        }
        // The files are written on a few threads, after the first has loaded the PNG plug-in
        // on this one: one after another, writing them was most of the time before the first
        // benchmark, and nothing is timed meanwhile.
        osgDB::writeImageFile(*images[0], (_dir / name(0)).string(), fastest.get());
        constexpr int kWriters = 6;
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                for (int i = 1 + w; i < kFiles; i += kWriters)
                    osgDB::writeImageFile(*images[size_t(i)], (_dir / name(i)).string(), fastest.get());
            });
        for (std::thread& t : writers)
            t.join();
        // Two untimed reads of every file, so that whichever of the cold runs comes first does
        // not alone pay for growing the heap to 30 images: the allocator maps each image of
        // the first read on its own and, as they are freed, takes images of that size from
        // the heap from then on; the second read grows the heap as the timed passes use it.
        // With one read, the first timed pass met 23,000 page faults (340 ms against 305).
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<osg::ref_ptr<osg::Image>> warm;
            for (int i = 0; i < kFiles; ++i)
                warm.push_back(osgDB::readRefImageFile((_dir / name(i)).string()));
        }
        keelson::ResourceManager::instance()->addBasePath(KSPath(_dir.string()));
    }
    std::filesystem::path _dir;
};

void buildAll(keelson::Effect* effect, std::vector<osg::ref_ptr<osg::Texture>>& out)
{
    osg::ref_ptr<keelson::Pass> pass = new keelson::Pass;
    // The units are only read: walked in place, as the effect builders walk them.
    for (KSPropertyNode* unit : effect->getRoot()->childrenNamed("texture-unit")) {
        osg::ref_ptr<osg::Texture> texture = keelson::TextureBuilder::buildByType(effect, pass.get(), "2d", unit, nullptr);
        // Handed into the list as the builder handed it: pushing a copy took a reference of
        // the bench's own and dropped it again, two atomic steps a unit the look-ups do not
        // pay.
        out.emplace_back().swap(texture);
    }
}

// The textures the warm runs keep alive, so that the caches hold them: built on the first warm
// run and kept for the next ones (each built them anew, reading the 30 files again at every
// trial count and repetition, most of the program's time). A cold run lets them go first.
std::vector<osg::ref_ptr<osg::Texture>>& warmTextures()
{
    static std::vector<osg::ref_ptr<osg::Texture>> alive;
    return alive;
}

// Both cold sides are read from one loop (PairedRuns): each iteration builds the 75 units
// and reads the 30 files with the image reader, one right after the other, which of them
// first taking turns from one loop to the next, each timed in the processor time of this
// thread (both are the same decoding on this thread alone). Run apart, one pass a
// repetition on the wall clock, each side's three passes met the machine at moments of their
// own: within one run of make bench a side's passes spread over 303-339 ms, and the row read
// 0.96-1.08 for the same build.
keelson::bench::PairedRuns& coldRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double buildUnitsCold(std::string&)
{
    static const osg::ref_ptr<keelson::Effect> effect = TextureFolder::instance().effect();
    std::vector<osg::ref_ptr<osg::Texture>> textures;
    const double seconds = keelson::bench::threadSeconds([&] { buildAll(effect.get(), textures); });
    benchmark::DoNotOptimize(textures.data());
    textures.clear(); // the caches hold weak references: the next round reads again
    return seconds;
}

double readImagesCold(std::string&)
{
    static const std::vector<std::string> paths = [] {
        const TextureFolder& folder = TextureFolder::instance();
        std::vector<std::string> out;
        for (int i = 0; i < kFiles; ++i)
            out.push_back((folder.dir() / folder.name(i)).string());
        return out;
    }();
    std::vector<osg::ref_ptr<osg::Image>> images;
    const double seconds = keelson::bench::threadSeconds([&] {
        for (const std::string& path : paths)
            images.push_back(osgDB::readRefImageFile(path));
    });
    benchmark::DoNotOptimize(images.data());
    return seconds;
}

void coldSide(benchmark::State& state, bool ours)
{
    if (coldRuns().report(state, ours))
        return;
    warmTextures().clear(); // the warm runs' textures would answer the units from the caches
    coldRuns().runLoop(state, ours, buildUnitsCold, readImagesCold);
}

void BM_TextureUnitsCold(benchmark::State& state) { coldSide(state, true); }
void BM_ReadImagesAlone(benchmark::State& state) { coldSide(state, false); }

void BM_TextureUnitsWarm(benchmark::State& state)
{
    osg::ref_ptr<keelson::Effect> effect = TextureFolder::instance().effect();
    if (warmTextures().empty())
        buildAll(effect.get(), warmTextures());
    for (auto _ : state) {
        std::vector<osg::ref_ptr<osg::Texture>> textures;
        textures.reserve(kUnits);
        buildAll(effect.get(), textures);
        benchmark::DoNotOptimize(textures.data());
    }
}

void BM_UnorderedMapLookups(benchmark::State& state)
{
    const TextureFolder& folder = TextureFolder::instance();
    std::unordered_map<std::string, osg::ref_ptr<osg::Texture>> map;
    std::vector<std::string> keys;
    for (int u = 0; u < kUnits; ++u) {
        keys.push_back((folder.dir() / folder.name(u % kFiles)).string() + "|2d|repeat|repeat");
        map.emplace(keys.back(), nullptr);
    }
    for (auto _ : state) {
        std::vector<osg::Texture*> found;
        found.reserve(kUnits);
        for (const std::string& key : keys)
            found.push_back(map.find(key)->second.get());
        benchmark::DoNotOptimize(found.data());
    }
}

// The same look-ups, each texture handed out held, as a cache whose entries may otherwise be
// let go must hand them (and as the builders hand theirs): a reference taken for the caller,
// dropped when the caller's list goes.
void BM_UnorderedMapLookupsHeld(benchmark::State& state)
{
    const TextureFolder& folder = TextureFolder::instance();
    std::unordered_map<std::string, osg::ref_ptr<osg::Texture>> map;
    std::vector<std::string> keys;
    std::vector<osg::ref_ptr<osg::Texture>> made;
    for (int u = 0; u < kUnits; ++u) {
        keys.push_back((folder.dir() / folder.name(u % kFiles)).string() + "|2d|repeat|repeat");
        if (u < kFiles)
            made.push_back(new osg::Texture2D);
        map.emplace(keys.back(), made[size_t(u % kFiles)]);
    }
    for (auto _ : state) {
        std::vector<osg::ref_ptr<osg::Texture>> found;
        found.reserve(kUnits);
        for (const std::string& key : keys)
            found.push_back(map.find(key)->second);
        benchmark::DoNotOptimize(found.data());
    }
}

osg::ref_ptr<osg::Image> bigImage()
{
    static osg::ref_ptr<osg::Image> image = [] {
        osg::ref_ptr<osg::Image> out = new osg::Image;
        out->allocateImage(2048, 2048, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        std::mt19937 rng(11);
        for (unsigned i = 0; i < out->getTotalSizeInBytes(); ++i)
            out->data()[i] = static_cast<unsigned char>(rng());
        return out;
    }();
    return image;
}

void BM_MipmapChainAverage(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> image = bigImage();
    const keelson::ChannelReductions average{keelson::ChannelReduction::Average, keelson::ChannelReduction::Average,
                                             keelson::ChannelReduction::Average, keelson::ChannelReduction::Average};
    for (auto _ : state) {
        osg::ref_ptr<osg::Image> chain = keelson::buildMipmapChain(image.get(), average);
        benchmark::DoNotOptimize(chain->data());
    }
}

void BM_StbResizeChain(benchmark::State& state)
{
    osg::ref_ptr<osg::Image> image = bigImage();
    std::vector<unsigned char> chain(image->getTotalSizeInBytes() * 4 / 3 + 64);
    for (auto _ : state) {
        std::memcpy(chain.data(), image->data(), image->getTotalSizeInBytes());
        unsigned char* from = chain.data();
        int w = 2048, h = 2048;
        while (w > 1 || h > 1) {
            unsigned char* to = from + size_t(w) * h * 4;
            const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
            stbir_resize_uint8_generic(from, w, h, 0, to, nw, nh, 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
                                       STBIR_COLORSPACE_LINEAR, nullptr);
            from = to;
            w = nw;
            h = nh;
        }
        benchmark::DoNotOptimize(chain.data());
    }
}

void BM_GluBuild2DMipmaps(benchmark::State& state)
{
    static std::unique_ptr<keelson::platform::VirtualDisplay> display = keelson::platform::VirtualDisplay::start();
    [[maybe_unused]] keelson::probe::GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext> gc = display ? keelson::probe::openContext() : nullptr;
    if (!gc || !gc->makeCurrent()) {
        state.SkipWithError("no software GL context");
        return;
    }
    osg::ref_ptr<osg::Image> image = bigImage();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (auto _ : state) {
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 2048, 2048, GL_RGBA, GL_UNSIGNED_BYTE, image->data());
        glFinish();
    }
    glDeleteTextures(1, &texture);
    gc->releaseContext();
    gc->close();
}

} // namespace

BENCHMARK(BM_TextureUnitsCold)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_ReadImagesAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_TextureUnitsWarm)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_UnorderedMapLookups)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_UnorderedMapLookupsHeld)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_MipmapChainAverage)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StbResizeChain)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GluBuild2DMipmaps)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_TextureUnitsCold", "BM_ReadImagesAlone", "75 texture units over 30 1024^2 PNGs, cold",
          "the image reader on the 30 files", 1.1, {}, true},
         {"BM_TextureUnitsWarm", "BM_UnorderedMapLookups", "75 texture units, all cached",
          "unordered_map lookup of the 75 keys", 2.0},
         {"BM_TextureUnitsWarm", "BM_UnorderedMapLookupsHeld", "75 texture units, all cached",
          "unordered_map lookup of the 75 keys, each texture handed out held"},
         {"BM_MipmapChainAverage", "BM_StbResizeChain", "average mipmap chain of 2048^2 RGBA8",
          "stbir_resize_uint8 box chain", 1.0},
         {"BM_MipmapChainAverage", "BM_GluBuild2DMipmaps", "average mipmap chain of 2048^2 RGBA8",
          "gluBuild2DMipmaps (software GL)", 1.0}});
    warmTextures().clear(); // before the scene library's own statics go
    return status;
}
