// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"

#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include "src/Main/crash_report.hpp"

#include <QDataStream>
#include <QDebug>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>

#include <string>

namespace {

// The smallest record form: an empty path, a null time and the excluded flag.
constexpr qint64 kSmallestRecordBytes = 4 + 13 + 1;

QStringList distinctFolders(const QStringList& folders)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(folder);
    }
    return result;
}

} // namespace

QVector<AircraftRecordPtr> decodeAircraftCache(const QByteArray& value)
{
    QVector<AircraftRecordPtr> records;
    if (value.isEmpty())
        return records;
    QDataStream in(value);
    qint32 version = 0;
    quint32 count = 0;
    in >> version >> count;
    if (in.status() != QDataStream::Ok || version != kAircraftCacheVersion)
        return records;
    // A damaged count must not drive the reading: each record takes some bytes.
    const qint64 left = value.size() - in.device()->pos();
    if (qint64(count) > left / kSmallestRecordBytes) {
        qWarning() << "aircraft cache: stored count" << count << "exceeds its data; scanning afresh";
        return records;
    }
    records.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        auto record = AircraftRecordPtr::create();
        record->readFromStream(in);
        if (in.status() != QDataStream::Ok) {
            qWarning() << "aircraft cache: stored value does not read; scanning afresh";
            return {};
        }
        records.append(record);
    }
    return records;
}

QByteArray encodeAircraftCache(const QMap<QString, AircraftRecordPtr>& records)
{
    QByteArray value;
    QDataStream out(&value, QIODevice::WriteOnly);
    out << kAircraftCacheVersion << qint32(records.size());
    for (const AircraftRecordPtr& record : records)
        record->writeToStream(out);
    return value;
}

AircraftScanThread::AircraftScanThread(const QStringList& folders)
    : scanFolders(distinctFolders(folders))
{
}

AircraftScanThread::~AircraftScanThread()
{
    // Never destroy a running thread: stop it and wait for it.
    abandoned = true;
    wait();
}

QVector<AircraftRecordPtr> AircraftScanThread::takeItems()
{
    QVector<AircraftRecordPtr> items;
    QMutexLocker guard(&lock);
    items.swap(pendingItems);
    return items;
}

void AircraftScanThread::run()
{
    addCrashReportBreadcrumb("AircraftScan started", "info");
    readCachedRecords();
    // Users' aircraft files are theirs to fix: their XML errors are no program fault.
    setThreadReportXmlErrors(false);
    for (const QString& folder : scanFolders) {
        provider->setCollectionDir(KSPath::fromUtf8(folder.toStdString()));
        scanCollectionFolder(QDir(folder));
        if (abandoned)
            return;
    }
    writeCachedRecords();
    addCrashReportBreadcrumb("AircraftScan finished", "info");
}

void AircraftScanThread::readCachedRecords()
{
    QSettings settings;
    const QByteArray value = settings.value(kAircraftCacheKey).toByteArray();
    storedValue = value;
    for (const AircraftRecordPtr& record : decodeAircraftCache(value)) {
        if (record->setFilePath.isEmpty())
            continue;
        const QDateTime modified = fileModificationTime(record->setFilePath);
        if (modified.isValid() && modified == record->fileModified)
            cachedRecords.insert(record->setFilePath, record);
    }
}

void AircraftScanThread::writeCachedRecords()
{
    // A scan that met exactly the stored records leaves the settings file alone.
    const QByteArray value = encodeAircraftCache(seenRecords);
    if (value == storedValue)
        return;
    QSettings settings;
    settings.setValue(kAircraftCacheKey, value);
}

void AircraftScanThread::scanCollectionFolder(const QDir& folder)
{
    const QFileInfoList subfolders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& sub : subfolders) {
        const QDir aircraftDir(sub.absoluteFilePath());
        provider->setAircraftDir(KSPath::fromUtf8(sub.absoluteFilePath().toStdString()));
        QMap<QString, AircraftRecordPtr> principals;
        QVector<AircraftRecordPtr> variants;
        // The suffix is tested here: a name filter would compile a pattern per folder.
        const QFileInfoList files = aircraftDir.entryInfoList(QDir::Files, QDir::NoSort);
        for (const QFileInfo& file : files) {
            if (!file.fileName().endsWith(QLatin1String("-set.xml"), Qt::CaseInsensitive))
                continue;
            const QString path = file.absoluteFilePath();
            try {
                AircraftRecordPtr record = cachedRecords.value(path);
                if (!record) {
                    record = AircraftRecordPtr::create();
                    if (!record->readFromSetFile(aircraftDir, path))
                        continue;
                }
                seenRecords.insert(path, record);
                if (record->excludedFromGui)
                    continue;
                if (record->isPrimary)
                    principals.insert(record->setFileBaseName(), record);
                else
                    variants.append(record);
            } catch (const ks_exception& e) {
                qWarning() << "Problems occurred while parsing" << path << "(skipping)\n\t"
                           << QString::fromStdString(e.getFormattedMessage());
                continue;
            } catch (const std::string& e) {
                qWarning() << "Problems occurred while parsing" << path << "(skipping)\n\t"
                           << QString::fromStdString(e);
                continue;
            }
            if (abandoned)
                return;
        }
        for (const AircraftRecordPtr& variant : variants) {
            if (AircraftRecordPtr principal = principals.value(variant->variantOf))
                principal->variants.append(variant);
            else
                qWarning() << "can't find principal aircraft " << variant->variantOf << " for variant:"
                           << variant->setFilePath;
        }
        bool waiting = false;
        {
            QMutexLocker guard(&lock);
            for (const AircraftRecordPtr& principal : principals)
                pendingItems.append(principal);
            waiting = !pendingItems.isEmpty();
        }
        if (waiting)
            Q_EMIT addedItems();
    }
}
