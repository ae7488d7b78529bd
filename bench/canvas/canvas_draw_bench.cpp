// Canvases that draw, against the scene-graph code they stand on:
//   - a 512 x 512 canvas of 200 text elements, one changed a frame, drawn under a private X
//     server, against a bare pre-render camera drawing the same osgText drawables into a
//     texture, one changed a frame;
//   - the manager's update of 100 unchanged canvases (goal: within 50 us a frame; no
//     reference);
//   - 1,000 mousemove events over 10,000 elements in nested groups, hit test and dispatch,
//     against osgUtil::LineSegmentIntersector picks of the same points on the same scene
//     graph, and against a linear scan of the elements' boxes;
//   - the size for a width of a 10,000-character text at 50 widths, against osgText's own
//     layout of that text at each width.

#include "keelson/canvas/canvas_mgr.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/canvas/probe/offscreen_viewer.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/platform/virtual_display.hpp"

#include "bench/canvas/bench_screen.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/set_environment.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Switch>
#include <osgUtil/LineSegmentIntersector>

#include <random>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

double g_sink = 0;

using keelson::bench::screen;

constexpr int kTexts = 200;

// Both sides of the texts row are read from one loop: each iteration draws a frame of the
// canvas (one text changed, the manager's update, the frame) and a frame of the bare camera
// (one text changed, the frame), which of them first taking turns, and each benchmark reports
// its own side's times of that loop (PairedRuns, manual time). Both scenes hang under the one
// offscreen viewer, each under a switch of its own that shows it only in its own frames. Drawn
// in repetitions of their own, a few frames long each, each side's frames met the
// rasteriser's load in their own stretch of the shared machine, and the row read 0.90 in one
// run and 1.14 in the next. The row is the median of the repetitions' own ratios: both sides'
// repetitions swing together by tens of per cent, and a ratio of the two medians could take
// them from different loops.
keelson::bench::PairedRuns& textsRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

/// The bare pre-render camera of 200 texts, drawing into a texture of its own.
struct TextsCamera {
    TextsCamera()
    {
        osg::ref_ptr<osgText::Font> font = osgText::readRefFontFile(sourceFontDir() + "/DejaVuSans.ttf");
        camera->setRenderOrder(osg::Camera::PRE_RENDER);
        camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
        camera->setRenderTargetImplementation(osg::Camera::FRAME_BUFFER_OBJECT);
        camera->setViewport(0, 0, 512, 512);
        camera->setProjectionMatrix(osg::Matrix::ortho2D(0, 512, 512, 0));
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
        texture->setTextureSize(512, 512);
        texture->setInternalFormat(GL_RGBA);
        camera->attach(osg::Camera::COLOR_BUFFER, texture.get());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        for (int i = 0; i < kTexts; ++i) {
            osg::ref_ptr<osgText::Text> t = new osgText::Text;
            t->setFont(font);
            t->setCharacterSize(12);
            t->setAxisAlignment(osgText::Text::USER_DEFINED_ROTATION);
            t->setRotation(osg::Quat(osg::PI, osg::X_AXIS));
            t->setPosition(osg::Vec3((i % 10) * 50.0f, (i / 10) * 25.0f + 12, 0));
            t->setText("label " + std::to_string(i));
            geode->addDrawable(t);
            texts.push_back(t);
        }
        camera->addChild(geode);
        // Drawn as the canvas draws, each glyph over what came before: the viewer's default
        // depth test (less, every glyph at the same depth) dropped the parts of each glyph's
        // quad that overlap its neighbour's, about 3 % of the rasteriser's work that the
        // canvas, whose camera tests no depth, does.
        camera->getOrCreateStateSet()->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    }
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    std::vector<osg::ref_ptr<osgText::Text>> texts;
};

void textsFrames(benchmark::State& state, bool canvasSide)
{
    if (textsRuns().report(state, canvasSide))
        return;
    OffscreenViewer* view = screen().offscreen.get();
    if (!view) {
        state.SkipWithError("no offscreen context");
        return;
    }
    osg::ref_ptr<osg::Switch> canvasShown = new osg::Switch, cameraShown = new osg::Switch;
    view->root->addChild(canvasShown);
    view->root->addChild(cameraShown);
    setSystemAdapter(std::make_shared<ProbeAdapter>(sourceFontDir(), canvasShown.get()));
    {
        KSPropertyNode_ptr props(new KSPropertyNode);
        CanvasMgr mgr(props);
        mgr.init();
        CanvasPtr canvas = mgr.createCanvas();
        KSPropertyNode* node = canvas->getProps();
        node->setIntValue("size[0]", 512);
        node->setIntValue("size[1]", 512);
        node->setBoolValue("render-always", true);
        std::vector<KSPropertyNode*> texts;
        for (int i = 0; i < kTexts; ++i) {
            KSPropertyNode* t = node->getChild("text", i, true);
            t->setStringValue("font", "DejaVuSans.ttf");
            t->setFloatValue("character-size", 12);
            t->setStringValue("text", "label " + std::to_string(i));
            t->setFloatValue("tf/t[0]", static_cast<float>((i % 10) * 50));
            t->setFloatValue("tf/t[1]", static_cast<float>((i / 10) * 25 + 12));
            texts.push_back(t->getChild("text"));
        }
        TextsCamera bare;
        cameraShown->addChild(bare.camera);
        mgr.update(0);
        view->frame();
        using keelson::bench::threadSeconds;
        // Each side changes its texts in turn, the n-th of its frames the n-th text. Each
        // frame is timed in this thread's processor time: the viewer is single-threaded and
        // its pbuffer rasterises on this thread (main()), so that is the whole of a frame.
        int canvasFrames = 0, cameraFrames = 0;
        const auto drawCanvas = [&](std::string&) {
            canvasShown->setAllChildrenOn();
            cameraShown->setAllChildrenOff();
            return threadSeconds([&] {
                const int n = canvasFrames++;
                texts[static_cast<size_t>(n % kTexts)]->setStringValue("changed " + std::to_string(n));
                mgr.update(1.0 / 60);
                view->frame();
            });
        };
        const auto drawCamera = [&](std::string&) {
            canvasShown->setAllChildrenOff();
            cameraShown->setAllChildrenOn();
            return threadSeconds([&] {
                const int n = cameraFrames++;
                bare.texts[static_cast<size_t>(n % kTexts)]->setText("changed " + std::to_string(n));
                view->frame();
            });
        };
        // One untimed frame of each side first: the letters of the changed texts that the
        // labels lack are made into glyphs once, by whichever side shows them first.
        std::string unused;
        drawCanvas(unused);
        drawCamera(unused);
        textsRuns().runLoop(state, canvasSide, drawCanvas, drawCamera);
        mgr.shutdown();
    }
    setSystemAdapter(nullptr);
    view->root->removeChild(canvasShown);
    view->root->removeChild(cameraShown);
}

void BM_Canvas_200TextsOneChangedAFrame(benchmark::State& state) { textsFrames(state, true); }
void BM_Osg_PreRenderCamera200Texts(benchmark::State& state) { textsFrames(state, false); }

void BM_Canvas_Update100UnchangedCanvases(benchmark::State& state)
{
    KSPropertyNode_ptr props(new KSPropertyNode);
    CanvasMgr mgr(props);
    mgr.init();
    for (int i = 0; i < 100; ++i) {
        CanvasPtr c = mgr.createCanvas();
        c->getProps()->setIntValue("size[0]", 64);
        c->getProps()->setIntValue("size[1]", 64);
        c->createGroup("g")->createChild("group", "inner");
    }
    mgr.update(0);
    mgr.update(0);
    for (auto _ : state)
        mgr.update(1.0 / 60);
    mgr.shutdown();
}

// --- hit tests ---------------------------------------------------------------------------

// A leaf whose drawable is a 10 x 10 box.
class Box : public Element
{
public:
    Box(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& style, Element* parent)
        : Element(canvas, node, style, parent)
    {
        setDrawable(osg::createTexturedQuadGeometry(osg::Vec3(0, 0, 0), osg::Vec3(10, 0, 0), osg::Vec3(0, 10, 0)));
    }
};

constexpr int kGroups = 100;
constexpr int kPerGroup = 100;
constexpr int kMoves = 1000;

// 100 groups in a 10 x 10 grid of 100 x 100 cells, each with 100 boxes in a 10 x 10 grid.
struct HitScene {
    HitScene()
    {
        childFactories()["bench-box"] = [](Group& parent, KSPropertyNode* node) -> ElementPtr {
            return ElementPtr(new Box(parent.getCanvas(), node, parent.inheritedStyles(), &parent));
        };
        mgr.init();
        canvas = mgr.createCanvas();
        KSPropertyNode* node = canvas->getProps();
        node->setIntValue("size[0]", 1000);
        node->setIntValue("size[1]", 1000);
        for (int g = 0; g < kGroups; ++g) {
            KSPropertyNode* group = node->getChild("group", g, true);
            group->setFloatValue("tf/t[0]", (g % 10) * 100.0f);
            group->setFloatValue("tf/t[1]", (g / 10) * 100.0f);
            for (int b = 0; b < kPerGroup; ++b) {
                KSPropertyNode* box = group->getChild("bench-box", b, true);
                box->setFloatValue("tf/t[0]", (b % 10) * 10.0f);
                box->setFloatValue("tf/t[1]", (b / 10) * 10.0f);
            }
        }
        mgr.update(0);
        canvas->getRootGroup()->addEventListener("mousemove", [](const EventPtr&) { ++g_sink; });
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> coord(0, 999);
        for (int i = 0; i < kMoves; ++i)
            points.emplace_back(coord(rng), coord(rng));
    }
    ~HitScene() { mgr.shutdown(); }
    KSPropertyNode_ptr props{new KSPropertyNode};
    CanvasMgr mgr{props};
    CanvasPtr canvas;
    std::vector<osg::Vec2f> points;
};

HitScene& hitScene()
{
    static HitScene s;
    return s;
}

// The three hit tests, each over the scene's 1,000 points: the canvas's mousemoves (hit test
// and dispatch), the scene graph's line-segment picks and a linear scan of the boxes. Each
// returns how many of the points it found a box under (the canvas: when asked to look).
int canvasMoves(HitScene& scene, bool look)
{
    int found = 0;
    for (const osg::Vec2f& p : scene.points) {
        MouseEventPtr e(new MouseEvent);
        e->type = Event::MOUSE_MOVE;
        e->client_pos = e->screen_pos = p;
        benchmark::DoNotOptimize(scene.canvas->handleMouseEvent(e));
        if (look)
            found += dynamic_cast<Box*>(e->getTarget().lock().get()) != nullptr;
    }
    return found;
}

int osgPicks(osg::Node* root, const std::vector<osg::Vec2f>& points)
{
    int found = 0;
    for (const osg::Vec2f& p : points) {
        osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
            new osgUtil::LineSegmentIntersector(osg::Vec3(p, -1), osg::Vec3(p, 1));
        osgUtil::IntersectionVisitor visitor(picker.get());
        root->accept(visitor);
        found += picker->containsIntersections();
    }
    return found;
}

int linearScan(const std::vector<osg::BoundingBox>& boxes, const std::vector<osg::Vec2f>& points)
{
    int found = 0;
    for (const osg::Vec2f& p : points) {
        int hit = -1;
        for (size_t i = boxes.size(); i-- > 0;)
            if (boxes[i].contains(osg::Vec3(p, 0))) {
                hit = static_cast<int>(i);
                break;
            }
        benchmark::DoNotOptimize(hit);
        found += hit >= 0;
    }
    return found;
}

// The three hit tests are read from one loop (SharedRuns): each iteration runs the 1,000
// points through each side, the side that goes first turning from one iteration to the next,
// each timed in the processor time of this thread (the work is single-threaded), and each
// benchmark reports its own side's times of that loop (manual time); each row is the median
// of the repetitions' own ratios. Run apart, in short repetitions of their own, each side's
// repetitions met a stretch of the machine of their own, and the first repetition's trial run
// fixed the iteration count of all five: after one slow trial (21 ms for a run of 3 ms) the
// mousemoves' repetitions were single runs, each starting cold right after another
// benchmark, and the row read 1.13 in one quiet run of make bench and 0.82 in the next. Each
// loop starts with one untimed run of each side, which also checks that every side finds a
// box under every point.
enum HitSide { kHitCanvas, kHitPicks, kHitScan, kHitSides };
constexpr int kHitIterations = 9;  // a multiple of the three sides' turns
using HitTimes = keelson::bench::SideTimes<kHitSides>;

void hitSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<HitTimes> runs;
    if (runs.reportSide(state, side))
        return;
    HitScene& scene = hitScene();
    osg::Node* root = scene.canvas->getRootGroup()->getSceneNode();
    std::vector<osg::BoundingBox> boxes;
    for (int g = 0; g < kGroups; ++g)
        for (int b = 0; b < kPerGroup; ++b) {
            const float x = (g % 10) * 100.0f + (b % 10) * 10.0f, y = (g / 10) * 100.0f + (b / 10) * 10.0f;
            boxes.emplace_back(x, y, 0, x + 10, y + 10, 0);
        }
    const int points = static_cast<int>(scene.points.size());
    if (canvasMoves(scene, true) != points || osgPicks(root, scene.points) != points ||
        linearScan(boxes, scene.points) != points) {
        state.SkipWithError("a hit test missed a box under one of the points");
        return;
    }
    const auto run = [&](int s) {
        return keelson::bench::threadSeconds([&] {
            if (s == kHitCanvas)
                canvasMoves(scene, false);
            else if (s == kHitPicks)
                benchmark::DoNotOptimize(osgPicks(root, scene.points));
            else
                benchmark::DoNotOptimize(linearScan(boxes, scene.points));
        });
    };
    int turn = 0;
    runs.runTurns(state, side, turn, run);
}

void BM_Canvas_MouseMovesOver10000Elements(benchmark::State& state) { hitSide(state, kHitCanvas); }
void BM_Osg_LineSegmentPicksOfTheSameScene(benchmark::State& state) { hitSide(state, kHitPicks); }
void BM_LinearBoxScan(benchmark::State& state) { hitSide(state, kHitScan); }

// --- size for width --------------------------------------------------------------------

std::string longText()
{
    std::string s;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> len(1, 9);
    while (s.size() < 10000) {
        s.append(static_cast<size_t>(len(rng)), 'x');
        s += ' ';
    }
    s.resize(10000);
    return s;
}

// The long text in DejaVu Sans 12, in a drawable of class T.
template <typename T>
osg::ref_ptr<T> longTextDrawable()
{
    osg::ref_ptr<T> text = new T;
    text->setFont(osgText::readRefFontFile(sourceFontDir() + "/DejaVuSans.ttf"));
    text->setCharacterSize(12);
    text->setText(longText());
    return text;
}

void BM_Canvas_SizeForWidth10000Chars(benchmark::State& state)
{
    osg::ref_ptr<Text::TextOSG> text = longTextDrawable<Text::TextOSG>();
    for (auto _ : state)
        for (int w = 100; w < 100 + 50 * 20; w += 20)
            benchmark::DoNotOptimize(text->layoutSizeForWidth(w));
}

void BM_Osg_TextLayout10000Chars(benchmark::State& state)
{
    osg::ref_ptr<osgText::Text> text = longTextDrawable<osgText::Text>();
    for (auto _ : state)
        for (int w = 100; w < 100 + 50 * 20; w += 20) {
            text->setMaximumWidth(static_cast<float>(w));
            benchmark::DoNotOptimize(text->getBoundingBox());
        }
}

} // namespace

// A fixed count, about the frames each side's short runs drew: the second side of each
// repetition reports the loop the first ran.
constexpr int kTextsFrames = 10;
BENCHMARK(BM_Canvas_200TextsOneChangedAFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kTextsFrames)->Repetitions(keelson::bench::kShortRepetitions);
BENCHMARK(BM_Osg_PreRenderCamera200Texts)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kTextsFrames)->Repetitions(keelson::bench::kShortRepetitions);
BENCHMARK(BM_Canvas_Update100UnchangedCanvases)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// A fixed count: the other sides of each repetition report the loop the first ran.
void hitRuns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kHitIterations)->Repetitions(keelson::bench::kShortRepetitions);
}
BENCHMARK(BM_Canvas_MouseMovesOver10000Elements)->Apply(hitRuns);
BENCHMARK(BM_Osg_LineSegmentPicksOfTheSameScene)->Apply(hitRuns);
BENCHMARK(BM_LinearBoxScan)->Apply(hitRuns);
BENCHMARK(BM_Canvas_SizeForWidth10000Chars)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Osg_TextLayout10000Chars)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    // The offscreen viewer's pbuffer rasterises on the thread that draws its frames
    // (LP_NUM_THREADS=0 while its context is made). With the rasteriser's fifteen threads a
    // frame of the texts waited for them to wake and finish, and how long that took followed
    // the machine's load: each side's frames moved 4.0-5.0 ms from one quiet run to the next and
    // the row 1.03-1.05. On one thread a frame is about 18 ms of processor time, and the row
    // read 1.007-1.019 in runs alternated with the threaded program's 1.000-1.042 (load 5-11).
    {
        const keelson::bench::SetEnvironment singleThreaded("LP_NUM_THREADS", "0");
        screen();
    }
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Canvas_200TextsOneChangedAFrame", "BM_Osg_PreRenderCamera200Texts",
         "512 x 512 canvas, 200 texts, one changed a frame, drawn", "a bare pre-render camera of the same texts", 1.1,
         {}, true},
        {"BM_Canvas_MouseMovesOver10000Elements", "BM_Osg_LineSegmentPicksOfTheSameScene",
         "1,000 mousemoves over 10,000 elements, hit test and dispatch", "LineSegmentIntersector picks", 1.0, {}, true},
        {"BM_Canvas_MouseMovesOver10000Elements", "BM_LinearBoxScan",
         "1,000 mousemoves over 10,000 elements, hit test and dispatch", "a linear scan of the boxes", 0, {}, true},
        {"BM_Canvas_SizeForWidth10000Chars", "BM_Osg_TextLayout10000Chars",
         "size for 50 widths of a 10,000-character text", "osgText's layout at each width", 1.0},
    });
}
