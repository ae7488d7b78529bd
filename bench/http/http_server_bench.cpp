// The HTTP server under load and the JSON form of a large subtree.
//
// Serving: wrk -t2 -c8 -d1s over keep-alive against the "httpd" subsystem, its update run
// back to back as a frame loop would, for a 4 KB static file and for /json/sim?d=1; the
// reference is nginx with one worker (127.0.0.1, started here) serving the same bytes as a
// file. Each benchmark's time is wrk's time per request (one second of requests: five
// made the four runs most of the program, two still half of it).
//
// JSON form: nodeToJsonString of a 100k-node subtree against cJSON building and printing
// the same document from a list of the nodes walked beforehand (the floor: no tree walk,
// no path texts made).

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/http/httpd.hpp"
#include "src/Network/http/json_props.hpp"

#include "keelson/io/tests/free_port.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/heap_policy.hpp"

#include "bench/common/nginx_server.hpp"
#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kp = keelson::platform;

namespace {

struct Setup
{
    keelson::Dir dir;
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<aerovane::http::KeelsonHttpd> httpd;
    std::unique_ptr<kp::ChildProcess> nginx;
    int oursPort = 0;
    int nginxPort = 0;
};
Setup* setup = nullptr;

// Seconds per request that wrk reports for the address while `poll` runs; 0 on failure.
double wrkSecondsPerRequest(const std::string& url, const std::function<void()>& poll)
{
    std::atomic<bool> done{false};
    double rate = 0;
    std::thread runner([&] {
        auto wrk = kp::ChildProcess::start({"wrk", "-t2", "-c8", "-d1s", url}, true);
        std::string line;
        while (wrk && wrk->readLine(line))
            if (line.rfind("Requests/sec:", 0) == 0)
                rate = std::atof(line.c_str() + 13);
        if (wrk)
            wrk->wait();
        done = true;
    });
    while (!done)
        poll();
    runner.join();
    return rate > 0 ? 1.0 / rate : 0;
}

void measure(benchmark::State& state, const std::string& url, const std::function<void()>& poll)
{
    for (auto _ : state) {
        const double seconds = wrkSecondsPerRequest(url, poll);
        if (seconds <= 0) {
            state.SkipWithError("wrk gave no rate");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void ours() { setup->httpd->update(0); }
void idle() { kp::sleepMilliseconds(50); }

std::string oursUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(setup->oursPort) + path; }
std::string nginxUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(setup->nginxPort) + path; }

void BM_Serve_StaticFile_Ours(benchmark::State& s) { measure(s, oursUrl("/static.txt"), ours); }
void BM_Serve_StaticFile_Nginx(benchmark::State& s) { measure(s, nginxUrl("/static.txt"), idle); }
void BM_Serve_JsonSim_Ours(benchmark::State& s) { measure(s, oursUrl("/json/sim?d=1"), ours); }
void BM_Serve_JsonSim_Nginx(benchmark::State& s) { measure(s, nginxUrl("/sim.json"), idle); }
BENCHMARK(BM_Serve_StaticFile_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Serve_StaticFile_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Serve_JsonSim_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Serve_JsonSim_Nginx)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- the JSON form of 100k nodes ----------------------------------------------------------

KSPropertyNode_ptr bigTree()
{
    static KSPropertyNode_ptr root;
    if (!root) {
        root = new KSPropertyNode;
        KSPropertyNode* top = root->getNode("big", true);
        for (int a = 0; a < 100; ++a) {
            KSPropertyNode* group = top->getNode("group", a, true);
            for (int b = 0; b < 999; ++b) {
                KSPropertyNode* leaf = group->getNode("value", b, true);
                if (b % 3 == 0)
                    leaf->setDoubleValue(a * 0.5 + b);
                else if (b % 3 == 1)
                    leaf->setIntValue(b);
                else
                    leaf->setStringValue("text");
            }
        }
    }
    return root;
}

void BM_JsonForm_100k_Ours(benchmark::State& state)
{
    const KSPropertyNode* top = bigTree()->getNode("big");
    for (auto _ : state)
        benchmark::DoNotOptimize(aerovane::http::nodeToJsonString(false, top, 2).size());
}
BENCHMARK(BM_JsonForm_100k_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The floor: every item the form holds, taken from a list prepared before the clock runs.
struct Flat
{
    std::string path, name, text;
    int type, index, children;
    double number;
    bool hasValue;
    std::vector<int> kids;
};

void flatten(const KSPropertyNode* node, const std::string& path, std::vector<Flat>& out)
{
    const int at = int(out.size());
    out.push_back({path, node->getNameString(), node->getStringValue(), node->getType(), node->getIndex(),
                   node->nChildren(), node->getDoubleValue(), node->hasValue(), {}});
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        out[at].kids.push_back(int(out.size()));
        flatten(child, path + "/" + child->getDisplayName(true), out);
    }
}

cJSON* build(const std::vector<Flat>& list, int at)
{
    const Flat& f = list[at];
    cJSON* o = cJSON_CreateObject();
    cJSON_AddItemToObjectCS(o, "path", cJSON_CreateString(f.path.c_str()));
    cJSON_AddItemToObjectCS(o, "name", cJSON_CreateString(f.name.c_str()));
    if (f.hasValue)
        cJSON_AddItemToObjectCS(o, "value", f.type == KSPropertyNode::STRING ? cJSON_CreateString(f.text.c_str())
                                                                           : cJSON_CreateNumber(f.number));
    cJSON_AddItemToObjectCS(o, "type", cJSON_CreateString(aerovane::http::jsonTypeName(f.type)));
    cJSON_AddItemToObjectCS(o, "index", cJSON_CreateNumber(f.index));
    cJSON_AddItemToObjectCS(o, "nChildren", cJSON_CreateNumber(f.children));
    if (!f.kids.empty()) {
        cJSON* array = cJSON_CreateArray();
        for (int kid : f.kids)
            cJSON_AddItemToArray(array, build(list, kid));
        cJSON_AddItemToObjectCS(o, "children", array);
    }
    return o;
}

void BM_JsonForm_100k_CJsonFromList(benchmark::State& state)
{
    std::vector<Flat> list;
    flatten(bigTree()->getNode("big"), "/big", list);
    for (auto _ : state) {
        cJSON* json = build(list, 0);
        char* text = cJSON_PrintUnformatted(json);
        benchmark::DoNotOptimize(std::string(text).size());
        cJSON_free(text);
        cJSON_Delete(json);
    }
}
BENCHMARK(BM_JsonForm_100k_CJsonFromList)->Unit(benchmark::kMillisecond)->Repetitions(5);

bool start(Setup& s)
{
    s.dir = keelson::Dir::tempDir("http-server-bench");
    s.dir.setRemoveOnDestroy();
    const std::string root = s.dir.path().utf8Str();
    const std::string www = root + "/www";
    keelson::Dir(KSPath(www)).create(0755);
    std::ofstream(www + "/static.txt") << std::string(4096, 'x');

    s.globals = std::make_unique<AVGlobals>();
    theGlobalState = s.globals.get();
    for (int i = 0; i < 40; ++i)
        avSetDouble("/sim/item[" + std::to_string(i) + "]/value", i * 1.5);
    avSetString("/sim/av-root", www);
    avSetString("/sim/http/options/listening-port", "0");
    avSetString("/sim/http/uri-handler/json", "/json/");
    s.httpd = aerovane::http::KeelsonHttpd::create(avGetNode("/sim/http"));
    s.httpd->init();
    if (!s.httpd->server())
        return false;
    s.oursPort = s.httpd->server()->port();
    std::ofstream(www + "/sim.json") << aerovane::http::nodeToJsonString(false, avGetNode("/sim"), 1);

    s.nginxPort = kstest::freeLoopbackPort(true);
    s.nginx = keelson::bench::startNginx(root, www, s.nginxPort);
    return s.nginx != nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // The server runs in the simulator's process, under its heap policy. Left to the
    // allocator's own thresholds, the JSON form's text of megabytes came from fresh mapped
    // pages in the first runs and from the heap once a freed block had raised the threshold:
    // its runs fell from 235 to 77 ms within one program, and the median with them.
    keelson::platform::applyHeapPolicy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Setup s;
    setup = &s;
    if (!start(s)) {
        std::fprintf(stderr, "http-server-bench: a server did not start\n");
        return 1;
    }
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_Serve_StaticFile_Ours", "BM_Serve_StaticFile_Nginx", "httpd: 4 KB static file, wrk -t2 -c8 keep-alive",
         "nginx, one worker", 1.0},
        {"BM_Serve_JsonSim_Ours", "BM_Serve_JsonSim_Nginx", "httpd: /json/sim?d=1, wrk -t2 -c8 keep-alive",
         "nginx, one worker, the same bytes as a file", 1.0},
        {"BM_JsonForm_100k_Ours", "BM_JsonForm_100k_CJsonFromList", "JSON form of a 100k-node subtree",
         "cJSON from a list walked beforehand", 1.1},
    });
    benchmark::Shutdown();
    s.httpd->unbind();
    s.httpd = nullptr;
    theGlobalState = nullptr;
    return 0;
}
