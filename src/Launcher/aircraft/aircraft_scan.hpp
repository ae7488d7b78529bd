#pragma once
// The aircraft scan: walks collection folders (one subfolder per aircraft, one "-set.xml"
// per variant) on a worker thread, reuses the records of the "aircraft-cache" settings
// value whose file is unchanged, links variants to their principal in the same subfolder
// and hands principals over in one batch per subfolder.
//
// The main thread constructs the thread with its own copy of the folder list, takes batches
// with takeItems() on addedItems(), may set abandon() and must wait() before destroying it.
// Everything else runs on the worker. An abandoned scan writes nothing back, nor does one
// that met exactly the stored records.

#include "src/Launcher/aircraft/aircraft_providers.hpp"
#include "src/Launcher/aircraft/aircraft_record.hpp"

#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

/// The settings key of the stored records and its format version.
inline constexpr const char* kAircraftCacheKey = "aircraft-cache";
inline constexpr qint32 kAircraftCacheVersion = 13;

class AircraftScanThread : public QThread {
    Q_OBJECT
public:
    /// Folders named more than once are scanned once, at their first place.
    explicit AircraftScanThread(const QStringList& folders);
    ~AircraftScanThread() override;

    /// Principals found since the last call (main thread).
    QVector<AircraftRecordPtr> takeItems();
    /// Asks the scan to stop at the next file (main thread).
    void abandon() { abandoned = true; }

    /// Reads and writes the stored value (worker thread; public for the probe and tests).
    void readCachedRecords();
    void writeCachedRecords();
    void scanCollectionFolder(const QDir& folder);

Q_SIGNALS:
    void addedItems();

protected:
    void run() override;

private:
    QMutex lock;
    const QStringList scanFolders;
    QVector<AircraftRecordPtr> pendingItems;
    QMap<QString, AircraftRecordPtr> cachedRecords;  // the stored records by path, as read
    QMap<QString, AircraftRecordPtr> seenRecords;
    QByteArray storedValue;  // as read at the start
    bool storedValueIsExact = false;    // it holds exactly cachedRecords, compressed
    bool onlyStoredRecordsSeen = true;  // no record met so far was read from its file
    std::atomic<bool> abandoned{false};
    // Lets the files being read name their aircraft's and its siblings' files.
    const std::shared_ptr<ScanDirProvider> provider = std::make_shared<ScanDirProvider>();
    const ProviderRegistration registration{provider};
};

/// The aircraft folders of a collection folder as the scan walks them: absolute paths of its
/// subfolders (links to folders included, hidden ones left out) in QDir's default order, the
/// names compared without regard to case. Exposed for tests.
QStringList aircraftFolderPaths(const QDir& collection);

/// Decodes a stored value into records (an empty list for a value that does not read, with a
/// warning): the settings' text of the compressed records, or the bare records as earlier
/// versions kept them. Exposed for tests and benchmarks.
QVector<AircraftRecordPtr> decodeAircraftCache(const QByteArray& value);
/// The bare records: version, count, then each record in ascending path order.
QByteArray encodeAircraftCache(const QMap<QString, AircraftRecordPtr>& records);
/// The value the scan stores in the settings: the bare records compressed (qCompress) as base64
/// text, which the INI file keeps as it stands. The bare bytes, mostly UTF-16 texts, would be
/// escaped one by one at about twice their size on every write and read of the settings.
QByteArray aircraftCacheSettingsValue(const QMap<QString, AircraftRecordPtr>& records);
