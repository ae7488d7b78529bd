// Pictures in and out of canvases, against the plain code below them:
//   - Image::fillRect of a whole 1024 x 1024 RGBA pixel buffer, against pixman_fill of a
//     buffer of the same size (goal: at or under 1.5x);
//   - one render-to-image delivery of a 1024 x 1024 canvas a frame (read back, copied, handed
//     to a subscriber), against the same canvas drawn with a bare glReadPixels of its texture
//     and a memcpy in the camera's final draw callback, in the same context (goal: at or
//     under 1.1x).

#include "keelson/canvas/canvas_image_callback.hpp"
#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/elements/image.hpp"
#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/platform/virtual_display.hpp"

#include "bench/canvas/bench_screen.hpp"
#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/FrameBufferObject>
#include <osg/Texture2D>
#include <pixman.h>

#include <cstring>
#include <vector>

using namespace keelson::canvas;

namespace {

constexpr int kSide = 1024;

class RootImage : public Image
{
public:
    explicit RootImage(KSPropertyNode* node) : Image(CanvasWeakPtr(), node) {}
};

void BM_Image_FillRect1024(benchmark::State& state)
{
    KSPropertyNode_ptr props(new KSPropertyNode);
    props->setIntValue("size[0]", kSide);
    props->setIntValue("size[1]", kSide);
    KSSharedPtr<RootImage> image(new RootImage(props.get()));
    osg::ref_ptr<osg::MatrixTransform> node = image->releaseSceneNode();
    const osg::Vec4 colors[2] = {{0, 1, 0, 1}, {1, 0, 0, 0.5f}};
    int n = 0;
    for (auto _ : state) {
        image->fillRect(IntRect{0, 0, kSide, kSide}, colors[n++ & 1]);
        benchmark::DoNotOptimize(image->getImage()->data());
    }
    image->onDestroy();
}

void BM_Pixman_Fill1024(benchmark::State& state)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(kSide) * kSide);
    const uint32_t colors[2] = {0xff00ff00u, 0x800000ffu};
    int n = 0;
    for (auto _ : state) {
        pixman_fill(pixels.data(), kSide, 32, 0, 0, kSide, kSide, colors[n++ & 1]);
        benchmark::DoNotOptimize(pixels.data());
    }
}

using keelson::bench::screen;

struct Receiver : CanvasImageReadyListener {
    void imageReady(osg::ref_ptr<osg::Image> delivered) override
    {
        image = delivered;
        ++count;
    }
    osg::ref_ptr<osg::Image> image;
    int count = 0;
};

// A 1024 x 1024 canvas drawn every frame; `setUp` finishes it before the loop.
template <typename SetUp, typename Frame>
void drawnCanvas(benchmark::State& state, SetUp setUp, Frame frame)
{
    OffscreenViewer* view = screen().offscreen.get();
    if (!view) {
        state.SkipWithError("no offscreen context");
        return;
    }
    setSystemAdapter(std::make_shared<ProbeAdapter>(std::string(), view->root.get()));
    {
        KSPropertyNode_ptr props(new KSPropertyNode);
        CanvasMgr mgr(props);
        mgr.init();
        CanvasPtr canvas = mgr.createCanvas();
        KSPropertyNode* node = canvas->getProps();
        node->setIntValue("size[0]", kSide);
        node->setIntValue("size[1]", kSide);
        node->setBoolValue("render-always", true);
        node->setStringValue("background", "#336699");
        mgr.update(0);
        view->frame();
        setUp(*canvas, mgr, *view);
        for (auto _ : state) {
            frame(*canvas);
            mgr.update(1.0 / 60);
            view->frame();
        }
        mgr.shutdown();
    }
    setSystemAdapter(nullptr);
}

void BM_Canvas_RenderToImageDelivery1024(benchmark::State& state)
{
    double now = 0;
    CanvasImageCallback::setClock([&now] { return now; });
    Receiver receiver;
    drawnCanvas(
        state,
        [&](Canvas& canvas, CanvasMgr& mgr, OffscreenViewer& view) {
            canvas.subscribe(&receiver);  // switches render-to-image on
            mgr.update(0);
            view.frame();
        },
        [&](Canvas& canvas) {
            now += CanvasImageCallback::kMinInterval;
            canvas.subscribe(&receiver);
        });
    if (receiver.count < static_cast<int>(state.iterations()))
        state.SkipWithError("not every frame delivered");
    CanvasImageCallback::setClock(nullptr);
}

// After the canvas camera drew: its texture bound to a framebuffer of our own, read with
// glReadPixels and copied once.
struct ReadPixels : osg::Camera::DrawCallback {
    explicit ReadPixels(osg::Texture2D* t) : texture(t), read(3u * kSide * kSide), copy(read.size()) {}
    void operator()(osg::RenderInfo& info) const override
    {
        osg::State* state = info.getState();
        osg::GLExtensions* ext = state->get<osg::GLExtensions>();
        osg::Texture::TextureObject* object = texture->getTextureObject(state->getContextID());
        if (!ext || !object)
            return;
        if (!fbo)
            ext->glGenFramebuffers(1, &fbo);
        ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, fbo);
        ext->glFramebufferTexture2D(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, object->id(), 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, read.data());
        ext->glBindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
        std::memcpy(copy.data(), read.data(), read.size());
    }
    osg::ref_ptr<osg::Texture2D> texture;
    mutable GLuint fbo = 0;
    mutable std::vector<unsigned char> read, copy;
};

void BM_Gl_ReadPixelsAndMemcpy1024(benchmark::State& state)
{
    osg::ref_ptr<ReadPixels> read;
    drawnCanvas(
        state,
        [&](Canvas& canvas, CanvasMgr&, OffscreenViewer&) {
            read = new ReadPixels(canvas.getTexture());
            canvas.renderTarget().getCamera()->setFinalDrawCallback(read.get());
        },
        [](Canvas& canvas) { canvas.enableRendering(true); });  // drawn each frame, as a subscription makes it
    // What was read is the canvas: its background in the far corner too.
    if (!read)
        return;
    const unsigned char* last = read->copy.data() + read->copy.size() - 3;
    if (last[0] != 0x33 || last[1] != 0x66 || last[2] != 0x99)
        state.SkipWithError("the read-back is not the canvas");
}

} // namespace

BENCHMARK(BM_Image_FillRect1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Pixman_Fill1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Canvas_RenderToImageDelivery1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Gl_ReadPixelsAndMemcpy1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Image_FillRect1024", "BM_Pixman_Fill1024", "Image::fillRect of a 1024 x 1024 RGBA buffer",
         "pixman_fill of the same buffer", 1.5},
        {"BM_Canvas_RenderToImageDelivery1024", "BM_Gl_ReadPixelsAndMemcpy1024",
         "a 1024 x 1024 canvas frame with a render-to-image delivery", "the frame with glReadPixels and memcpy", 1.1},
    });
}
