// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/debug/exception.hpp"
#include "keelson/props/props.hpp"

#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include "keelson/platform/filesystem.hpp"
#include "src/Main/crash_report.hpp"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <string>
#include <vector>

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

// zlib packs at most about 1032 bytes into one.
constexpr qint64 kMostInflation = 1100;
constexpr qint64 kMostRecordBytes = qint64(1) << 30;

// The bare records of a stored text: base64 of qCompress's form (the unpacked size as a
// big-endian 32-bit number, then the zlib stream). Empty for a text that is not one; a damaged
// size is refused before it can drive an allocation.
QByteArray uncompressedRecords(const QByteArray& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& packed = decoded.decoded;
    if (!decoded || packed.size() < 5)
        return {};
    const auto* b = reinterpret_cast<const uchar*>(packed.constData());
    const qint64 size = (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
    if (size == 0 || size > kMostRecordBytes || size > qint64(packed.size()) * kMostInflation)
        return {};
    QByteArray records = qUncompress(packed);
    return records.size() == size ? records : QByteArray();
}

} // namespace

QVector<AircraftRecordPtr> decodeAircraftCache(const QByteArray& stored)
{
    QVector<AircraftRecordPtr> records;
    if (stored.isEmpty())
        return records;
    // The settings hold the records compressed, as base64 text; a value kept as the bare
    // records (their version's first byte is 0, which base64 never holds) is read as it stands.
    QByteArray value = stored;
    if (stored.at(0) != '\0') {
        value = uncompressedRecords(stored);
        if (value.isEmpty()) {
            qWarning() << "aircraft cache: stored value is no record text; scanning afresh";
            return records;
        }
    }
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
    // The bytes a QDataStream writes (version, count, each record), appended without one.
    QByteArray value;
    value.reserve(8 + records.size() * 512);
    for (const quint32 number : {quint32(kAircraftCacheVersion), quint32(records.size())}) {
        const char bytes[4] = {char(number >> 24), char(number >> 16), char(number >> 8), char(number)};
        value.append(bytes, 4);
    }
    for (const AircraftRecordPtr& record : records)
        record->appendStoredForm(value);
    return value;
}

QByteArray aircraftCacheSettingsValue(const QMap<QString, AircraftRecordPtr>& records)
{
    // The fastest level: the records' UTF-16 texts shrink some thirtyfold even so.
    return qCompress(encodeAircraftCache(records), 1).toBase64();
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
    // Each record is checked against its file's time when the walk lists the file: the
    // listing asks for every file's status already, so no second question per file here.
    const QVector<AircraftRecordPtr> records = decodeAircraftCache(value);
    for (const AircraftRecordPtr& record : records) {
        if (!record->setFilePath.isEmpty() && record->fileModified.isValid())
            cachedRecords.insert(record->setFilePath, record);
    }
    // The stored text can stand as it is only when it holds these records and nothing more:
    // the compressed form (the bare form of earlier versions is stored again compressed),
    // no record without a path, none named twice.
    storedValueIsExact = !value.isEmpty() && value.at(0) != '\0' && cachedRecords.size() == records.size();
}

void AircraftScanThread::writeCachedRecords()
{
    // A scan that met exactly the stored records leaves the settings file alone. When every
    // record it met was taken from the stored value, and it met as many as were stored, they
    // are the stored records: no need to encode and compress them to see that.
    if (storedValueIsExact && onlyStoredRecordsSeen && seenRecords.size() == cachedRecords.size())
        return;
    const QByteArray value = aircraftCacheSettingsValue(seenRecords);
    if (value == storedValue)
        return;
    QSettings settings;
    settings.setValue(kAircraftCacheKey, value);
}

QStringList aircraftFolderPaths(const QDir& collection)
{
    // Named by readdir, with no status asked of a plain folder: a QFileInfo for each of
    // thousands of folders cost more than reading their names.
    std::vector<std::string> names;
    const QString base = collection.absolutePath();
    keelson::platform::listSubfolders(QFile::encodeName(base).toStdString(), names);
    if (names.empty())
        return {};
    // QDir's own order (Name | IgnoreCase): each name lowered once, compared as it stands,
    // sorted with std::sort as QDir sorts, so that names equal but for case keep its order.
    struct Entry {
        QString name;
        QString lowered;
    };
    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        QString decoded = QFile::decodeName(QByteArray::fromRawData(name.data(), int(name.size())));
        QString lowered = decoded.toLower();
        entries.push_back({std::move(decoded), std::move(lowered)});
    }
    if (entries.size() > 1)
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.lowered.compare(b.lowered) < 0; });
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QStringList paths;
    paths.reserve(int(entries.size()));
    for (const Entry& entry : entries)
        paths.append(prefix + entry.name);
    return paths;
}

void AircraftScanThread::scanCollectionFolder(const QDir& folder)
{
    for (const QString& folderPath : aircraftFolderPaths(folder)) {
        const QDir aircraftDir(folderPath);
        const std::string folderName = folderPath.toStdString();
        provider->setAircraftDir(KSPath::fromUtf8(folderName));
        QMap<QString, AircraftRecordPtr> principals;
        QVector<AircraftRecordPtr> variants;
        // Only the set files are looked at: the rest of an aircraft's folder (models, sounds,
        // textures) is never asked about. Hidden and special entries and folders are skipped.
        std::vector<keelson::platform::DirectoryEntry> files;
        keelson::platform::listDirectory(folderName, "*-set.xml", files);
        for (const keelson::platform::DirectoryEntry& file : files) {
            if (file.isDirectory || file.isHidden || file.isSpecial)
                continue;
            const QString path = folderPath + QLatin1Char('/') + QString::fromStdString(file.name);
            if (file.isSymlink && !QFileInfo::exists(path))
                continue; // a link to nothing
            try {
                AircraftRecordPtr record = cachedRecords.value(path);
                // Times are kept to the millisecond, as fileModificationTime() takes them.
                const qint64 listedMs = file.modificationNanoseconds / 1000000;
                if (record && record->fileModified.toMSecsSinceEpoch() != listedMs)
                    record.reset();
                if (!record) {
                    onlyStoredRecordsSeen = false;
                    record = AircraftRecordPtr::create();
                    // The listing asked for the file's status already: its time is the record's.
                    const QDateTime listed = QDateTime::fromMSecsSinceEpoch(listedMs, Qt::UTC);
                    if (!record->readFromSetFile(aircraftDir, path, listed))
                        continue;
                }
                // Paths come mostly in ascending order: the end is the hint, and a wrong one
                // costs a plain insert.
                seenRecords.insert(seenRecords.cend(), path, record);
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
