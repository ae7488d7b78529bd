// Open dialogs frame by frame: ten dialogs of fifty live texts refreshed from their
// properties, against reading the same properties through held nodes and formatting them with
// snprintf; and a log list following a 50,000-message buffer that gains one message a frame,
// against copying the buffer's pointers under its lock, and against the same copy handed to
// a bare toolkit list each frame (newList, which counts the 50,000 entries, and the top item
// set to the last): the work the toolkit asks of any list that follows the buffer.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/temp_globals.hpp"

#include "src/GUI/dialogs/pui_dialog.hpp"
#include "src/GUI/dialogs/value_lists.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds dialogs and log lists without a real window and times one frame of each per loop
// iteration, beside loops that do the bare part of the same work. Each benchmark sets up its own
// data before its timed loop and shares only PUI's process-wide window functions with the others.
// The two dialog loops read the same property tree, which stays constant while they run. The three
// log loops each add one message before they read, so their buffer keeps growing during a run.
constexpr int kDialogs = 10, kWidgets = 50, kMessages = 50000;

void setUpPui()
{
    // The static's initializer runs on the first call only, so every benchmark that makes PUI
    // widgets can call this first, in whatever order they run. The callbacks report window 1 at a
    // fixed 1600 x 1200 and ignore requests to change either.
    static const bool done = [] {
        puSetWindowFuncs([] { return 1; }, [](int) {}, [](int* w, int* h) { *w = 1600, *h = 1200; }, [](int, int) {});
        return true;
    }();
    (void)done;
}

std::unique_ptr<bench::TempGlobals> makeGlobals()
{
    auto globals = std::make_unique<bench::TempGlobals>("gui-bench");
    avSetInt("/sim/startup/xsize", 1600);
    avSetInt("/sim/startup/ysize", 1200);
    // Every text gets a value of its own, since w stays below 100: dialog 3, widget 7 holds
    // 307.25. The paths must match those built in description() and BM_HeldNodesSnprintf.
    for (int d = 0; d < kDialogs; ++d)
        for (int w = 0; w < kWidgets; ++w)
            avSetDouble("/bench/d" + std::to_string(d) + "/v[" + std::to_string(w) + "]", d * 100.0 + w + 0.25);
    return globals;
}

KSPropertyNode_ptr description(int d)
{
    KSPropertyNode_ptr node(new KSPropertyNode);
    node->setStringValue("name", "d" + std::to_string(d));
    node->setStringValue("layout", "table");
    for (int w = 0; w < kWidgets; ++w) {
        KSPropertyNode* text = node->getChild("text", w, true);
        // Fills two columns of 25 rows, column by column: w = 30 lands in row 5, column 1.
        text->setIntValue("row", w % 25);
        text->setIntValue("col", w / 25);
        text->setStringValue("property", "/bench/d" + std::to_string(d) + "/v[" + std::to_string(w) + "]");
        // Must stay the format BM_HeldNodesSnprintf passes to snprintf, or the two sides no longer
        // format the same text.
        text->setStringValue("format", "%8.2lf");
        text->setBoolValue("live", true);
    }
    return node;
}

void BM_DialogFrames(benchmark::State& state)
{
    setUpPui();
    auto globals = makeGlobals();
    std::vector<std::unique_ptr<AVPUIDialog>> dialogs;
    std::vector<KSPropertyNode_ptr> descriptions;
    for (int d = 0; d < kDialogs; ++d) {
        // The vector keeps a counted reference to each description, so the raw pointer given to
        // the dialog stays valid even when the vector reallocates.
        descriptions.push_back(description(d));
        dialogs.push_back(std::make_unique<AVPUIDialog>(descriptions.back().get()));
    }
    for (auto _ : state)
        for (auto& dialog : dialogs)
            dialog->update();
    // Locals die in reverse order, which would release the descriptions before the dialogs.
    // Clearing here destroys the dialogs while both their descriptions and the globals still
    // exist.
    dialogs.clear();
}
BENCHMARK(BM_DialogFrames)->Repetitions(5);

void BM_HeldNodesSnprintf(benchmark::State& state)
{
    auto globals = makeGlobals();
    std::vector<KSPropertyNode*> nodes;
    // The lookups by path happen before timing starts; makeGlobals() has already set every one of
    // these properties.
    for (int d = 0; d < kDialogs; ++d)
        for (int w = 0; w < kWidgets; ++w)
            nodes.push_back(avGetNode("/bench/d" + std::to_string(d) + "/v[" + std::to_string(w) + "]"));
    char buffer[256];
    for (auto _ : state)
        for (KSPropertyNode* node : nodes) {
            std::snprintf(buffer, sizeof buffer, "%8.2lf", node->getDoubleValue());
            // Makes the formatted text count as used, so the compiler cannot drop the snprintf.
            benchmark::DoNotOptimize(buffer);
        }
}
BENCHMARK(BM_HeldNodesSnprintf)->Repetitions(5);

/// A buffer the benchmark fills itself, without the log thread.
class Feed : public keelson::BufferedLogCallback
{
public:
    Feed() : BufferedLogCallback(KS_ALL, KS_BULK)
    {
        for (int i = 0; i < kMessages; ++i)
            add("message " + std::to_string(i));
    }
    void add(const std::string& text) { output(KS_EMBER, KS_INFO, __FILE__, __LINE__, text); }
};

void BM_LogListFrames(benchmark::State& state)
{
    setUpPui();
    Feed feed;
    auto* list = new LogList(0, 0, 400, 300);
    list->setBuffer(&feed);
    const std::string message = "one more message";
    for (auto _ : state) {
        // Added before the update, so each frame has exactly one new message to pick up.
        feed.add(message);
        list->update();
    }
    puDeleteObject(list);
}
BENCHMARK(BM_LogListFrames)->Repetitions(5);

void BM_LockedPointerCopy(benchmark::State& state)
{
    Feed feed;
    std::vector<const char*> lines;
    const std::string message = "one more message";
    for (auto _ : state) {
        feed.add(message);
        feed.threadsafeCopy(lines);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_LockedPointerCopy)->Repetitions(5);

void BM_LockedCopyIntoBareList(benchmark::State& state)
{
    setUpPui();
    Feed feed;
    auto* list = new puaList(0, 0, 400, 300, 20);
    std::vector<const char*> lines;
    const std::string message = "one more message";
    for (auto _ : state) {
        feed.add(message);
        feed.threadsafeCopy(lines);
        // Counted before the terminator is appended, so it covers messages only: 50,001 in the
        // first frame.
        const int count = int(lines.size());
        // newList takes no length and finds the end of the array by this null pointer.
        lines.push_back(nullptr);
        list->newList(const_cast<char**>(lines.data()));
        list->setTopItem(count);
    }
    puDeleteObject(list);
}
BENCHMARK(BM_LockedCopyIntoBareList)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Rows refer to benchmarks by their registered names as strings, so renaming a function means
    // changing its rows too.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_DialogFrames", "BM_HeldNodesSnprintf", "10 dialogs x 50 live texts, one frame",
          "held nodes + snprintf", 1.5},
         {"BM_LogListFrames", "BM_LockedPointerCopy", "log list over 50,000 messages, one new a frame",
          "50,000 pointers copied under the lock (a floor: no list shown)"},
         {"BM_LogListFrames", "BM_LockedCopyIntoBareList", "log list over 50,000 messages, one new a frame",
          "the same copy handed to a bare toolkit list", 1.3}});
}
