// The launcher's aircraft scan over 10,000 aircraft folders written here, each with one
// "-set.xml", against plain walks of the same tree:
//  - cold (no stored records): the scan thread reading every file and storing the records,
//    against a walk reading and parsing each file with readProperties and then, as the scan
//    must keep what it read, writing the same records to a plain QDataStream file;
//  - warm (every record stored and unchanged): the scan thread, against a walk doing one
//    stat per file;
//  - the stored "aircraft-cache" value of 10,000 records written to the settings and read
//    back, against the same records written to a plain QDataStream file and read back.
// The settings are an INI file in a temporary folder, as the launcher's are in its user
// folder.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kAircraft = 10000;

struct World {
    World()
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        static int argc = 1;
        static char name[] = "aircraft_scan_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        tmp = keelson::Dir::tempDir("aircraft-scan-bench");
        tmp.setRemoveOnDestroy();
        QCoreApplication::setOrganizationName(QStringLiteral("Aerovane"));
        QCoreApplication::setApplicationName(QStringLiteral("AircraftScanBench"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((tmp.path() / "settings").utf8Str()));
        collection = tmp.path() / "Aircraft";
        for (int i = 0; i < kAircraft; ++i) {
            const std::string id = "craft" + std::to_string(i);
            keelson::Dir(collection / id).create();
            std::ofstream(((collection / id) / (id + "-set.xml")).utf8Str())
                << "<?xml version=\"1.0\"?>\n<PropertyList>\n <sim>\n  <description>Aircraft " << i
                << "</description>\n  <author>Bench Works</author>\n"
                   "  <long-description>A two-seat trainer with a fixed gear and a high wing.</long-description>\n"
                   "  <rating><FDM>3</FDM><systems>2</systems><cockpit>4</cockpit><model>3</model></rating>\n"
                   "  <tags><tag>trainer</tag><tag>high-wing</tag><tag>fixed-gear</tag></tags>\n"
                   "  <minimum-av-version>0.1</minimum-av-version>\n"
                   "  <previews><preview><type>exterior</type><path>Previews/one.png</path></preview></previews>\n"
                   " </sim>\n</PropertyList>\n";
        }
        folder = QString::fromStdString(collection.utf8Str());
    }
    std::unique_ptr<QCoreApplication> app;
    keelson::Dir tmp;
    KSPath collection;
    QString folder;
};

World& world()
{
    static World w;
    return w;
}

int scanOnce()
{
    AircraftScanThread thread({world().folder});
    thread.start();
    thread.wait();
    return thread.takeItems().size();
}

// The records a complete scan stores.
const QMap<QString, AircraftRecordPtr>& storedRecords()
{
    static const QMap<QString, AircraftRecordPtr> records = [] {
        scanOnce();
        QMap<QString, AircraftRecordPtr> map;
        for (const AircraftRecordPtr& r : decodeAircraftCache(QSettings().value(kAircraftCacheKey).toByteArray()))
            map.insert(r->setFilePath, r);
        return map;
    }();
    return records;
}

// The records written to a plain QDataStream file, as a store with no format of its own would.
void writePlainRecordsFile(const QString& path, const QMap<QString, AircraftRecordPtr>& records)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QDataStream out(&file);
    out << qint32(records.size());
    for (const AircraftRecordPtr& r : records)
        r->writeToStream(out);
}

// The cold scan and its walk are read from one loop (PairedRuns): each iteration runs the scan
// and the walk, one right after the other, which of them first taking turns from one loop to
// the next. Run apart, each side's three runs could fall in a slow stretch of the machine
// (its disk's writeback, a neighbour's busy second) that the other side's missed. Before its
// loop the pair reads the tree once (the stored records), so that neither side's first run
// meets the files just written.
keelson::bench::PairedRuns& coldRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double coldScanSeconds(std::string& error)
{
    // A scan with no stored records: the settings lose them before the clock starts.
    QSettings().remove(QString::fromLatin1(kAircraftCacheKey));
    QSettings().sync();
    const auto start = std::chrono::steady_clock::now();
    const int found = scanOnce();
    const double seconds = keelson::bench::secondsSince(start);
    if (found != kAircraft)
        error = "the scan missed aircraft";
    return seconds;
}

double readPropertiesWalkSeconds(std::string& error)
{
    World& w = world();
    const auto& records = storedRecords();
    const QString path = QString::fromStdString((w.tmp.path() / "walked.bin").utf8Str());
    const auto start = std::chrono::steady_clock::now();
    int read = 0;
    for (const KSPath& sub : keelson::Dir(w.collection).children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots))
        for (const KSPath& file : keelson::Dir(sub).children(keelson::Dir::FilterFiles, "*-set.xml")) {
            KSPropertyNode_ptr root = new KSPropertyNode;
            readProperties(file, root.get());
            read += root->getChild("sim") != nullptr;
        }
    writePlainRecordsFile(path, records);
    const double seconds = keelson::bench::secondsSince(start);
    if (read != kAircraft)
        error = "the walk missed files";
    return seconds;
}

void coldSide(benchmark::State& state, bool scan)
{
    world();
    storedRecords();
    coldRuns().run(state, scan, coldScanSeconds, readPropertiesWalkSeconds);
}

void BM_AircraftScan_Cold(benchmark::State& state) { coldSide(state, true); }
void BM_ReadPropertiesWalk(benchmark::State& state) { coldSide(state, false); }

void BM_AircraftScan_Warm(benchmark::State& state)
{
    world();
    scanOnce(); // every record stored
    for (auto _ : state)
        if (scanOnce() != kAircraft)
            state.SkipWithError("the scan missed aircraft");
}

void BM_StatWalk(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const KSPath& sub : keelson::Dir(w.collection).children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots))
            for (const KSPath& file : keelson::Dir(sub).children(keelson::Dir::FilterFiles, "*-set.xml"))
                sum += file.modTime();
        benchmark::DoNotOptimize(sum);
    }
}

void BM_AircraftCacheValue_WriteRead(benchmark::State& state)
{
    world();
    const auto& records = storedRecords();
    for (auto _ : state) {
        {
            QSettings settings;
            settings.setValue(QString::fromLatin1(kAircraftCacheKey), aircraftCacheSettingsValue(records));
            settings.sync();
        }
        if (decodeAircraftCache(QSettings().value(kAircraftCacheKey).toByteArray()).size() != records.size())
            state.SkipWithError("records lost");
    }
}

void BM_PlainDataStreamFile_WriteRead(benchmark::State& state)
{
    World& w = world();
    const auto& records = storedRecords();
    const QString path = QString::fromStdString((w.tmp.path() / "records.bin").utf8Str());
    for (auto _ : state) {
        writePlainRecordsFile(path, records);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QDataStream in(&file);
        qint32 count = 0;
        in >> count;
        QVector<AircraftRecordPtr> back;
        for (qint32 i = 0; i < count; ++i) {
            auto r = AircraftRecordPtr::create();
            r->readFromStream(in);
            back.append(r);
        }
        if (back.size() != records.size())
            state.SkipWithError("records lost");
    }
}

} // namespace

BENCHMARK(BM_AircraftScan_Cold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_ReadPropertiesWalk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(7);
BENCHMARK(BM_AircraftScan_Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_StatWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_AircraftCacheValue_WriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_PlainDataStreamFile_WriteRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_AircraftScan_Cold", "BM_ReadPropertiesWalk", "cold scan of 10,000 aircraft folders",
         "a walk parsing each set file with readProperties, then writing the records to a plain file", 1.5, {}, true},
        {"BM_AircraftScan_Warm", "BM_StatWalk", "warm scan of 10,000 aircraft folders", "a walk with one stat per file", 2.0},
        {"BM_AircraftCacheValue_WriteRead", "BM_PlainDataStreamFile_WriteRead",
         "the aircraft-cache value of 10,000 records written and read", "a plain QDataStream file of the records", 1.5},
    });
}
