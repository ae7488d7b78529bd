// The navigation-database handler's range query (every VOR, NDB and DME within 200 NM of
// 41 N 87 W, the densest such circle of data/Navaids/nav.dat.gz, answered as a GeoJSON
// FeatureCollection) against the same query over the same cache file in the sqlite3
// command-line shell, which selects by the stored cartesian positions and builds the JSON
// with json_group_array. Both run as a request would: ours inside the running program (the
// loaded objects kept), the shell started for each query.

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "src/Network/http/navdb_uri_handler.hpp"

#include "keelson/math/vec3.hpp"
#include "keelson/platform/child_process.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr double kLat = 41.0, kLon = -87.0, kRangeNm = 200.0;

struct World : bench::NavCacheFixture {
    int navaids = 0;
    World() : NavCacheFixture("navdb-bench")
    {
        navaids = loadNavaids([](int code) {
            switch (code) {
            case 2:
                return AVPositioned::NDB;
            case 3:
                return AVPositioned::VOR;
            case 12:
            case 13:
                return AVPositioned::DME;
            default:
                return AVPositioned::INVALID;
            }
        });
    }
};

World& world()
{
    static World w;
    return w;
}

class NoConnection : public aerovane::http::Connection
{
public:
    void write(const char*, std::size_t) override {}
};

void BM_NavdbRange_Handler(benchmark::State& state)
{
    world();
    aerovane::http::NavdbUriHandler handler("/navdb");
    aerovane::http::HTTPRequest request;
    request.method = "GET";
    request.uri = "/navdb";
    request.parameters = aerovane::http::parseQuery("q=findWithinRange&lat=41&lon=-87&range=200&type=vor,ndb,dme");
    NoConnection connection;
    std::size_t bytes = 0;
    for (auto _ : state) {
        aerovane::http::HTTPResponse response;
        handler.handleRequest(request, response, connection);
        bytes = response.content.size();
        benchmark::DoNotOptimize(response.content.data());
    }
    state.counters["bytes"] = double(bytes);
}

std::string referenceQuery()
{
    const KSVec3<double> centre = KSVec3<double>::fromGeod(KSGeod::fromDeg(kLon, kLat));
    const double range = kRangeNm * 1852.0;
    char sql[2048];
    std::snprintf(sql, sizeof sql,
                  "SELECT json_object('type','FeatureCollection','features',json_group_array(json_object("
                  "'type','Feature',"
                  "'geometry',json_object('type','Point','coordinates',json_array(lon,lat,elev_m)),"
                  "'properties',json_object('name',name,'id',ident,'type',"
                  "CASE type WHEN 10 THEN 'NDB' WHEN 11 THEN 'VOR' ELSE 'DME' END,'elevation-m',elev_m,"
                  "'range_nm',range_nm,'frequency',freq/100.0),"
                  "'id',ident))) FROM positioned JOIN navaid ON navaid.rowid=positioned.rowid "
                  "WHERE type IN (10,11,18) AND "
                  "(cart_x-(%.17g))*(cart_x-(%.17g))+(cart_y-(%.17g))*(cart_y-(%.17g))+(cart_z-(%.17g))*(cart_z-(%.17g))"
                  "<=%.17g;",
                  centre.x(), centre.x(), centre.y(), centre.y(), centre.z(), centre.z(), range * range);
    return sql;
}

void BM_NavdbRange_Sqlite3Shell(benchmark::State& state)
{
    World& w = world();
    const std::string file = w.cache->path().utf8Str();
    const std::string sql = referenceQuery();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto shell = keelson::platform::ChildProcess::start({"sqlite3", "-readonly", file, sql}, true);
        std::string line, all;
        while (shell && shell->readLine(line))
            all += line;
        if (shell)
            shell->wait();
        bytes = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["bytes"] = double(bytes);
}

BENCHMARK(BM_NavdbRange_Handler)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
// The shell's work is in its own process: real time sets the trial count.
BENCHMARK(BM_NavdbRange_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    const int rc = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_NavdbRange_Handler", "BM_NavdbRange_Sqlite3Shell", "navdb findWithinRange 200 NM as GeoJSON",
          "sqlite3 shell with json_group_array", 1.0}});
    world().cache.reset();
    return rc;
}
