// The in-window Qt Quick layer:
// - a frame of a window whose layer draws a 50-item QML dialog (the scene graph's frame with
//   the layer's polish, sync and render into the window, then the swap), against the same
//   QML in a plain QQuickWindow of Qt's own on the same display, rendered and swapped by Qt's
//   basic render loop. Each frame changes one text of the dialog on both sides, so that both
//   polish, sync and draw. Private Xvfb, Mesa.
// - "System" turning a 100-member JavaScript object (numbers, texts and booleans) into a
//   command's argument node, against QJSValue::toVariant of the object plus the same property
//   writes (the floor of any conversion that reads the object and writes the nodes).

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/thread_affinity.hpp"
#include "src/GUI/quick/qml_instance.hpp"
#include "src/GUI/quick/quick_drawable.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <osg/Geode>
#include <osgViewer/Viewer>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <memory>
#include <string>

namespace {

constexpr int kWidth = 800, kHeight = 600;

keelson::Dir& scratch()
{
    static keelson::Dir dir = [] {
        keelson::Dir made = keelson::Dir::tempDir("quick-bench");
        made.setRemoveOnDestroy();
        return made;
    }();
    return dir;
}

/// A dialog of 50 items: a title, 24 labelled rows of a text and a box, and a ticking text.
std::string dialogQml()
{
    std::string qml = "import QtQuick 2.15\nRectangle {\n  width: 800; height: 600; color: \"transparent\"\n"
                      "  property int tick: 0\n"
                      "  Rectangle { x: 40; y: 40; width: 420; height: 520; color: \"#e8ebf0\"; border.color: \"#40485a\"\n"
                      "    Text { x: 10; y: 8; text: \"Settings \" + tick; font.bold: true }\n";
    for (int i = 0; i < 24; ++i)
        qml += "    Text { x: 10; y: " + std::to_string(32 + i * 20) + "; text: \"Row " + std::to_string(i) +
               "\" }\n    Rectangle { x: 200; y: " + std::to_string(32 + i * 20) +
               "; width: 180; height: 16; color: \"white\"; border.color: \"#8090a8\" }\n";
    qml += "  }\n}\n";
    return qml;
}

KSPath dialogFile()
{
    static const KSPath file = [] {
        const KSPath path = scratch().path() / "data" / "dialog.qml";
        KSPath(path).createDir(0755);
        ks_ofstream out(path, std::ios::out | std::ios::binary);
        out << dialogQml();
        return path;
    }();
    return file;
}

void BM_LayerFrame(benchmark::State& state)
{
    // The library's viewer would pin this thread to the first processor at realize(): the
    // layer would then draw pinned, which the simulator's does not (its viewer leaves the
    // threads to the scheduler, avOSCreateViewer), and the pin would outlive the benchmark,
    // so that the plain window, when it ran after this one, made its GL context from the
    // pinned thread and the software rasteriser drew its frames on this thread alone (1.25-1.43
    // ms of its processor time a frame against 0.40-0.46 ms when it ran first). The viewer is
    // set up as the simulator's; the kept affinity still guards the side that runs after.
    const keelson::bench::KeepThreadAffinity affinity;
    AVGlobals& g = bench::globals();
    g.setDataRoot(scratch().path() / "data");
    g.setHomeDir(scratch().path() / "home");
    keelson::Dir(scratch().path() / "home").create(0755);
    dialogFile();
    avInitAllowedPaths();
    avSetString("/sim/gui/qml-root-path", dialogFile().utf8Str());

    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->width = kWidth;
    traits->height = kHeight;
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->stencil = 8;
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    auto* window = dynamic_cast<osgViewer::GraphicsWindow*>(gc.get());
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUseConfigureAffinity(false);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer->getCamera()->setGraphicsContext(gc.get());
    viewer->getCamera()->setViewport(0, 0, kWidth, kHeight);
    osg::ref_ptr<QQuickDrawable> layer = avCreateQuickLayer(window, viewer.get());
    if (!layer || !layer->rootItem()) {
        state.SkipWithError("the layer did not load its QML");
        return;
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(layer.get());
    viewer->setSceneData(geode.get());
    viewer->realize();
    layer->resize(kWidth, kHeight);
    for (int i = 0; i < 5; ++i)
        viewer->frame();
    int tick = 0;
    for (auto _ : state) {
        layer->rootItem()->setProperty("tick", ++tick);
        viewer->frame();
    }
    viewer = nullptr;
    layer = nullptr;
}

void BM_QtQuickWindowFrame(benchmark::State& state)
{
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl::fromLocalFile(QString::fromStdString(dialogFile().utf8Str())));
    QQuickWindow window;
    window.setGeometry(0, 0, kWidth, kHeight);
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    if (!item) {
        state.SkipWithError("the QML did not load");
        return;
    }
    item->setParentItem(window.contentItem());
    window.show();
    // Qt's loop renders an exposed window only: the server's expose comes as an event.
    for (int i = 0; i < 10000 && !window.isExposed(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!window.isExposed()) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    int swaps = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&swaps] { ++swaps; });
    QEvent request(QEvent::UpdateRequest);
    for (int i = 0; i < 5; ++i) {
        window.update();
        QCoreApplication::sendEvent(&window, &request);
    }
    int tick = 0;
    swaps = 0;
    for (auto _ : state) {
        item->setProperty("tick", ++tick);
        window.update();
        QCoreApplication::sendEvent(&window, &request);
    }
    // Every iteration drew and swapped a frame.
    state.counters["swaps_per_frame"] = double(swaps) / double(state.iterations());
    object.reset();
}

QJSValue hundredMembers(QJSEngine& js)
{
    QString text = "({";
    for (int i = 0; i < 100; ++i) {
        const QString value = i % 3 == 0 ? QString::number(i * 1.5) : i % 3 == 1 ? QString("\"text%1\"").arg(i) : QString("true");
        text += QString("m%1: %2,").arg(i).arg(value);
    }
    text += "})";
    return js.evaluate(text);
}

void BM_SystemArgument(benchmark::State& state)
{
    QJSEngine js;
    const QJSValue object = hundredMembers(js);
    for (auto _ : state) {
        KSPropertyNode_ptr node(new KSPropertyNode);
        AVQmlInstance::convertJSObjectToPropertyNode(object, node.get());
        benchmark::DoNotOptimize(node->nChildren());
    }
}

void BM_ToVariantAndWrites(benchmark::State& state)
{
    QJSEngine js;
    const QJSValue object = hundredMembers(js);
    for (auto _ : state) {
        KSPropertyNode_ptr node(new KSPropertyNode);
        const QVariantMap map = object.toVariant().toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            KSPropertyNode* child = node->getChild(it.key().toStdString(), 0, true);
            const QVariant& v = it.value();
            if (v.type() == QVariant::Bool)
                child->setBoolValue(v.toBool());
            else if (v.type() == QVariant::String)
                child->setStringValue(v.toString().toStdString());
            else
                child->setDoubleValue(v.toDouble());
        }
        benchmark::DoNotOptimize(node->nChildren());
    }
}

// A fixed count of frames, about what two seconds of the frame's processor time gave in a
// quiet run: a frame's processor time swings from a fifth to nine tenths of its wall time
// from one run to the next, so two seconds of it took three seconds of the wall clock in one
// run and fifteen in the next, and each trial count opened its window and loaded its QML anew.
constexpr int kFrames = 600;
BENCHMARK(BM_LayerFrame)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);
BENCHMARK(BM_QtQuickWindowFrame)->Unit(benchmark::kMicrosecond)->Iterations(kFrames);
BENCHMARK(BM_SystemArgument)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_ToVariantAndWrites)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    auto display = keelson::platform::VirtualDisplay::start("1024x768x24");
    if (!display)
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QSG_RENDER_LOOP", "basic");
    int qtArgc = 1;
    char name[] = "quick_bench";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_LayerFrame", "BM_QtQuickWindowFrame", "frame with the layer drawing a 50-item QML dialog",
          "the same QML in a plain QQuickWindow", 1.1},
         {"BM_SystemArgument", "BM_ToVariantAndWrites", "System: 100-member object to a command argument",
          "QJSValue::toVariant plus the same writes", 1.5}});
}
