// Content-hash look-ups of the texture cache: 100k cached image paths read from 4 threads at
// once, against an std::unordered_map from path to hash behind one mutex doing the same reads.
#include "bench/common/ratio_reporter.hpp"
#include "keelson/scene/model/file_hash_cache.hpp"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kPaths = 100000;

const std::vector<std::string>& paths()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> p;
        for (int i = 0; i < kPaths; ++i)
            p.push_back("/usr/share/vanesim/data/Aircraft/model" + std::to_string(i % 97) + "/Textures/texture-" +
                        std::to_string(i) + ".png");
        return p;
    }();
    return list;
}

std::string hashOf(int i)
{
    std::string h = std::to_string(i * 2654435761u);
    h.resize(40, 'a');
    return h;
}

keelson::FileHashCache& filledCache()
{
    static keelson::FileHashCache cache;
    static const bool filled = [] {
        for (int i = 0; i < kPaths; ++i)
            cache.insert(paths()[std::size_t(i)], hashOf(i));
        return true;
    }();
    (void)filled;
    return cache;
}

struct LockedMap {
    std::mutex lock;
    std::unordered_map<std::string, std::string> map;
};

LockedMap& filledMap()
{
    static LockedMap m;
    static const bool filled = [] {
        for (int i = 0; i < kPaths; ++i)
            m.map.emplace(paths()[std::size_t(i)], hashOf(i));
        return true;
    }();
    (void)filled;
    return m;
}

// Each thread walks the paths from its own start with a stride, so the threads touch
// different entries as image reads of different models do.
template <typename Lookup>
void readAll(benchmark::State& state, Lookup lookup)
{
    const std::vector<std::string>& list = paths();
    std::size_t at = std::size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            at = (at + 104729) % list.size();
            benchmark::DoNotOptimize(lookup(list[at]));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FileHashCacheGet(benchmark::State& state)
{
    keelson::FileHashCache& cache = filledCache();
    readAll(state, [&](const std::string& path) { return cache.get(path); });
}

void BM_MutexMapGet(benchmark::State& state)
{
    LockedMap& m = filledMap();
    readAll(state, [&](const std::string& path) {
        std::lock_guard guard(m.lock);
        auto it = m.map.find(path);
        return it == m.map.end() ? std::string() : it->second;
    });
}

} // namespace

BENCHMARK(BM_FileHashCacheGet)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_MutexMapGet)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_FileHashCacheGet", "BM_MutexMapGet", "texture cache hash look-ups, 100k paths, 4 threads",
          "unordered_map behind one mutex", 1.0}});
}
