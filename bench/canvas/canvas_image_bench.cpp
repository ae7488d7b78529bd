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
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>
#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/FrameBufferObject>
#include <osg/Switch>
#include <osg/Texture2D>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <string>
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

// A 1024 x 1024 canvas of its own manager, drawn every frame, its camera below `shown`.
struct DrawnCanvas {
    explicit DrawnCanvas(OffscreenViewer& view, osg::Switch* shown) : view(view), shown(shown)
    {
        setSystemAdapter(std::make_shared<ProbeAdapter>(std::string(), shown));
        mgr.init();
        canvas = mgr.createCanvas();
        KSPropertyNode* node = canvas->getProps();
        node->setIntValue("size[0]", kSide);
        node->setIntValue("size[1]", kSide);
        node->setBoolValue("render-always", true);
        node->setStringValue("background", "#336699");
        mgr.update(0);
        show();
        view.frame();
    }
    ~DrawnCanvas() { mgr.shutdown(); }
    /// Shows this canvas's camera alone below the switch.
    void show() { shown->setSingleChildOn(shown->getChildIndex(canvas->renderTarget().getCamera())); }
    OffscreenViewer& view;
    osg::ref_ptr<osg::Switch> shown;
    KSPropertyNode_ptr props{new KSPropertyNode};
    CanvasMgr mgr{props};
    CanvasPtr canvas;
};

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
        ++count;
    }
    osg::ref_ptr<osg::Texture2D> texture;
    mutable GLuint fbo = 0;
    mutable std::vector<unsigned char> read, copy;
    mutable int count = 0;
};

// Both sides of the delivery row are read from one loop (PairedRuns): each iteration draws a
// frame of the subscribed canvas (its delivery included) and a frame of the canvas read by
// glReadPixels, which of them first taking turns from one frame to the next, and the row is
// the median of the repetitions' own ratios. Both canvases hang below one switch of the one
// offscreen viewer, each shown only in its own frames, each with a manager of its own. Run in
// shuffled repetitions of their own, each side's frames met the rasteriser and the machine
// in their own stretch, and the same build read 1.03, 1.02 and 0.99 in three quiet make bench
// runs.
keelson::bench::PairedRuns& deliveryRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

void deliveryFrames(benchmark::State& state, bool delivered)
{
    if (deliveryRuns().report(state, delivered))
        return;
    OffscreenViewer* view = screen().offscreen.get();
    if (!view) {
        state.SkipWithError("no offscreen context");
        return;
    }
    osg::ref_ptr<osg::Switch> shown = new osg::Switch;
    view->root->addChild(shown);
    double now = 0;
    CanvasImageCallback::setClock([&now] { return now; });
    Receiver receiver;
    osg::ref_ptr<ReadPixels> read;
    {
        DrawnCanvas ours(*view, shown.get());
        ours.canvas->subscribe(&receiver);  // switches render-to-image on
        ours.mgr.update(0);
        view->frame();
        DrawnCanvas bare(*view, shown.get());
        read = new ReadPixels(bare.canvas->getTexture());
        bare.canvas->renderTarget().getCamera()->setFinalDrawCallback(read.get());
        const auto frame = [&](DrawnCanvas& side, auto change) {
            const auto start = std::chrono::steady_clock::now();
            change(*side.canvas);
            side.mgr.update(1.0 / 60);
            view->frame();
            return keelson::bench::secondsSince(start);
        };
        const auto deliveredFrame = [&](std::string&) {
            ours.show();
            return frame(ours, [&](Canvas& canvas) {
                now += CanvasImageCallback::kMinInterval;
                canvas.subscribe(&receiver);
            });
        };
        const auto readFrame = [&](std::string&) {
            bare.show();
            // Drawn each frame, as a subscription makes it.
            return frame(bare, [](Canvas& canvas) { canvas.enableRendering(true); });
        };
        // One untimed frame of each first, the reference's first read-back included.
        std::string unused;
        deliveredFrame(unused);
        readFrame(unused);
        const int deliveredBefore = receiver.count, readBefore = read->count;
        deliveryRuns().runLoop(state, delivered, deliveredFrame, readFrame);
        if (receiver.count - deliveredBefore < static_cast<int>(state.iterations()))
            state.SkipWithError("not every frame delivered");
        else if (read->count - readBefore < static_cast<int>(state.iterations()))
            state.SkipWithError("not every frame read");
    }
    CanvasImageCallback::setClock(nullptr);
    setSystemAdapter(nullptr);
    view->root->removeChild(shown);
    // What was read is the canvas: its background in the far corner too.
    const unsigned char* last = read->copy.data() + read->copy.size() - 3;
    if (last[0] != 0x33 || last[1] != 0x66 || last[2] != 0x99)
        state.SkipWithError("the read-back is not the canvas");
}

void BM_Canvas_RenderToImageDelivery1024(benchmark::State& state) { deliveryFrames(state, true); }
void BM_Gl_ReadPixelsAndMemcpy1024(benchmark::State& state) { deliveryFrames(state, false); }

} // namespace

BENCHMARK(BM_Image_FillRect1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Pixman_Fill1024)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// A fixed count, about the frames each side's short runs drew: the second side of each
// repetition reports the loop the first ran.
constexpr int kDeliveryFrames = 23;
BENCHMARK(BM_Canvas_RenderToImageDelivery1024)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kDeliveryFrames)->Repetitions(keelson::bench::kShortRepetitions);
BENCHMARK(BM_Gl_ReadPixelsAndMemcpy1024)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kDeliveryFrames)->Repetitions(keelson::bench::kShortRepetitions);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Image_FillRect1024", "BM_Pixman_Fill1024", "Image::fillRect of a 1024 x 1024 RGBA buffer",
         "pixman_fill of the same buffer", 1.5},
        {"BM_Canvas_RenderToImageDelivery1024", "BM_Gl_ReadPixelsAndMemcpy1024",
         "a 1024 x 1024 canvas frame with a render-to-image delivery", "the frame with glReadPixels and memcpy", 1.1,
         {}, true},
    });
}
