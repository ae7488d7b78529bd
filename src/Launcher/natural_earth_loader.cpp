/*
 * Reads map line files on a worker thread and then hands the lines to an insert function in
 * batches on the thread that owns the object. run() fills parsedLines; the finished signal starts
 * onFinished(), which calls itself again by timer until everything is inserted and then deletes
 * the object. parsedLines needs no lock between the two, because the reading has ended before the
 * first batch.
 */
#include "src/Launcher/natural_earth_loader.hpp"

#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

#include <QTimer>

#include <algorithm>
#include <exception>

namespace aerovane::launcher {

NaturalEarthDataLoaderThread::NaturalEarthDataLoaderThread()
    : NaturalEarthDataLoaderThread(theGlobalState ? theGlobalState->getDataRoot() / "Geodata" : KSPath(),
                                   [](const PolyLineList& lines) { PolyLine::addAllToOctree(lines); },
                                   kBatchIntervalMs)
{
}

NaturalEarthDataLoaderThread::NaturalEarthDataLoaderThread(KSPath folder, BatchInsert insert, int intervalMs)
    : _folder(std::move(folder)), _insert(std::move(insert)), _intervalMs(intervalMs)
{
    // The thread object belongs to the thread that made it, so the slot is queued there and does
    // not run in the worker.
    connect(this, &QThread::finished, this, &NaturalEarthDataLoaderThread::onFinished);
}

NaturalEarthDataLoaderThread::~NaturalEarthDataLoaderThread()
{
    // run() looks at the request only between files, so wait() can last as long as one file takes
    // to read.
    requestInterruption();
    wait();
}

void NaturalEarthDataLoaderThread::run()
{
    struct Layer {
        const char* file;
        PolyLine::Type type;
        bool closed;
    };
    static const Layer layers[] = {
        {"ne_10m_coastline.shp", PolyLine::COASTLINE, false},
        {"ne_10m_rivers_lake_centerlines.shp", PolyLine::RIVER, false},
        {"ne_10m_lakes.shp", PolyLine::LAKE, true},
        {"ne_10m_urban_areas.shp", PolyLine::URBAN, true},
    };
    // Nothing thrown here may leave the thread: the process would end.
    try {
        for (const Layer& layer : layers) {
            if (isInterruptionRequested())
                return;
            loadShapeFile(layer.file, layer.type, layer.closed);
        }
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: reading the map lines stopped: " << e.what());
    } catch (...) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: reading the map lines stopped by an unknown failure");
    }
}

void NaturalEarthDataLoaderThread::loadShapeFile(const std::string& name, PolyLine::Type type, bool closed)
{
    const KSPath path = _folder / name;
    if (!path.exists())
        return;
    // Caught per file, so one unreadable file does not cost the layers after it.
    try {
        SHPParser::parsePolyLines(path, type, parsedLines, closed);
    } catch (const ks_throwable& e) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: map lines of " << path.utf8Str() << " not read: " << e.getFormattedMessage());
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: map lines of " << path.utf8Str() << " not read: " << e.what());
    }
}

void NaturalEarthDataLoaderThread::onFinished()
{
    if (abandoned)
        return;
    if (insertedCount == 0)
        KS_LOG(KS_GUI, KS_INFO, "launcher: " << parsedLines.size() << " map lines read from " << _folder.utf8Str());
    // With 2,500 lines and a batch size of 1,000, say, the batches end at 1,000, 2,000 and 2,500;
    // an empty result makes one empty batch and then deletes the object.
    const size_t end = std::min(parsedLines.size(), insertedCount + kBatchSize);
    const PolyLineList batch(parsedLines.begin() + ptrdiff_t(insertedCount), parsedLines.begin() + ptrdiff_t(end));
    try {
        _insert(batch);
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_ALERT, "launcher: map lines not added to the index: " << e.what());
        deleteLater();
        return;
    }
    insertedCount = end;
    if (end == parsedLines.size()) {
        deleteLater();
        return;
    }
    // Passing this as context drops the pending call if the object is destroyed first.
    QTimer::singleShot(_intervalMs, this, &NaturalEarthDataLoaderThread::onFinished);
}

} // namespace aerovane::launcher
