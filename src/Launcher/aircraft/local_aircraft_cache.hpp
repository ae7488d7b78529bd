#pragma once
// The launcher's one catalogue of locally installed aircraft: the user's aircraft folders,
// the scan thread reading them (with the simulator's aircraft folders and the data folder's
// "Aircraft"), the principal records handed over so far, and lookups by position and URL.
// While it lives, resources "Aircraft/<name>/..." resolve in the user's aircraft folders.
// Main thread only; the scan reaches it through queued notifications.

#include "src/Launcher/aircraft/aircraft_providers.hpp"
#include "src/Launcher/aircraft/aircraft_record.hpp"

#include <QObject>

#include <memory>

class AircraftScanThread;
class KSPropertyNode;

class LocalAircraftCache : public QObject {
    Q_OBJECT
public:
    enum AircraftStatus {
        AircraftOk = ::AircraftOk,
        AircraftUnmaintained = ::AircraftUnmaintained,
        AircraftNeedsNewerSimulator = ::AircraftNeedsNewerSimulator,
        AircraftNeedsOlderSimulator = ::AircraftNeedsOlderSimulator,
    };
    Q_ENUM(AircraftStatus)
    enum PackageStatus {
        PackageNotInstalled = 0,
        PackageInstalled,
        PackageUpdateAvailable,
        PackageQueued,
        PackageDownloading,
        NotPackaged,
        PackageInstallFailed,
    };
    Q_ENUM(PackageStatus)
    enum SetFileReadResult { ReadOk = 0, ReadFailed = 1, ReadRetryLater = 2 };

    static LocalAircraftCache* instance();
    static void destroyInstance();
    ~LocalAircraftCache() override;

    /// Replaces the user's folders; a changed list empties the items (cleared()). No scan.
    void setAircraftPaths(const QStringList& paths);
    QStringList aircraftPaths() const { return m_aircraftPaths; }
    /// Abandons any running scan and scans everything again.
    void startScan();
    /// Stops a running scan (it is joined) without scanCompleted().
    void abandonCurrentScan();
    bool isScanning() const { return m_scanThread != nullptr; }

    QVector<AircraftRecordPtr> allItems() const { return m_items; }
    int itemCount() const { return m_items.size(); }
    AircraftRecordPtr itemAt(int index) const { return m_items.value(index); }
    /// Position of the principal whose file, or one of whose variants' files, is `uri`'s.
    int indexOfUri(const QUrl& uri) const;
    AircraftRecordPtr itemForUri(const QUrl& uri) const;

    /// Reads one set file into `node` outside any scan (ReadRetryLater while one runs).
    SetFileReadResult readSetFileProperties(const QString& setFile, KSPropertyNode* node);
    /// Whether some subfolder of `folder` holds a "-set.xml" file.
    static bool looksLikeAircraftFolder(const QString& folder);

Q_SIGNALS:
    void scanStarted();
    void scanCompleted();
    void cleared();
    void addedItems(int count);

private Q_SLOTS:
    void onScanResults();
    void onScanFinished();

private:
    LocalAircraftCache();

    QStringList m_aircraftPaths;
    std::unique_ptr<AircraftScanThread> m_scanThread;
    QVector<AircraftRecordPtr> m_items;
    const std::shared_ptr<OtherAircraftDirsProvider> m_otherDirs = std::make_shared<OtherAircraftDirsProvider>();
    const ProviderRegistration m_otherDirsRegistration{m_otherDirs};
};
