#pragma once
// The background loader of the launcher maps' lines: coastlines, river and lake centre
// lines, lake outlines and urban areas, read from the shapefiles of the data folder's
// "Geodata" folder on a worker thread while the launcher opens, then handed to the spatial
// index on the main thread in batches, a pause between two, so that the launcher's event
// loop keeps running meanwhile. The object deletes itself after the last batch.
//
// A missing file is skipped: the maps then lack that layer. A file that does not read as a
// shapefile (or cannot be opened) is logged with its path and reason and adds nothing; the
// other files still load. Anything else thrown on the worker thread is logged and ends the
// reading there; the lines read until then are still handed over.
//
// Threads: construct, start, abandon and destroy on the main thread (the thread the object
// lives on). run() reads the files into parsedLines on the worker thread and touches nothing
// else; the main thread reads parsedLines only after the thread's finished signal. Destroying
// a loader that is still reading asks it to stop after the file under way and waits for it.

#include "src/Navaids/polyline.hpp"

#include "keelson/misc/path.hpp"

#include <QThread>

#include <functional>
#include <string>

namespace aerovane::launcher {

class NaturalEarthDataLoaderThread : public QThread
{
    Q_OBJECT
public:
    using BatchInsert = std::function<void(const PolyLineList&)>;
    static constexpr size_t kBatchSize = 100;
    static constexpr int kBatchIntervalMs = 50;

    /// The launcher's loader: the data folder's "Geodata", batches into the spatial index.
    NaturalEarthDataLoaderThread();
    /// A loader of `folder`'s files whose batches go to `insert`, `intervalMs` apart.
    NaturalEarthDataLoaderThread(KSPath folder, BatchInsert insert, int intervalMs);
    ~NaturalEarthDataLoaderThread() override;

    /// No further batch is handed over (the launcher closed to fly or to quit).
    void abandon() { abandoned = true; }
    bool isAbandoned() const { return abandoned; }
    /// Lines read (main thread: only once finished).
    size_t parsedCount() const { return parsedLines.size(); }
    size_t insertedLineCount() const { return insertedCount; }

protected:
    void run() override;

private Q_SLOTS:
    void onFinished();

private:
    void loadShapeFile(const std::string& name, PolyLine::Type type, bool closed);

    KSPath _folder;
    BatchInsert _insert;
    int _intervalMs;
    PolyLineList parsedLines;
    size_t insertedCount = 0;
    bool abandoned = false;
};

} // namespace aerovane::launcher
