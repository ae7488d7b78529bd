// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include "src/Launcher/aircraft/local_aircraft_cache.hpp"

#include "src/Launcher/aircraft/aircraft_scan.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace {
// The owner sits behind a function so that instance() can fill it and destroyInstance() can empty
// it; a later instance() call then builds a fresh cache with no folders and no items.
std::unique_ptr<LocalAircraftCache>& cacheOwner()
{
    static std::unique_ptr<LocalAircraftCache> owner;
    return owner;
}
} // namespace

LocalAircraftCache* LocalAircraftCache::instance()
{
    auto& owner = cacheOwner();
    if (!owner)
        owner.reset(new LocalAircraftCache);
    return owner.get();
}

void LocalAircraftCache::destroyInstance()
{
    cacheOwner().reset();
}

LocalAircraftCache::LocalAircraftCache() = default;

LocalAircraftCache::~LocalAircraftCache()
{
    // The scan thread must be joined before the members go: destroying a QThread that still runs
    // aborts the program.
    abandonCurrentScan();
}

void LocalAircraftCache::setAircraftPaths(const QStringList& paths)
{
    // The comparison heeds order, so the same folders in another order count as a change and empty
    // the items.
    if (paths == m_aircraftPaths)
        return;
    m_items.clear();
    Q_EMIT cleared();
    m_aircraftPaths = paths;
    PathList folders;
    for (const QString& path : paths)
        folders.push_back(KSPath::fromUtf8(path.toStdString()));
    m_otherDirs->setAircraftPaths(folders);
}

void LocalAircraftCache::startScan()
{
    // The old scan is joined before the items are emptied, so none of its batches can land in the
    // new list. Listeners get scanStarted() here, not cleared().
    abandonCurrentScan();
    m_items.clear();
    QStringList folders = m_aircraftPaths;
    // Without the global state only the user's folders are scanned; with it, the simulator's
    // folders and the data folder's "Aircraft" follow them.
    if (theGlobalState) {
        for (const KSPath& path : theGlobalState->getAircraftPaths())
            folders.append(QString::fromStdString(path.utf8Str()));
        folders.append(QString::fromStdString((theGlobalState->getDataRoot() / "Aircraft").utf8Str()));
    }
    m_scanThread = std::make_unique<AircraftScanThread>(folders);
    connect(m_scanThread.get(), &QThread::finished, this, &LocalAircraftCache::onScanFinished);
    connect(m_scanThread.get(), &AircraftScanThread::addedItems, this, &LocalAircraftCache::onScanResults,
            Qt::QueuedConnection);
    m_scanThread->start();
    Q_EMIT scanStarted();
}

void LocalAircraftCache::abandonCurrentScan()
{
    if (!m_scanThread)
        return;
    // A notification already queued can still arrive after this; the sender checks in
    // onScanResults() and onScanFinished() then drop it.
    disconnect(m_scanThread.get(), nullptr, this, nullptr);
    m_scanThread->abandon();
    // The thread stops at its next file; it is joined before it goes, never destroyed running.
    m_scanThread->wait();
    m_scanThread.reset();
}

void LocalAircraftCache::onScanResults()
{
    if (!m_scanThread || sender() != m_scanThread.get())
        return;
    const QVector<AircraftRecordPtr> taken = m_scanThread->takeItems();
    if (taken.isEmpty())
        return;
    m_items += taken;
    Q_EMIT addedItems(taken.size());
}

void LocalAircraftCache::onScanFinished()
{
    if (!m_scanThread || sender() != m_scanThread.get())
        return;
    onScanResults(); // a batch whose notification is still queued behind this one
    // finished() is emitted from the thread shortly before it really ends, hence the join. The
    // thread is gone before scanCompleted(), so slots of that signal find isScanning() false and
    // may read set files.
    m_scanThread->wait();
    m_scanThread.reset();
    qInfo() << "aircraft scan completed:" << m_items.size() << "aircraft";
    Q_EMIT scanCompleted();
}

int LocalAircraftCache::indexOfUri(const QUrl& uri) const
{
    const QString path = uri.toLocalFile();
    if (path.isEmpty())
        return -1;
    for (int i = 0; i < m_items.size(); ++i) {
        // A variant's file yields its principal's position: with items A and B, where B has
        // variant B2, the address of B2 gives 1.
        if (m_items[i]->setFilePath == path || m_items[i]->indexOfVariantUri(uri) >= 0)
            return i;
    }
    return -1;
}

AircraftRecordPtr LocalAircraftCache::itemForUri(const QUrl& uri) const
{
    // For an unknown address the index is -1, and value() turns that into a null record instead of
    // reading out of range.
    return m_items.value(indexOfUri(uri));
}

LocalAircraftCache::SetFileReadResult LocalAircraftCache::readSetFileProperties(const QString& setFile,
                                                                                KSPropertyNode* node)
{
    if (m_scanThread)
        return ReadRetryLater;
    const QFileInfo file(setFile);
    // For /hangar/c172/c172-set.xml the aircraft folder is /hangar/c172 and the collection folder
    // /hangar. The registration is a local, so this provider serves just the one read.
    auto provider = std::make_shared<ScanDirProvider>();
    provider->setAircraftDir(KSPath::fromUtf8(file.absolutePath().toStdString()));
    provider->setCollectionDir(KSPath::fromUtf8(QFileInfo(file.absolutePath()).absolutePath().toStdString()));
    const ProviderRegistration registration(provider);
    setThreadReportXmlErrors(false);
    SetFileReadResult result = ReadFailed;
    try {
        readProperties(KSPath::fromUtf8(setFile.toStdString()), node);
        result = ReadOk;
    } catch (const ks_exception& e) {
        qWarning() << "Problems occurred while parsing" << setFile << "\n\t"
                   << QString::fromStdString(e.getFormattedMessage());
    } catch (const std::string& e) {
        qWarning() << "Problems occurred while parsing" << setFile << "\n\t" << QString::fromStdString(e);
    }
    setThreadReportXmlErrors(true);
    return result;
}

// Looks exactly one level down: a collection folder /hangar with /hangar/c172/c172-set.xml gives
// true, while /hangar/c172 itself does not count by its own set file. A folder that does not exist
// has no entries and gives false.
bool LocalAircraftCache::looksLikeAircraftFolder(const QString& folder)
{
    // Every subfolder is looked at: a collection's first aircraft may sort late.
    const QFileInfoList subfolders = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& sub : subfolders) {
        if (!QDir(sub.absoluteFilePath()).entryList({QStringLiteral("*-set.xml")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}
